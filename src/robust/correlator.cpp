#include "robust/correlator.h"

#include <algorithm>
#include <cmath>

namespace velmorin::robust {

Correlator::Correlator()
{
    for (int i = 0; i < tableSize; ++i) {
        const double a = 2 * pi * i / tableSize;
        table[static_cast<size_t>(i)] = Quad{static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)),
                                             static_cast<float>(std::sin(2 * a)), static_cast<float>(std::cos(2 * a))};
    }
}

size_t Correlator::samplesToBinEnd(const BitClock& clock) const
{
    const double boundary = static_cast<double>(binIndex + 1) * 0.25;
    const double need = boundary - clock.phase();
    return need <= 0 ? 0 : static_cast<size_t>(std::ceil(need / clock.step()));
}

void Correlator::accumulate(const float* x, size_t take, BitClock& clock)
{
    const double theta = clock.phase(), inc = clock.step();
    const double frac = theta - std::floor(theta);
    uint32_t ph = static_cast<uint32_t>(frac * 4294967296.0);
    // The phase is modular: only the fraction of a cycle a sample advances matters (a
    // whole cycle or more a sample happens only at rates too low to carry the tones).
    const uint32_t step = static_cast<uint32_t>((inc - std::floor(inc)) * 4294967296.0);
    // The four multiply-adds of the correlators as one four-wide step.
    // Two sets of sums, for alternate samples, so that neither waits on the other.
    Quad a = {acc[0], acc[1], acc[2], acc[3]};
    Quad b = {0, 0, 0, 0};
    float a4 = acc[4], b4 = 0;
    size_t k = 0;
    for (; k + 2 <= take; k += 2) {
        a += x[k] * table[ph >> (32 - tableBits)];
        a4 += x[k] * x[k];
        ph += step;
        b += x[k + 1] * table[ph >> (32 - tableBits)];
        b4 += x[k + 1] * x[k + 1];
        ph += step;
    }
    if (k < take) {
        a += x[k] * table[ph >> (32 - tableBits)];
        a4 += x[k] * x[k];
    }
    a += b;
    acc = {a[0], a[1], a[2], a[3], a4 + b4};
    clock.advance(static_cast<double>(take));
    done += static_cast<int64_t>(take);
}

int64_t Correlator::close(const BitClock& clock)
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
