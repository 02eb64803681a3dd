// The cleaner: the first stage of the robust decoder. Subtracts a moving average over four
// bit periods, centred, which has zeros at every multiple of 300 Hz: both tones pass
// untouched while DC and hum go. Keeps the last few bits of the cleaned signal for the trace
// of a damaged block.
#pragma once

#include "robust/kernel.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velmorin::robust {

class Cleaner {
public:
    // Samples cleaned at a time: the most clean() takes in one call.
    static constexpr size_t chunk = 4096;

    // nominal: samples per 1200 Hz cycle at the nominal speed. Every kernel cleans alike to
    // the bit (scalar and SSE2 are one build).
    explicit Cleaner(double nominal, Kernel kernel = Kernel::best);

    // Cleans count (at most chunk) samples; with padding, count samples of silence pushed
    // through instead (in is not read). Returns the cleaned samples these give: as many,
    // less the half window at the very start.
    std::span<const float> clean(const float* in, size_t count, bool padding);

    // The half window still held back: silence to push through at the end.
    int delay() const { return half; }

    // Cleaned sample number index, for the ones among the last keptSamples() produced.
    float kept(int64_t index) const { return history[static_cast<size_t>(index) & historyMask]; }
    size_t keptSamples() const { return history.size(); }

private:
    // The window full: one build for any processor, one for AVX2, chosen when made.
    using Steady = void (Cleaner::*)(const float* in, size_t run, float* out, double invWindow);
    void steady(const float* in, size_t run, float* out, double invWindow, bool wide);
    void steadyAvx2(const float* in, size_t run, float* out, double invWindow);
    void steadyPlain(const float* in, size_t run, float* out, double invWindow);
    Steady steadyRun;

    int window;
    int half;
    std::vector<float> raw;   // ring of raw samples
    size_t rawMask;
    double sum = 0;
    int64_t taken = 0;         // raw samples taken, with the silence pushed through at the end
    int64_t produced = 0;      // cleaned samples produced
    std::vector<float> cleaned;
    std::vector<float> line;    // the window before a run of samples, then the run
    std::vector<float> history;  // ring of the cleaned samples
    size_t historyMask;
};

} // namespace velmorin::robust
