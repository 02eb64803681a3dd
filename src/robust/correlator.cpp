#include "robust/correlator.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define VELMORIN_X86 1
#endif

namespace velmorin::robust {

namespace {

// The table's index: the phase's top ten bits (its 1,024 entries).
constexpr int phaseShift = 32 - 10;

// Four floats side by side (a GCC and clang vector type), read from the table's floats.
typedef float Quad4 __attribute__((vector_size(16), __may_alias__));
// Eight floats side by side: two samples' four products at once.
typedef float Oct8 __attribute__((vector_size(32)));

// Every kernel sums alike: two sets of sums, for alternate samples (so that neither waits on
// the other), added at the end; the same float operations in the same order. acc and e are
// the bin's sums so far; room is how many samples may be read from x (take or more).
[[gnu::always_inline]] inline void multiplyScalar(const float* table, Quad4& acc, float& e, const float* x, size_t take, size_t,
                                                  uint32_t ph, uint32_t step, size_t)
{
    float a[4] = {acc[0], acc[1], acc[2], acc[3]}, b[4] = {0, 0, 0, 0};
    float a4 = e, b4 = 0;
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
    e = a4 + b4;
}

// The four multiply-adds of the correlators as one four-wide step.
[[gnu::always_inline]] inline void multiplySse2(const float* table, Quad4& acc, float& e, const float* x, size_t take, size_t,
                                                uint32_t ph, uint32_t step, size_t)
{
    const Quad4* q = reinterpret_cast<const Quad4*>(table);
    Quad4 a = acc;
    Quad4 b = {0, 0, 0, 0};
    float a4 = e, b4 = 0;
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
    acc = a + b;
    e = a4 + b4;
}

typedef uint32_t Mask4 __attribute__((vector_size(16)));
typedef double Doubles2 __attribute__((vector_size(16)));
// The samples of a bin's last pair that count, by how many of the pair are in the bin.
constexpr Mask4 lastPair[3] = {{0, 0, 0, 0}, {~0u, 0, 0, 0}, {~0u, ~0u, 0, 0}};

// Two samples a step, each in its half of an eight-wide register: the halves are the two
// sets of sums, and the two energies side by side. Built for AVX2 where it is inlined, with
// no fused multiply-add, so that the sums stay those of the other kernels. A bin of
// 2 surePairs to 2 surePairs + 2 samples (nearly every one) is taken as surePairs pairs and
// one more whose samples past the bin's end are +0: a product of 0 added to a sum leaves it
// as it was (no sum is ever -0, as each starts +0), so no branch depends on the bin's length.
[[gnu::always_inline]] inline void multiplyOct(const float* table, Quad4& acc, float& e, const float* x, size_t take, size_t room,
                                               uint32_t ph, uint32_t step, size_t surePairs)
{
    const Quad4* q = reinterpret_cast<const Quad4*>(table);
    Oct8 ab = __builtin_shufflevector(acc, Quad4{0, 0, 0, 0}, 0, 1, 2, 3, 4, 5, 6, 7);
    // Lanes 0 and 1: a pair of samples, and their two energies.
    Quad4 energy = {e, 0, 0, 0};
    auto pair = [&](Quad4 xs) {
        const Quad4 t0 = q[ph >> phaseShift];
        ph += step;
        const Quad4 t1 = q[ph >> phaseShift];
        ph += step;
        ab += __builtin_shufflevector(xs, xs, 0, 0, 0, 0, 1, 1, 1, 1) * __builtin_shufflevector(t0, t1, 0, 1, 2, 3, 4, 5, 6, 7);
        energy += xs * xs;
    };
    // The pair read as one double: a single load, the upper lanes 0.
    auto load = [](const float* at) {
        double both;
        std::memcpy(&both, at, sizeof both);
        return std::bit_cast<Quad4>(Doubles2{both, 0});
    };
    Quad4 a, b;
    const size_t tail = take - 2 * surePairs;  // wraps round when take is shorter
    if (tail <= 2 && 2 * surePairs + 2 <= room) {
        size_t k = 0;
        for (size_t p = 0; p < surePairs; ++p, k += 2)
            pair(load(x + k));
        pair(std::bit_cast<Quad4>(std::bit_cast<Mask4>(load(x + k)) & lastPair[tail]));
        a = __builtin_shufflevector(ab, ab, 0, 1, 2, 3);
        b = __builtin_shufflevector(ab, ab, 4, 5, 6, 7);
    } else {
        size_t k = 0;
        for (; k + 2 <= take; k += 2)
            pair(load(x + k));
        a = __builtin_shufflevector(ab, ab, 0, 1, 2, 3);
        b = __builtin_shufflevector(ab, ab, 4, 5, 6, 7);
        if (k < take) {
            a += x[k] * q[ph >> phaseShift];
            energy[0] += x[k] * x[k];
        }
    }
    acc = a + b;
    e = energy[0] + energy[1];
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

void Correlator::stepChanged(double inc)
{
    stepSeen = inc;
    samplesPerCycle = 1 / stepSeen;
    // The phase is modular: only the fraction of a cycle a sample advances matters (a whole
    // cycle or more a sample happens only at rates too low to carry the tones).
    stepFixed = static_cast<uint32_t>((stepSeen - std::floor(stepSeen)) * 4294967296.0);
    // A bin is a quarter cycle: the whole samples in one, or one more.
    surePairs = static_cast<size_t>(std::max(0.0, std::floor(0.25 * samplesPerCycle))) / 2;
}

// Rounding in the running sums never adds up: they are summed afresh now and then.
Correlator::Running Correlator::summedAfresh(int count, int64_t b) const
{
    Running sum;
    for (int64_t k = b - count + 1; k <= b; ++k) {
        const Bin& x = bins[static_cast<size_t>(k) & (binRing - 1)];
        sum.tones += x.tones;
        sum.e += x.e;
    }
    return sum;
}

// Nothing steers the clock between the bins the caller wants, so its phase, the bin being
// filled and the running sums are carried here from bin to bin, as the clock and the
// members would carry them, and put where the caller reads them when a bin it wants is
// handed over; then the clock's phase and step are taken back, as the caller may have
// steered it.
template <Kernel kernel>
[[gnu::always_inline]] inline void Correlator::advanceBody(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin)
{
    double inc = clock.inc;
    if (inc != stepSeen)
        stepChanged(inc);
    double perCycle = samplesPerCycle;
    uint32_t step = stepFixed;
    size_t pairs = surePairs;
    int64_t want = wanted;
    double theta = clock.theta;
    Floats4 tones = acc;
    float energy = accEnergy;
    Running r4 = last4, r16 = last16;
    int64_t index = binIndex, taken = done;
    // The phase where the bin being filled ends: a multiple of a quarter, so exact.
    double boundary = static_cast<double>(index + 1) * 0.25;
    size_t i = 0;
    while (i < count) {
        const double needPhase = boundary - theta;
        if (needPhase > 0) {
            // The product is the quotient to within a few units in its last place: near a
            // whole number of samples, where that could round the other way, the quotient
            // itself decides. The fraction and its distance to 1 are exact; away from both
            // ends by more than any margin of a bin's length, the product decides at once.
            const double q = needPhase * perCycle;
            const double below = std::floor(q);
            const double fraction = q - below;
            // The samples to the bin's end as a double too (a whole number, so exact): the
            // phase runs on from it without waiting for the conversions to and from an integer.
            double needSamples = below + 1;
            if (!(q < 1e6 && fraction > 1e-3 && fraction < 1 - 1e-3)) {
                const double margin = 1e-9 * std::max(1.0, q);
                if (fraction <= margin || below + 1 - q <= margin)
                    needSamples = std::ceil(needPhase / inc);
            }
            const auto need = static_cast<int64_t>(needSamples);
            size_t take = static_cast<size_t>(need);
            double takeSamples = needSamples;
            if (take > count - i) {
                take = count - i;
                takeSamples = static_cast<double>(take);
            }
            const auto takeCount = static_cast<int64_t>(take);
            const uint32_t ph = static_cast<uint32_t>(static_cast<int64_t>((theta - std::floor(theta)) * 4294967296.0));
            if constexpr (kernel == Kernel::avx2)
                multiplyOct(table.data(), tones, energy, y + i, take, count - i, ph, step, pairs);
            else if constexpr (kernel == Kernel::sse2)
                multiplySse2(table.data(), tones, energy, y + i, take, count - i, ph, step, pairs);
            else
                multiplyScalar(table.data(), tones, energy, y + i, take, count - i, ph, step, pairs);
            theta += takeSamples * inc;
            taken += takeCount;
            i += take;
            if (take < static_cast<size_t>(need))
                break;
        }
        // The bin is complete; the phase now belongs to sample taken, the first of the next.
        const int64_t b = index++;
        Bin& bin = bins[static_cast<size_t>(b) & (binRing - 1)];
#if defined(VELMORIN_X86) && !defined(__clang__)
        if constexpr (kernel == Kernel::avx2) {
            // One instruction: GCC's own conversion of the four goes through memory (clang's
            // is the one instruction).
            Doubles4 wide;
            asm("vcvtps2pd %1, %0" : "=x"(wide) : "x"(tones));
            bin.tones = wide;
        } else
#endif
            bin.tones = __builtin_convertvector(tones, Doubles4);
        bin.e = energy;
        bin.taken = taken;
        bin.over = theta - boundary;
        bin.step = inc;
        tones = Floats4{0, 0, 0, 0};
        energy = 0;
        boundary += 0.25;
        if ((b & 1023) == 0) {
            r4 = summedAfresh(4, b);
            r16 = summedAfresh(16, b);
        } else {
            const Bin& out4 = bins[static_cast<size_t>(b - 4) & (binRing - 1)];
            const Bin& out16 = bins[static_cast<size_t>(b - 16) & (binRing - 1)];
            r4.tones += bin.tones - out4.tones;
            r4.e += bin.e - out4.e;
            r16.tones += bin.tones - out16.tones;
            r16.e += bin.e - out16.e;
        }
        if (b >= want) {
            clock.theta = theta;
            last4 = r4;
            last16 = r16;
            binIndex = index;
            done = taken;
            want = std::max(b + 1, hand(onBin, b));
            theta = clock.theta;
            if (clock.inc != inc) {
                inc = clock.inc;
                if (inc != stepSeen)
                    stepChanged(inc);
                perCycle = samplesPerCycle;
                step = stepFixed;
                pairs = surePairs;
            }
        }
    }
    clock.theta = theta;
    acc = tones;
    accEnergy = energy;
    last4 = r4;
    last16 = r16;
    binIndex = index;
    done = taken;
    wanted = want;
}

void Correlator::advanceScalar(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin)
{
    advanceBody<Kernel::scalar>(y, count, clock, hand, onBin);
}

void Correlator::advanceSse2(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin)
{
    advanceBody<Kernel::sse2>(y, count, clock, hand, onBin);
}

#ifdef VELMORIN_X86
// The same, with the rounding and conversions of SSE4.1 and AVX (no fused multiply-add, so
// that it works out the same numbers).
__attribute__((target("avx2"))) void Correlator::advanceAvx2(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin)
{
    advanceBody<Kernel::avx2>(y, count, clock, hand, onBin);
}
#else
void Correlator::advanceAvx2(const float* y, size_t count, BitClock& clock, HandOver hand, void* onBin)
{
    advanceBody<Kernel::scalar>(y, count, clock, hand, onBin);
}
#endif

BitSums Correlator::summed(int64_t lastBin, int count) const
{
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
