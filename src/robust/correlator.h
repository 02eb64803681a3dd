// The correlator: the cleaned signal multiplied by one cycle of 1200 Hz and two of 2400 Hz,
// sine and cosine, on the bit clock's phase, and its energy, summed over quarter cycles of
// the clock (bins). A bit slot can begin at any bin, which is what lets the four candidate
// alignments on the lead cost nothing extra; the sums over the last four and sixteen bins
// (a bit at 1200 and 300 baud) are kept running, since every bin ends a slot of some
// alignment.
#pragma once

#include "robust/bit_clock.h"
#include "robust/bit_sums.h"
#include "robust/kernel.h"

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
    using Kernel = robust::Kernel;
    static bool available(Kernel kernel) { return kernelAvailable(kernel); }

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
    // Four floats and four doubles side by side (a GCC and clang vector type): the four
    // correlations of a bin, and their running sums, each moved whole, so that a sum stored
    // after one bin is read back in one piece after the next.
    typedef float Floats4 __attribute__((vector_size(16)));
    typedef double Doubles4 __attribute__((vector_size(32)));
    struct Bin {
        Floats4 tones;  // s1, k1, s2, k2
        float e;
        double start;  // fractional sample where the bin began
    };
    struct Running {
        Doubles4 tones{};
        double e = 0;
    };
    // Adds samples to the bin being filled, up to its end: returns how many it took, and the
    // bin in closed when it is complete. One build for each kernel.
    using Advance = size_t (Correlator::*)(const float* y, size_t count, BitClock& clock, int64_t& closed);
    size_t advanceScalar(const float* y, size_t count, BitClock& clock, int64_t& closed);
    size_t advanceSse2(const float* y, size_t count, BitClock& clock, int64_t& closed);
    size_t advanceAvx2(const float* y, size_t count, BitClock& clock, int64_t& closed);
    template <Kernel kernel>
    size_t advanceBody(const float* y, size_t count, BitClock& clock, int64_t& closed);
    size_t samplesToBinEnd(const BitClock& clock);
    int64_t close(const BitClock& clock);
    void slide(Running& sum, int count, const Bin& bin, int64_t b) const;
    Advance advance;

    static constexpr int tableSize = 1 << 10;
    // sin and cos of one cycle, sin and cos of two, side by side, for each phase.
    alignas(16) std::array<float, 4 * tableSize> table{};
    int64_t binIndex = 0;  // the bin being filled covers the phase [binIndex/4, (binIndex+1)/4)
    std::array<float, 5> acc{};  // the bin being filled: the four correlations, then the energy
    double start = 0;
    int64_t done = 0;
    // 1 / the clock's step, for the samples to a bin's end, and its fraction of a cycle as
    // the phase's fixed-point step, worked out when the step changes.
    double stepSeen = 0;
    double samplesPerCycle = 0;
    uint32_t stepFixed = 0;
    std::array<Bin, binRing> bins{};
    Running last4, last16;  // over the last 4 and 16 bins
};

} // namespace velmorin::robust
