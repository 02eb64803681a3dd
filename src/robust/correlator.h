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

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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
    // with each bin b the caller wants as it is complete; onBin may steer the clock. onBin
    // returns the next bin it wants (or nothing: every bin). The bins before that one are
    // summed without a call and nothing steers the clock there, so the run of them goes by
    // in one loop: a block's bits cost one call each.
    template <class OnBin>
    void run(const float* y, size_t count, BitClock& clock, OnBin&& onBin)
    {
        using F = std::remove_reference_t<OnBin>;
        (this->*advance)(y, count, clock, &Correlator::handOver<F>, const_cast<void*>(static_cast<const void*>(&onBin)));
    }

    // The sums over count bins ending with bin lastBin (within the ring): for a bit that
    // ends with the last bin complete, the running sums.
    BitSums sums(int64_t lastBin, int count) const
    {
        if (lastBin == binIndex - 1 && (count == 4 || count == 16)) {
            const Running& r = count == 4 ? last4 : last16;
            return {r.tones[0], r.tones[1], r.tones[2], r.tones[3], r.e};
        }
        return summed(lastBin, count);
    }
    // The fractional sample where bin b began: where bin b - 1 ended.
    double binStart(int64_t b) const { return ended(bins[static_cast<size_t>(b - 1) & (binRing - 1)]); }
    // Where the bin being filled began: the end of the last one complete.
    double fillingStart() const { return binStart(binIndex); }
    // Cleaned samples correlated so far (the number of the next one).
    int64_t samples() const { return done; }

private:
    // Four floats and four doubles side by side (a GCC and clang vector type): the four
    // correlations of the bin being filled, and of a bin complete and their running sums,
    // each moved whole, so that a sum stored after one bin is read back in one piece after
    // the next.
    typedef float Floats4 __attribute__((vector_size(16)));
    typedef double Doubles4 __attribute__((vector_size(32)));
    struct alignas(64) Bin {
        Doubles4 tones{};  // s1, k1, s2, k2
        double e = 0;
        // Where it ended, kept as the parts of the quotient that gives it, which is worked
        // out only for the few bins whose place is asked for: the samples taken by then,
        // and the phase beyond the bin's end then (none when negative), at that step.
        int64_t taken = 0;
        double over = 0;
        double step = 1;
    };
    struct Running {
        Doubles4 tones{};
        double e = 0;
    };
    static double ended(const Bin& bin) { return static_cast<double>(bin.taken) - std::max(0.0, bin.over) / bin.step; }
    // A bin the caller wants, handed to its onBin from inside the loop: the next bin it
    // wants.
    using HandOver = int64_t (*)(void* onBin, int64_t b);
    template <class F>
    static int64_t handOver(void* onBin, int64_t b)
    {
        F& f = *static_cast<F*>(onBin);
        if constexpr (std::is_void_v<decltype(f(b))>) {
            f(b);
            return b + 1;
        } else {
            return f(b);
        }
    }
    // Correlates the samples on the clock, bin by bin, handing each bin the caller wants
    // over as it is complete. One build for each kernel.
    using Advance = void (Correlator::*)(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin);
    void advanceScalar(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin);
    void advanceSse2(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin);
    void advanceAvx2(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin);
    template <Kernel kernel>
    void advanceBody(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin);
    void stepChanged(double inc);
    Running summedAfresh(int count, int64_t b) const;
    BitSums summed(int64_t lastBin, int count) const;
    Advance advance;

    static constexpr int tableSize = 1 << 10;
    // sin and cos of one cycle, sin and cos of two, side by side, for each phase.
    alignas(16) std::array<float, 4 * tableSize> table{};
    int64_t wanted = 0;    // the next bin the caller wants
    int64_t binIndex = 0;  // the bin being filled covers the phase [binIndex/4, (binIndex+1)/4)
    Floats4 acc{};  // the bin being filled: the four correlations
    float accEnergy = 0;
    int64_t done = 0;
    // 1 / the clock's step, for the samples to a bin's end, and its fraction of a cycle as
    // the phase's fixed-point step, worked out when the step changes.
    double stepSeen = 0;
    double samplesPerCycle = 0;
    uint32_t stepFixed = 0;
    // Pairs of samples every bin at this rate holds, give or take the tape's speed: the
    // AVX2 kernel takes that many without counting, then the rest a pair at a time.
    size_t surePairs = 0;
    std::array<Bin, binRing> bins{};
    Running last4, last16;  // over the last 4 and 16 bins
};

} // namespace velmorin::robust
