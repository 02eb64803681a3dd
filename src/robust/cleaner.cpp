#include "robust/cleaner.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmorin::robust {

namespace {

// A sample as the decoder takes it: not-a-number, infinities and absurd values count as 0.
inline float usable(float x)
{
    return std::fabs(x) <= 1e9f ? x : 0.0f;
}

// Rounding in the running sum never adds up: it is started afresh this often.
constexpr int64_t resumEvery = int64_t(1) << 20;

} // namespace

Cleaner::Cleaner(double nominal)
{
#if defined(__x86_64__) || defined(__i386__)
    steadyRun = __builtin_cpu_supports("avx2") ? &Cleaner::steadyAvx2 : &Cleaner::steadyPlain;
#else
    steadyRun = &Cleaner::steadyPlain;
#endif
    window = std::max(2, static_cast<int>(std::lround(4 * nominal)));
    half = (window - 1) / 2;
    const size_t ring = std::bit_ceil(static_cast<size_t>(window) + 1);
    raw.assign(ring, 0.0f);
    rawMask = ring - 1;
    cleaned.assign(chunk, 0.0f);
    line.assign(static_cast<size_t>(window) + chunk, 0.0f);
    // Enough for eight 300-baud bits around the weakest one.
    const size_t keep = std::bit_ceil(static_cast<size_t>(std::ceil(nominal * 4 * 10)) + 16);
    history.assign(keep, 0.0f);
    historyMask = keep - 1;
}

// The window full: the samples laid out in a line after the window before them, so that the
// sample leaving the window, the one entering it and the one at its centre are each read
// straight from the line; the running sum waits on one addition per four samples.
[[gnu::always_inline]] inline void Cleaner::steady(const float* in, size_t run, float* out, double invWindow)
{
    const size_t w = static_cast<size_t>(window), h = static_cast<size_t>(half);
    const size_t t0 = static_cast<size_t>(taken);
    float* line = this->line.data();
    for (size_t j = 0; j < w; ++j)
        line[j] = raw[(t0 - w + j) & rawMask];
    for (size_t k = 0; k < run; ++k)
        line[w + k] = usable(in[k]);
    const float* leaving = line;
    const float* entering = line + w;
    const float* centre = line + w - h;
    size_t k = 0;
    if (w >= 4) {
        for (; k + 4 <= run; k += 4) {
            double d[4];
            for (size_t j = 0; j < 4; ++j)
                d[j] = static_cast<double>(entering[k + j]) - static_cast<double>(leaving[k + j]);
            const double p1 = d[0] + d[1], p2 = p1 + d[2], p3 = p2 + d[3];
            const double s[4] = {sum + d[0], sum + p1, sum + p2, sum + p3};
            sum = s[3];
            for (size_t j = 0; j < 4; ++j)
                out[k + j] = static_cast<float>(centre[k + j] - s[j] * invWindow);
        }
    }
    for (; k < run; ++k) {
        sum += static_cast<double>(entering[k]) - static_cast<double>(leaving[k]);
        out[k] = static_cast<float>(centre[k] - sum * invWindow);
    }
    for (size_t j = run > raw.size() ? run - raw.size() : 0; j < run; ++j)
        raw[(t0 + j) & rawMask] = entering[j];
}

void Cleaner::steadyPlain(const float* in, size_t run, float* out, double invWindow)
{
    steady(in, run, out, invWindow);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void Cleaner::steadyAvx2(const float* in, size_t run, float* out, double invWindow)
{
    steady(in, run, out, invWindow);
}
#else
void Cleaner::steadyAvx2(const float* in, size_t run, float* out, double invWindow)
{
    steady(in, run, out, invWindow);
}
#endif

std::span<const float> Cleaner::clean(const float* in, size_t count, bool padding)
{
    size_t out = 0;
    const double invWindow = 1.0 / window;
    size_t i = 0;
    while (i < count) {
        if (taken < window || padding) {
            // Filling the window, or pushing silence through at the end.
            const float x = padding ? 0.0f : usable(in[i]);
            const float old = taken >= window ? raw[static_cast<size_t>(taken - window) & rawMask] : 0.0f;
            raw[static_cast<size_t>(taken) & rawMask] = x;
            sum += static_cast<double>(x) - static_cast<double>(old);
            ++taken;
            ++i;
            if (taken > half) {
                const double filled = static_cast<double>(std::min<int64_t>(taken, window));
                cleaned[out++] = static_cast<float>(raw[static_cast<size_t>(taken - 1 - half) & rawMask] - sum / filled);
            }
        } else {
            const size_t run = std::min(count - i, static_cast<size_t>(resumEvery - (taken & (resumEvery - 1))));
            (this->*steadyRun)(in + i, run, cleaned.data() + out, invWindow);
            out += run;
            taken += static_cast<int64_t>(run);
            i += run;
        }
        if ((taken & (resumEvery - 1)) == 0) {
            double fresh = 0;
            for (int64_t k = std::max<int64_t>(0, taken - window); k < taken; ++k)
                fresh += raw[static_cast<size_t>(k) & rawMask];
            sum = fresh;
        }
    }
    // Into the ring of cleaned samples, in pieces that end at the ring's end.
    for (size_t k = 0; k < out;) {
        const size_t at = static_cast<size_t>(produced + static_cast<int64_t>(k)) & historyMask;
        const size_t n = std::min(out - k, history.size() - at);
        std::copy_n(cleaned.data() + k, n, history.data() + at);
        k += n;
    }
    produced += static_cast<int64_t>(out);
    return {cleaned.data(), out};
}

} // namespace velmorin::robust
