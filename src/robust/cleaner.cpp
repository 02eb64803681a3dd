#include "robust/cleaner.h"

#include <algorithm>
#include <bit>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORIN_X86 1
#endif

namespace velmorin::robust {

namespace {

// A sample as the decoder takes it: not-a-number, infinities and absurd values count as 0.
inline float usable(float x)
{
    return std::fabs(x) <= 1e9f ? x : 0.0f;
}

// count samples out of a ring (of mask + 1) from position at on, and into it: in at most
// two pieces, split where the ring wraps round.
inline void fromRing(const float* ring, size_t mask, size_t at, size_t count, float* out)
{
    const size_t first = std::min(count, mask + 1 - (at & mask));
    std::copy_n(ring + (at & mask), first, out);
    std::copy_n(ring, count - first, out + first);
}

inline void intoRing(float* ring, size_t mask, size_t at, size_t count, const float* in)
{
    const size_t first = std::min(count, mask + 1 - (at & mask));
    std::copy_n(in, first, ring + (at & mask));
    std::copy_n(in + first, count - first, ring);
}

// Rounding in the running sum never adds up: it is started afresh this often.
constexpr int64_t resumEvery = int64_t(1) << 20;

#ifdef VELMORIN_X86
// Four rows of four doubles turned into four columns.
__attribute__((target("avx2"), always_inline)) inline void transpose(__m256d& r0, __m256d& r1, __m256d& r2, __m256d& r3)
{
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    r0 = _mm256_permute2f128_pd(t0, t2, 0x20);
    r1 = _mm256_permute2f128_pd(t1, t3, 0x20);
    r2 = _mm256_permute2f128_pd(t0, t2, 0x31);
    r3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four samples entering the window less the four leaving it, in double.
__attribute__((target("avx2"), always_inline)) inline __m256d difference(const float* entering, const float* leaving, size_t at)
{
    return _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(entering + at)), _mm256_cvtps_pd(_mm_loadu_ps(leaving + at)));
}

// Four cleaned samples: the centre samples less their running sums over the window.
__attribute__((target("avx2"), always_inline)) inline void cleanedFour(const float* centre, float* out, size_t at, __m256d sums,
                                                                       __m256d scale)
{
    _mm_storeu_ps(out + at, _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(centre + at)), _mm256_mul_pd(sums, scale))));
}

// The groups of four samples of steady(), four groups at a time: the differences of the
// samples entering and leaving the window are turned so that lane g holds the g-th group's
// first, second, third and fourth, the sums within each group are taken as steady() takes
// them, lane by lane, only the running sum is carried from group to group, and the sums are
// turned back to the samples' order. The same additions in the same order; sum is the
// running sum before the first sample, and after the last on return. Returns the samples
// done, a multiple of sixteen.
__attribute__((target("avx2"))) size_t wideGroups(const float* entering, const float* leaving, const float* centre,
                                                  size_t run, float* out, double& sum, double invWindow)
{
    const __m256d scale = _mm256_set1_pd(invWindow);
    double running = sum;
    size_t k = 0;
    for (; k + 16 <= run; k += 16) {
        __m256d d0 = difference(entering, leaving, k), d1 = difference(entering, leaving, k + 4);
        __m256d d2 = difference(entering, leaving, k + 8), d3 = difference(entering, leaving, k + 12);
        transpose(d0, d1, d2, d3);
        const __m256d p1 = _mm256_add_pd(d0, d1);
        const __m256d p2 = _mm256_add_pd(p1, d2);
        const __m256d p3 = _mm256_add_pd(p2, d3);
        alignas(32) double whole[4];
        _mm256_store_pd(whole, p3);
        const double s0 = running, s1 = s0 + whole[0], s2 = s1 + whole[1], s3 = s2 + whole[2];
        running = s3 + whole[3];
        const __m256d before = _mm256_set_pd(s3, s2, s1, s0);
        __m256d o0 = _mm256_add_pd(before, d0), o1 = _mm256_add_pd(before, p1);
        __m256d o2 = _mm256_add_pd(before, p2), o3 = _mm256_add_pd(before, p3);
        transpose(o0, o1, o2, o3);
        cleanedFour(centre, out, k, o0, scale);
        cleanedFour(centre, out, k + 4, o1, scale);
        cleanedFour(centre, out, k + 8, o2, scale);
        cleanedFour(centre, out, k + 12, o3, scale);
    }
    sum = running;
    return k;
}
#endif

} // namespace

Cleaner::Cleaner(double nominal, Kernel kernel)
{
    steadyRun = kernelChosen(kernel) == Kernel::avx2 ? &Cleaner::steadyAvx2 : &Cleaner::steadyPlain;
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
// straight from the line; the running sum waits on one addition per four samples. Wide:
// sixteen samples at a time with AVX2, the same numbers.
[[gnu::always_inline]] inline void Cleaner::steady(const float* in, size_t run, float* out, double invWindow, bool wide)
{
    const size_t w = static_cast<size_t>(window), h = static_cast<size_t>(half);
    const size_t t0 = static_cast<size_t>(taken);
    float* line = this->line.data();
    fromRing(raw.data(), rawMask, t0 - w, w, line);
    for (size_t k = 0; k < run; ++k)
        line[w + k] = usable(in[k]);
    const float* leaving = line;
    const float* entering = line + w;
    const float* centre = line + w - h;
    size_t k = 0;
    if (w >= 4) {
#ifdef VELMORIN_X86
        if (wide)
            k = wideGroups(entering, leaving, centre, run, out, sum, invWindow);
#else
        (void)wide;
#endif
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
    const size_t kept = std::min(run, raw.size());
    intoRing(raw.data(), rawMask, t0 + run - kept, kept, entering + run - kept);
}

void Cleaner::steadyPlain(const float* in, size_t run, float* out, double invWindow)
{
    steady(in, run, out, invWindow, false);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void Cleaner::steadyAvx2(const float* in, size_t run, float* out, double invWindow)
{
    steady(in, run, out, invWindow, true);
}
#else
void Cleaner::steadyAvx2(const float* in, size_t run, float* out, double invWindow)
{
    steady(in, run, out, invWindow, false);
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
    // Into the ring of cleaned samples: those the ring can hold, the last ones.
    const size_t keep = std::min(out, history.size());
    intoRing(history.data(), historyMask, static_cast<size_t>(produced) + out - keep, keep, cleaned.data() + out - keep);
    produced += static_cast<int64_t>(out);
    return {cleaned.data(), out};
}

} // namespace velmorin::robust
