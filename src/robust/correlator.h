// The correlator: the cleaned signal multiplied by one cycle of 1200 Hz and two of 2400 Hz,
// sine and cosine, on the bit clock's phase, and its energy, summed over quarter cycles of
// the clock (bins). A bit slot can begin at any bin, which is what lets the four candidate
// alignments on the lead cost nothing extra; the sums over the last four and sixteen bins
// (a bit at 1200 and 300 baud) are kept running, since every bin ends a slot of some
// alignment.
#pragma once

#include "robust/bit_clock.h"
#include "robust/bit_sums.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace velmorin::robust {

class Correlator {
public:
    // Bins kept: a 300-baud bit is 16.
    static constexpr int binRing = 64;

    // How the multiply-adds run: one sample at a time, four sums side by side (SSE2), or
    // two samples' sums side by side (AVX2, where the processor has it). Each gives the same
    // sums to the bit.
    enum class Kernel { scalar, sse2, avx2, best };
    static bool available(Kernel kernel);

    explicit Correlator(Kernel kernel = Kernel::best);

    // Correlates count cleaned samples on the clock (which it advances), calling onBin(b)
    // with each bin b as it is complete; onBin may steer the clock.
    template <class OnBin>
    void run(const float* y, size_t count, BitClock& clock, OnBin&& onBin)
    {
        size_t i = 0;
        while (i < count) {
            int64_t closed = -1;
            i += (this->*advance)(y + i, count - i, clock, closed);
            if (closed >= 0)
                onBin(closed);
        }
    }

    // The sums over count bins ending with bin lastBin (within the ring).
    BitSums sums(int64_t lastBin, int count) const;
    // The fractional sample where bin b began.
    double binStart(int64_t b) const { return bins[static_cast<size_t>(b) & (binRing - 1)].start; }
    // Where the bin being filled began: the end of the last one complete.
    double fillingStart() const { return start; }
    // Cleaned samples correlated so far (the number of the next one).
    int64_t samples() const { return done; }

private:
    struct Bin {
        float s1, k1, s2, k2, e;
        double start;  // fractional sample where the bin began
    };
    // Adds samples to the bin being filled, up to its end: returns how many it took, and the
    // bin in closed when it is complete. One build for any processor, one for AVX2.
    using Advance = size_t (Correlator::*)(const float* y, size_t count, BitClock& clock, int64_t& closed);
    size_t advancePlain(const float* y, size_t count, BitClock& clock, int64_t& closed);
    size_t advanceAvx2(const float* y, size_t count, BitClock& clock, int64_t& closed);
    size_t advanceBody(const float* y, size_t count, BitClock& clock, int64_t& closed);
    size_t samplesToBinEnd(const BitClock& clock);
    void accumulate(const float* y, size_t count, BitClock& clock);
    int64_t close(const BitClock& clock);
    Advance advance;

    static constexpr int tableSize = 1 << 10;
    // Adds take samples x times the table at phases ph, ph + step, ... to acc (the four
    // correlations, then the energy).
    using Multiply = void (*)(const float* table, float* acc, const float* x, size_t take, uint32_t ph, uint32_t step);
    Multiply multiply;
    // sin and cos of one cycle, sin and cos of two, side by side, for each phase.
    alignas(16) std::array<float, 4 * tableSize> table{};
    int64_t binIndex = 0;  // the bin being filled covers the phase [binIndex/4, (binIndex+1)/4)
    std::array<float, 5> acc{};
    double start = 0;
    int64_t done = 0;
    // 1 / the clock's step, for the samples to a bin's end, worked out when the step changes.
    double stepSeen = 0;
    double samplesPerCycle = 0;
    std::array<Bin, binRing> bins{};
    BitSums last4, last16;  // over the last 4 and 16 bins
};

} // namespace velmorin::robust
