#include "robust/correlator.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VELMORIN_X86 1
#endif

namespace velmorin::robust {

namespace {

// The table's index: the phase's top ten bits (its 1,024 entries).
constexpr int phaseShift = 32 - 10;

// Every kernel sums alike: two sets of sums, for alternate samples (so that neither waits on
// the other), added at the end; the same float operations in the same order.
void multiplyScalar(const float* table, float* acc, const float* x, size_t take, uint32_t ph, uint32_t step)
{
    float a[4] = {acc[0], acc[1], acc[2], acc[3]}, b[4] = {0, 0, 0, 0};
    float a4 = acc[4], b4 = 0;
    size_t k = 0;
    for (; k + 2 <= take; k += 2) {
        const float* t = table + 4 * (ph >> phaseShift);
        for (int j = 0; j < 4; ++j)
            a[j] += x[k] * t[j];
        a4 += x[k] * x[k];
        ph += step;
        t = table + 4 * (ph >> phaseShift);
        for (int j = 0; j < 4; ++j)
            b[j] += x[k + 1] * t[j];
        b4 += x[k + 1] * x[k + 1];
        ph += step;
    }
    if (k < take) {
        const float* t = table + 4 * (ph >> phaseShift);
        for (int j = 0; j < 4; ++j)
            a[j] += x[k] * t[j];
        a4 += x[k] * x[k];
    }
    for (int j = 0; j < 4; ++j)
        acc[j] = a[j] + b[j];
    acc[4] = a4 + b4;
}

// Four floats side by side (a GCC and clang vector type), read from the table's floats.
typedef float Quad4 __attribute__((vector_size(16), __may_alias__));

// The four multiply-adds of the correlators as one four-wide step.
void multiplySse2(const float* table, float* acc, const float* x, size_t take, uint32_t ph, uint32_t step)
{
    const Quad4* q = reinterpret_cast<const Quad4*>(table);
    Quad4 a = {acc[0], acc[1], acc[2], acc[3]};
    Quad4 b = {0, 0, 0, 0};
    float a4 = acc[4], b4 = 0;
    size_t k = 0;
    for (; k + 2 <= take; k += 2) {
        a += x[k] * q[ph >> phaseShift];
        a4 += x[k] * x[k];
        ph += step;
        b += x[k + 1] * q[ph >> phaseShift];
        b4 += x[k + 1] * x[k + 1];
        ph += step;
    }
    if (k < take) {
        a += x[k] * q[ph >> phaseShift];
        a4 += x[k] * x[k];
    }
    a += b;
    acc[0] = a[0], acc[1] = a[1], acc[2] = a[2], acc[3] = a[3];
    acc[4] = a4 + b4;
}

#ifdef VELMORIN_X86
// Two samples a step, each in its half of an eight-wide register: the halves are the two
// sets of sums. No fused multiply-add, so that the sums stay those of the other kernels.
__attribute__((target("avx2"))) void multiplyAvx2(const float* table, float* acc, const float* x, size_t take, uint32_t ph,
                                                  uint32_t step)
{
    __m256 ab = _mm256_castps128_ps256(_mm_loadu_ps(acc));
    ab = _mm256_insertf128_ps(ab, _mm_setzero_ps(), 1);
    float a4 = acc[4], b4 = 0;
    size_t k = 0;
    for (; k + 2 <= take; k += 2) {
        const __m128 t0 = _mm_load_ps(table + 4 * (ph >> phaseShift));
        ph += step;
        const __m128 t1 = _mm_load_ps(table + 4 * (ph >> phaseShift));
        ph += step;
        const __m256 t = _mm256_insertf128_ps(_mm256_castps128_ps256(t0), t1, 1);
        const __m256 xs = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(x[k])), _mm_set1_ps(x[k + 1]), 1);
        ab = _mm256_add_ps(ab, _mm256_mul_ps(xs, t));
        a4 += x[k] * x[k];
        b4 += x[k + 1] * x[k + 1];
    }
    __m128 a = _mm256_castps256_ps128(ab);
    const __m128 b = _mm256_extractf128_ps(ab, 1);
    if (k < take) {
        a = _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(x[k]), _mm_load_ps(table + 4 * (ph >> phaseShift))));
        a4 += x[k] * x[k];
    }
    _mm_storeu_ps(acc, _mm_add_ps(a, b));
    acc[4] = a4 + b4;
}
#endif

} // namespace

bool Correlator::available(Kernel kernel)
{
    switch (kernel) {
    case Kernel::scalar:
    case Kernel::best: return true;
#ifdef VELMORIN_X86
    case Kernel::sse2: return true;
    case Kernel::avx2: return __builtin_cpu_supports("avx2");
#else
    case Kernel::sse2:
    case Kernel::avx2: return false;
#endif
    }
    return false;
}

Correlator::Correlator(Kernel kernel)
{
    if (kernel == Kernel::best)
        kernel = available(Kernel::avx2) ? Kernel::avx2 : available(Kernel::sse2) ? Kernel::sse2 : Kernel::scalar;
    advance = &Correlator::advancePlain;
    switch (available(kernel) ? kernel : Kernel::scalar) {
#ifdef VELMORIN_X86
    case Kernel::avx2:
        multiply = multiplyAvx2;
        advance = &Correlator::advanceAvx2;
        break;
#endif
    case Kernel::sse2: multiply = multiplySse2; break;
    default: multiply = multiplyScalar; break;
    }
    for (int i = 0; i < tableSize; ++i) {
        const double a = 2 * pi * i / tableSize;
        float* t = table.data() + 4 * i;
        t[0] = static_cast<float>(std::sin(a));
        t[1] = static_cast<float>(std::cos(a));
        t[2] = static_cast<float>(std::sin(2 * a));
        t[3] = static_cast<float>(std::cos(2 * a));
    }
}

[[gnu::always_inline]] inline size_t Correlator::samplesToBinEnd(const BitClock& clock)
{
    const double boundary = static_cast<double>(binIndex + 1) * 0.25;
    const double need = boundary - clock.phase();
    if (need <= 0)
        return 0;
    if (clock.step() != stepSeen) {
        stepSeen = clock.step();
        samplesPerCycle = 1 / stepSeen;
    }
    // The product is the quotient to within a few units in its last place: near a whole
    // number of samples, where that could round the other way, the quotient itself decides.
    const double q = need * samplesPerCycle;
    const double below = std::floor(q);
    const double margin = 1e-9 * std::max(1.0, q);
    if (q - below <= margin || below + 1 - q <= margin)
        return static_cast<size_t>(std::ceil(need / stepSeen));
    return static_cast<size_t>(below) + 1;
}

[[gnu::always_inline]] inline void Correlator::accumulate(const float* x, size_t take, BitClock& clock)
{
    const double theta = clock.phase(), inc = clock.step();
    const double frac = theta - std::floor(theta);
    const uint32_t ph = static_cast<uint32_t>(frac * 4294967296.0);
    // The phase is modular: only the fraction of a cycle a sample advances matters (a
    // whole cycle or more a sample happens only at rates too low to carry the tones).
    const uint32_t step = static_cast<uint32_t>((inc - std::floor(inc)) * 4294967296.0);
    multiply(table.data(), acc.data(), x, take, ph, step);
    clock.advance(static_cast<double>(take));
    done += static_cast<int64_t>(take);
}

[[gnu::always_inline]] inline int64_t Correlator::close(const BitClock& clock)
{
    const double boundary = static_cast<double>(binIndex + 1) * 0.25;
    // The phase now belongs to sample done, the first of the next bin.
    const double end = static_cast<double>(done) - std::max(0.0, clock.phase() - boundary) / clock.step();
    Bin& bin = bins[static_cast<size_t>(binIndex) & (binRing - 1)];
    bin = {acc[0], acc[1], acc[2], acc[3], acc[4], start};
    acc = {};
    start = end;
    const int64_t b = binIndex++;
    auto slide = [&](BitSums& sum, int count) {
        if ((b & 1023) == 0) {
            // Rounding in the running sums never adds up: they are summed afresh now and then.
            sum = {};
            for (int64_t k = b - count + 1; k <= b; ++k) {
                const Bin& x = bins[static_cast<size_t>(k) & (binRing - 1)];
                sum.s1 += x.s1, sum.k1 += x.k1, sum.s2 += x.s2, sum.k2 += x.k2, sum.e += x.e;
            }
            return;
        }
        const Bin& out = bins[static_cast<size_t>(b - count) & (binRing - 1)];
        sum.s1 += static_cast<double>(bin.s1) - out.s1;
        sum.k1 += static_cast<double>(bin.k1) - out.k1;
        sum.s2 += static_cast<double>(bin.s2) - out.s2;
        sum.k2 += static_cast<double>(bin.k2) - out.k2;
        sum.e += static_cast<double>(bin.e) - out.e;
    };
    slide(last4, 4);
    slide(last16, 16);
    return b;
}

[[gnu::always_inline]] inline size_t Correlator::advanceBody(const float* y, size_t count, BitClock& clock, int64_t& closed)
{
    const size_t need = samplesToBinEnd(clock);
    if (need == 0) {
        closed = close(clock);
        return 0;
    }
    const size_t take = std::min(need, count);
    accumulate(y, take, clock);
    if (take == need)
        closed = close(clock);
    return take;
}

size_t Correlator::advancePlain(const float* y, size_t count, BitClock& clock, int64_t& closed)
{
    return advanceBody(y, count, clock, closed);
}

#ifdef VELMORIN_X86
// The same, with the rounding and conversions of SSE4.1 and AVX (no fused multiply-add, so
// that it works out the same numbers).
__attribute__((target("avx2"))) size_t Correlator::advanceAvx2(const float* y, size_t count, BitClock& clock, int64_t& closed)
{
    return advanceBody(y, count, clock, closed);
}
#else
size_t Correlator::advanceAvx2(const float* y, size_t count, BitClock& clock, int64_t& closed)
{
    return advanceBody(y, count, clock, closed);
}
#endif

BitSums Correlator::sums(int64_t lastBin, int count) const
{
    if (lastBin == binIndex - 1 && (count == 4 || count == 16))
        return count == 4 ? last4 : last16;
    BitSums s;
    for (int64_t k = lastBin - count + 1; k <= lastBin; ++k) {
        const Bin& bin = bins[static_cast<size_t>(k) & (binRing - 1)];
        s.s1 += bin.s1;
        s.k1 += bin.k1;
        s.s2 += bin.s2;
        s.k2 += bin.k2;
        s.e += bin.e;
    }
    return s;
}

} // namespace velmorin::robust
