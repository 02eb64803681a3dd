#include "robust/correlator.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#define VELMORIN_X86 1
#endif

namespace velmorin::robust {

namespace {

// The table's index: the phase's top ten bits (its 1,024 entries).
constexpr int phaseShift = 32 - 10;

// Every kernel sums alike: two sets of sums, for alternate samples (so that neither waits on
// the other), added at the end; the same float operations in the same order.
[[gnu::always_inline]] inline void multiplyScalar(const float* table, float* acc, const float* x, size_t take, uint32_t ph, uint32_t step)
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
[[gnu::always_inline]] inline void multiplySse2(const float* table, float* acc, const float* x, size_t take, uint32_t ph, uint32_t step)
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

// Eight floats side by side: two samples' four products at once.
typedef float Oct8 __attribute__((vector_size(32)));

// Two samples a step, each in its half of an eight-wide register: the halves are the two
// sets of sums. Built for AVX2 where it is inlined, with no fused multiply-add, so that the
// sums stay those of the other kernels.
[[gnu::always_inline]] inline void multiplyOct(const float* table, float* acc, const float* x, size_t take, uint32_t ph,
                                               uint32_t step)
{
    const Quad4* q = reinterpret_cast<const Quad4*>(table);
    Oct8 ab = {acc[0], acc[1], acc[2], acc[3], 0, 0, 0, 0};
    float a4 = acc[4], b4 = 0;
    size_t k = 0;
    for (; k + 2 <= take; k += 2) {
        const Quad4 t0 = q[ph >> phaseShift];
        ph += step;
        const Quad4 t1 = q[ph >> phaseShift];
        ph += step;
        const Oct8 t = __builtin_shufflevector(t0, t1, 0, 1, 2, 3, 4, 5, 6, 7);
        const Oct8 xs = {x[k], x[k], x[k], x[k], x[k + 1], x[k + 1], x[k + 1], x[k + 1]};
        ab += xs * t;
        a4 += x[k] * x[k];
        b4 += x[k + 1] * x[k + 1];
    }
    Quad4 a = __builtin_shufflevector(ab, ab, 0, 1, 2, 3);
    const Quad4 b = __builtin_shufflevector(ab, ab, 4, 5, 6, 7);
    if (k < take) {
        a += x[k] * q[ph >> phaseShift];
        a4 += x[k] * x[k];
    }
    a += b;
    acc[0] = a[0], acc[1] = a[1], acc[2] = a[2], acc[3] = a[3];
    acc[4] = a4 + b4;
}

} // namespace

Correlator::Correlator(Kernel kernel)
{
    switch (kernelChosen(kernel)) {
    case Kernel::avx2: advance = &Correlator::advanceAvx2; break;
    case Kernel::sse2: advance = &Correlator::advanceSse2; break;
    default: advance = &Correlator::advanceScalar; break;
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
        // The phase is modular: only the fraction of a cycle a sample advances matters (a
        // whole cycle or more a sample happens only at rates too low to carry the tones).
        stepFixed = static_cast<uint32_t>((stepSeen - std::floor(stepSeen)) * 4294967296.0);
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

[[gnu::always_inline]] inline void Correlator::slide(Running& sum, int count, const Bin& bin, int64_t b) const
{
    if ((b & 1023) == 0) {
        // Rounding in the running sums never adds up: they are summed afresh now and then.
        sum = {};
        for (int64_t k = b - count + 1; k <= b; ++k) {
            const Bin& x = bins[static_cast<size_t>(k) & (binRing - 1)];
            sum.tones += __builtin_convertvector(x.tones, Doubles4);
            sum.e += x.e;
        }
        return;
    }
    const Bin& out = bins[static_cast<size_t>(b - count) & (binRing - 1)];
    sum.tones += __builtin_convertvector(bin.tones, Doubles4) - __builtin_convertvector(out.tones, Doubles4);
    sum.e += static_cast<double>(bin.e) - out.e;
}

[[gnu::always_inline]] inline int64_t Correlator::close(const BitClock& clock)
{
    const double boundary = static_cast<double>(binIndex + 1) * 0.25;
    // The phase now belongs to sample done, the first of the next bin.
    const double end = static_cast<double>(done) - std::max(0.0, clock.phase() - boundary) / clock.step();
    Bin& bin = bins[static_cast<size_t>(binIndex) & (binRing - 1)];
    bin.tones = Floats4{acc[0], acc[1], acc[2], acc[3]};
    bin.e = acc[4];
    bin.start = start;
    acc = {};
    start = end;
    const int64_t b = binIndex++;
    slide(last4, 4, bin, b);
    slide(last16, 16, bin, b);
    return b;
}

template <Kernel kernel>
[[gnu::always_inline]] inline size_t Correlator::advanceBody(const float* y, size_t count, BitClock& clock, int64_t& closed)
{
    const size_t need = samplesToBinEnd(clock);
    if (need == 0) {
        closed = close(clock);
        return 0;
    }
    const size_t take = std::min(need, count);
    const double theta = clock.phase();
    const uint32_t ph = static_cast<uint32_t>((theta - std::floor(theta)) * 4294967296.0);
    if constexpr (kernel == Kernel::avx2)
        multiplyOct(table.data(), acc.data(), y, take, ph, stepFixed);
    else if constexpr (kernel == Kernel::sse2)
        multiplySse2(table.data(), acc.data(), y, take, ph, stepFixed);
    else
        multiplyScalar(table.data(), acc.data(), y, take, ph, stepFixed);
    clock.advance(static_cast<double>(take));
    done += static_cast<int64_t>(take);
    if (take == need)
        closed = close(clock);
    return take;
}

size_t Correlator::advanceScalar(const float* y, size_t count, BitClock& clock, int64_t& closed)
{
    return advanceBody<Kernel::scalar>(y, count, clock, closed);
}

size_t Correlator::advanceSse2(const float* y, size_t count, BitClock& clock, int64_t& closed)
{
    return advanceBody<Kernel::sse2>(y, count, clock, closed);
}

#ifdef VELMORIN_X86
// The same, with the rounding and conversions of SSE4.1 and AVX (no fused multiply-add, so
// that it works out the same numbers).
__attribute__((target("avx2"))) size_t Correlator::advanceAvx2(const float* y, size_t count, BitClock& clock, int64_t& closed)
{
    return advanceBody<Kernel::avx2>(y, count, clock, closed);
}
#else
size_t Correlator::advanceAvx2(const float* y, size_t count, BitClock& clock, int64_t& closed)
{
    return advanceBody<Kernel::scalar>(y, count, clock, closed);
}
#endif

BitSums Correlator::sums(int64_t lastBin, int count) const
{
    if (lastBin == binIndex - 1 && (count == 4 || count == 16)) {
        const Running& r = count == 4 ? last4 : last16;
        return {r.tones[0], r.tones[1], r.tones[2], r.tones[3], r.e};
    }
    BitSums s;
    for (int64_t k = lastBin - count + 1; k <= lastBin; ++k) {
        const Bin& bin = bins[static_cast<size_t>(k) & (binRing - 1)];
        s.s1 += bin.tones[0];
        s.k1 += bin.tones[1];
        s.s2 += bin.tones[2];
        s.k2 += bin.tones[3];
        s.e += bin.e;
    }
    return s;
}

} // namespace velmorin::robust
