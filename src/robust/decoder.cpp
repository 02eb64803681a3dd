#include "robust/robust.h"

#include "tape/format.h"
#include "tape/repair.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace velmorin::robust {

namespace {

constexpr double pi = 3.14159265358979323846;

// The bit clock counts in cycles of 1200 Hz: a 1200-baud bit is one, a 300-baud bit four.
// The correlators sum over quarter cycles (bins); a bit slot can begin at any bin, which is
// what lets the four candidate offsets on the lead cost nothing extra.
constexpr int tableBits = 10;
constexpr int tableSize = 1 << tableBits;
constexpr int binRing = 64;         // bins kept: a 300-baud bit is 16
constexpr int bitRing = 64;         // bits kept per candidate, for the replay after a late sync
constexpr int detectWindows = 32;   // one-cycle windows that must hold a steady tone
constexpr int chunk = 4096;         // samples cleaned at a time

// The sync byte's frame in time order, newest bit lowest: start 0, 0x2A least significant
// bit first, stop 1.
constexpr uint32_t syncFrame = 0xA9;
constexpr int leadBitsBeforeSync = 16;

// Lock: a steady tone must fill this share of its windows' energy, above what noise gives.
constexpr double detectShare = 0.15;
constexpr double detectSteadiness = 0.5;
constexpr int detectHold = 8;         // windows the tone must hold before it is measured
constexpr double holdShare = 0.12;      // lock is lost below this (averaged over ~16 bits)
constexpr double holdAverage = 1.0 / 16;
constexpr double minCoherence = 0.5;
constexpr double syncMetric = 0.4;      // mean soft value along the sync frame, signed as expected
constexpr double slowSyncMetric = 0.7;  // the same at 300 baud when 1200 baud is possible too
constexpr size_t maxBadHeaderLength = 256;
constexpr size_t minBlockBytes = 6;     // the sync byte and five more, or it is not reported
constexpr float weakBit = 0.5f;         // soft value under half the tone: a repair candidate
constexpr int repairCandidates = 12;
// A block whose length is known rides out a dropout or a burst of noise on the clock it had:
// its bits there count as weak, and the block ends only when the tone stays away this long.
constexpr int64_t maxHoldBits = 120;   // twelve bytes
constexpr float holdSoftScale = 0.25f; // soft values read while holding
constexpr float weakByteSoft = 0.3f;   // a byte whose bits read this weak on average
constexpr double quickShareAverage = 0.25;  // the tone's share over the last few bits
constexpr double levelAverage = 1.0 / 64;

// Loop gains per bit: second order, damping 0.7, natural frequency 0.22 radians per bit
// (about 42 Hz at 1200 baud): fast enough for 3 % flutter at 5 Hz, slow enough to average noise.
constexpr double loopPhase = 0.311;
constexpr double loopFrequency = 0.0484;
constexpr double maxSpeedError = 0.15;

// sin and cos of one cycle, sin and cos of two, side by side (a GCC and clang vector type).
typedef float Quad __attribute__((vector_size(16)));

struct Bin {
    float s1, k1, s2, k2, e;
    double start;  // fractional sample where the bin began
};

struct BitSums {
    double s1 = 0, k1 = 0, s2 = 0, k2 = 0, e = 0;
};

struct CandidateBit {
    float soft;
    double start;
};

struct Candidate {
    uint64_t reg = 0;
    int64_t count = 0;
    std::array<CandidateBit, bitRing> bits{};
};

struct Match {
    bool active = false;
    int family = 0;      // 0: 1200 baud, 1: 300 baud
    int offset = 0;      // in bins
    bool exact = false;
    double metric = 0;
    int64_t bin = 0;
    int64_t deadline = 0;
    int64_t bitCount = 0;  // the candidate's bit count when the frame ended
};

// atan2 to about 1e-5 radians, for the clock's phase errors, which are taken every bit.
inline double phaseOf(double y, double x)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double high = std::max(ax, ay);
    if (!(high > 0))
        return 0;
    const double a = std::min(ax, ay) / high;
    const double q = a * a;
    double r = ((-0.0464964749 * q + 0.15931422) * q - 0.327622764) * q * a + a;
    if (ay > ax)
        r = pi / 2 - r;
    if (x < 0)
        r = pi - r;
    return y < 0 ? -r : r;
}

// A sample as the decoder takes it: not-a-number, infinities and absurd values count as 0.
inline float usable(float x)
{
    return std::fabs(x) <= 1e9f ? x : 0.0f;
}

struct DataBit {
    double start;
    float soft;
    int bit;
};

} // namespace

struct Decoder::Impl {
    Impl(double rate, const Options& o, BlockSink& s);

    void feed(std::span<const float> samples);
    void finish();
    void clean(const float* in, size_t count, bool padding);
    void correlate(const float* y, size_t count);
    void closeBin();
    void search(int64_t b);
    void lead(int64_t b);
    void data(int64_t b);
    BitSums sums(int64_t lastBin, int bins) const;
    void candidateBit(int family, int offset, int64_t b);
    void commit();
    void dataBit(float soft, double start, double end);
    void endBlock(bool cutShort);
    void setState(SignalState s, int64_t at);
    void toSearch(int64_t at);
    void toLead(int64_t at);
    void resetCandidates();
    void holdCorrection(double cycles);
    void assistFrequency(const BitSums& s);
    void steerDecided(const BitSums& s, int off, double cycles, double value);
    void steer(double error, double cyclesPerBit, double share = 1);
    bool holdLock(const BitSums& s, double samples);
    void capture();
    void startHold();
    void cutAtHold();
    size_t headerLength();

    // Settings
    double rate;
    Options options;
    BlockSink& sink;
    double nominal;        // samples per 1200 Hz cycle at the nominal speed
    bool want1200, want300;

    // Cleaning: moving average over four bit periods, centred
    int window;
    int half;
    std::vector<float> raw;    // ring of raw samples
    size_t rawMask;
    double sum = 0;
    int64_t taken = 0;          // raw samples taken, with the silence finish pushes through
    int64_t fed = 0;            // samples fed
    int64_t cleanedCount = 0;   // cleaned samples produced (= index of the next one)
    std::vector<float> cleaned;

    // Trace ring of cleaned samples
    std::vector<float> history;
    size_t historyMask;

    // Correlators
    alignas(16) std::array<Quad, tableSize> table{};
    double theta = 0;     // clock phase in 1200 Hz cycles
    double inc;           // cycles per sample
    int64_t binIndex = 0; // the bin being filled covers theta in [binIndex/4, (binIndex+1)/4)
    std::array<float, 5> acc{};
    double binStart = 0;
    std::array<Bin, binRing> bins{};
    BitSums last4, last16;  // over the last 4 and 16 bins

    // State
    SignalState state = SignalState::none;
    std::array<std::array<double, 3>, detectWindows> detect{};  // Z real, Z imaginary, energy
    int detectCount = 0;
    int detectHeld = 0;
    uint64_t cleanWindows = 0;  // which of the last 64 one-cycle windows on the lead were clean
    int windowsOnLead = 0;
    bool remeasuring = false;   // searching again on a tone already counted as lead
    int assistCount = 0;
    double ampRef = 0;    // in-phase correlation of a whole 1200 Hz cycle of the tone
    double lockAverage = 0;
    double coherence = 1;
    double quickShare = 1;  // the tone's share of the energy over the last few bits
    double shareRef = 0;    // and over the bits that steer the clock
    double levelOne = 1, levelZero = -1;  // a '1' and a '0' as they read, on average
    bool lockHeld = true;
    // While the speed changes the loop lags, and its phase corrections carry part of the
    // speed: where nothing steers (across a '0' on the lead) they go on at their average.
    double correctionNow = 0;
    double correctionHeld = 0;
    bool steered = false;  // in-phase share of the decided tone, averaged: low when the clock slipped
    std::array<Candidate, 4> fast{};
    std::array<Candidate, 16> slow{};
    Match pending;
    int64_t leadStart = 0;
    int64_t silenceStart = 0;
    double leadSecondsAtSync = 0;
    double gapAtSync = 0;

    // Block being read
    int family = 0;
    int offset = 0;
    int binsPerBit = 4;
    std::vector<uint8_t> bytes;
    std::vector<float> soft;
    int frameBit = 0;
    int byteValue = 0;
    std::array<float, 8> byteSoft{};
    int startBitOnes = 0;
    uint32_t framing = 0;   // framing bits read wrong, newest lowest
    size_t target = 0;      // bytes the block has, once its header says so; 0 while unknown
    size_t nameEnd = 0;     // index of the name's zero
    bool lengthKnown = false;  // the header's CRC holds (or one fix of its weak bits makes it)
    bool holding = false;      // riding out a dropout on the clock
    int64_t holdStart = 0;     // bitCount when the hold began
    size_t bytesBeforeHold = 0;
    double blockStart = 0;
    double blockEnd = 0;
    int64_t bitCount = 0;
    std::array<DataBit, 16> recent{};
    float weakest = 0;
    int64_t weakestBit = -1;   // bitCount index of the weakest data bit
    int weakestData = -1;      // its index into soft
    int64_t captureAt = -1;
    tape::SignalTrace snapshot;
    bool haveSnapshot = false;
};

Decoder::Impl::Impl(double r, const Options& o, BlockSink& s) : rate(r), options(o), sink(s)
{
    if (!(rate >= 1000) || !(rate <= 1e7))
        throw std::invalid_argument("sample rate must be from 1000 to 10000000");
    if (options.baud != 0 && options.baud != 1200 && options.baud != 300)
        throw std::invalid_argument("baud must be 0, 300 or 1200");
    nominal = rate / 1200.0;
    want1200 = options.baud != 300;
    want300 = options.baud != 1200;
    window = std::max(2, static_cast<int>(std::lround(4 * nominal)));
    half = (window - 1) / 2;
    size_t ring = std::bit_ceil(static_cast<size_t>(window) + 1);
    raw.assign(ring, 0.0f);
    rawMask = ring - 1;
    cleaned.assign(chunk, 0.0f);
    // Enough for eight 300-baud bits around the weakest one.
    size_t keep = std::bit_ceil(static_cast<size_t>(std::ceil(nominal * 4 * 10)) + 16);
    history.assign(keep, 0.0f);
    historyMask = keep - 1;
    snapshot.sampleRate = rate;
    snapshot.samples.reserve(keep);
    snapshot.bitStarts.reserve(16);
    snapshot.bits.reserve(16);
    snapshot.soft.reserve(16);
    for (int i = 0; i < tableSize; ++i) {
        const double a = 2 * pi * i / tableSize;
        table[static_cast<size_t>(i)] = Quad{static_cast<float>(std::sin(a)), static_cast<float>(std::cos(a)),
                                             static_cast<float>(std::sin(2 * a)), static_cast<float>(std::cos(2 * a))};
    }
    inc = 1.0 / nominal;
    bytes.reserve(512);
    soft.reserve(512 * 8);
}

void Decoder::Impl::setState(SignalState s, int64_t at)
{
    if (s != state) {
        state = s;
        sink.signal(s, at);
    }
}

void Decoder::Impl::feed(std::span<const float> samples)
{
    const float* p = samples.data();
    size_t left = samples.size();
    while (left > 0) {
        const size_t n = std::min<size_t>(left, chunk);
        clean(p, n, false);
        p += n;
        left -= n;
    }
}

// Subtracts the moving average over four bit periods: it has zeros at every multiple of
// 300 Hz, so both tones pass untouched while DC and hum are taken away.
void Decoder::Impl::clean(const float* in, size_t count, bool padding)
{
    size_t produced = 0;
    if (!padding)
        fed += static_cast<int64_t>(count);
    const double invWindow = 1.0 / window;
    constexpr int64_t resumEvery = int64_t(1) << 20;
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
                cleaned[produced++] = static_cast<float>(raw[static_cast<size_t>(taken - 1 - half) & rawMask] - sum / filled);
            }
        } else {
            const size_t run = std::min(count - i, static_cast<size_t>(resumEvery - (taken & (resumEvery - 1))));
            const size_t w = static_cast<size_t>(window), h = static_cast<size_t>(half);
            size_t t = static_cast<size_t>(taken);
            size_t k = 0;
            if (w >= 4) {
                // Four samples at a time, so that the running sum waits on one addition per
                // four samples, not on every one.
                for (; k + 4 <= run; k += 4, t += 4) {
                    double d[4];
                    for (size_t j = 0; j < 4; ++j) {
                        const float x = usable(in[i + k + j]);
                        d[j] = static_cast<double>(x) - static_cast<double>(raw[(t + j - w) & rawMask]);
                        raw[(t + j) & rawMask] = x;
                    }
                    const double p1 = d[0] + d[1], p2 = p1 + d[2], p3 = p2 + d[3];
                    const double s[4] = {sum + d[0], sum + p1, sum + p2, sum + p3};
                    sum = s[3];
                    for (size_t j = 0; j < 4; ++j)
                        cleaned[produced++] = static_cast<float>(raw[(t + j - h) & rawMask] - s[j] * invWindow);
                }
            }
            for (; k < run; ++k, ++t) {
                const float x = usable(in[i + k]);
                const float old = raw[(t - w) & rawMask];
                raw[t & rawMask] = x;
                sum += static_cast<double>(x) - static_cast<double>(old);
                cleaned[produced++] = static_cast<float>(raw[(t - h) & rawMask] - sum * invWindow);
            }
            taken += static_cast<int64_t>(run);
            i += run;
        }
        if ((taken & (resumEvery - 1)) == 0) {
            // Rounding in the running sum never adds up: start it afresh now and then.
            double fresh = 0;
            for (int64_t k = std::max<int64_t>(0, taken - window); k < taken; ++k)
                fresh += raw[static_cast<size_t>(k) & rawMask];
            sum = fresh;
        }
    }
    for (size_t k = 0; k < produced; ++k)
        history[static_cast<size_t>(cleanedCount + static_cast<int64_t>(k)) & historyMask] = cleaned[k];
    correlate(cleaned.data(), produced);
}

void Decoder::Impl::correlate(const float* y, size_t count)
{
    size_t i = 0;
    while (i < count) {
        const double boundary = static_cast<double>(binIndex + 1) * 0.25;
        const double need = boundary - theta;
        size_t n = need <= 0 ? 0 : static_cast<size_t>(std::ceil(need / inc));
        if (n == 0) {
            closeBin();
            continue;
        }
        const size_t take = std::min(n, count - i);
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
        const float* x = y + i;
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
        theta += static_cast<double>(take) * inc;
        i += take;
        cleanedCount += static_cast<int64_t>(take);
        if (take == n)
            closeBin();
    }
}

void Decoder::Impl::closeBin()
{
    const double boundary = static_cast<double>(binIndex + 1) * 0.25;
    // theta now belongs to sample cleanedCount, the first of the next bin
    const double end = static_cast<double>(cleanedCount) - std::max(0.0, theta - boundary) / inc;
    Bin& bin = bins[static_cast<size_t>(binIndex) & (binRing - 1)];
    bin = {acc[0], acc[1], acc[2], acc[3], acc[4], binStart};
    acc = {};
    binStart = end;
    const int64_t b = binIndex++;
    // The sums over the last one and four cycles, kept running: every bin ends a slot of
    // some alignment.
    auto slide = [&](BitSums& sum, int count) {
        if ((b & 1023) == 0) {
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
    switch (state) {
    case SignalState::none: search(b); break;
    case SignalState::leadTone: lead(b); break;
    case SignalState::data: data(b); break;
    }
}

BitSums Decoder::Impl::sums(int64_t lastBin, int count) const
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

// No tone yet: one-cycle windows mixed with 2400 Hz; a tone that keeps its phase from
// window to window over 32 of them, and fills its windows' energy, is a lead tone.
void Decoder::Impl::search(int64_t b)
{
    if ((b & 3) != 3)
        return;
    const BitSums s = sums(b, 4);
    auto& slot = detect[static_cast<size_t>(detectCount % detectWindows)];
    slot = {s.s2, -s.k2, s.e};
    ++detectCount;
    if (detectCount < detectWindows)
        return;
    double ar = 0, ai = 0, power = 0, energy = 0;
    for (int k = 0; k < detectWindows; ++k) {
        const auto& z = detect[static_cast<size_t>((detectCount - detectWindows + k) % detectWindows)];
        power += z[0] * z[0] + z[1] * z[1];
        energy += z[2];
        if (k > 0) {
            const auto& p = detect[static_cast<size_t>((detectCount - detectWindows + k - 1) % detectWindows)];
            ar += z[0] * p[0] + z[1] * p[1];
            ai += z[1] * p[0] - z[0] * p[1];
        }
    }
    if (!(energy > 1e-30) || !(power > 1e-30))
        return;
    const double samples = 1.0 / inc;
    const double noiseShare = 2.0 / samples;
    const double share = power / (samples / 2 * energy);
    const double excess = (share - noiseShare) / (1 - noiseShare);
    const double steady = std::hypot(ar, ai) / power;
    if (excess < detectShare || steady < detectSteadiness) {
        detectHeld = 0;
        return;
    }
    // The tone must hold for a while, so that the windows measured lie wholly inside it
    // and not across its start.
    if (++detectHeld < detectHold)
        return;
    detectHeld = 0;

    // The phase advance per window gives the speed; the last window's phase the clock.
    const double advance = std::atan2(ai, ar);
    const double speed = std::clamp(1 - advance / (4 * pi), 1 - maxSpeedError, 1 + maxSpeedError);
    const auto& last = detect[static_cast<size_t>((detectCount - 1) % detectWindows)];
    const double tau = std::atan2(last[1], last[0]) / (4 * pi) + (1 - speed) * 0.5;
    inc = speed / nominal;
    theta -= tau;
    ampRef = std::sqrt(power / detectWindows);
    correctionNow = correctionHeld = 0;
    steered = false;
    lockAverage = excess;
    const int64_t at = std::max<int64_t>(0, cleanedCount - static_cast<int64_t>((detectWindows + detectHold) * nominal));
    if (!remeasuring) {
        leadStart = at;
        gapAtSync = static_cast<double>(std::max<int64_t>(0, at - silenceStart)) / rate;
    }
    remeasuring = false;
    resetCandidates();
    pending = {};
    cleanWindows = 0;
    windowsOnLead = 0;
    assistCount = 0;
    setState(SignalState::leadTone, at);
}

void Decoder::Impl::resetCandidates()
{
    for (Candidate& c : fast)
        c.reg = 0, c.count = 0;
    for (Candidate& c : slow)
        c.reg = 0, c.count = 0;
}

void Decoder::Impl::toSearch(int64_t at)
{
    remeasuring = false;
    detectCount = 0;
    detectHeld = 0;
    pending = {};
    inc = 1.0 / nominal;
    silenceStart = at;
    setState(SignalState::none, at);
}

void Decoder::Impl::toLead(int64_t at)
{
    resetCandidates();
    pending = {};
    leadStart = at;
    gapAtSync = 0;
    cleanWindows = 0;
    windowsOnLead = 0;
    assistCount = 0;
    setState(SignalState::leadTone, at);
}

// The second-order loop: error is where the tone says the bit began, in cycles after the
// clock's idea of it.
void Decoder::Impl::steer(double error, double cyclesPerBit, double share)
{
    error = std::clamp(error, -0.2, 0.2);
    const double correction = std::clamp(share * loopPhase * error, -0.05, 0.05);
    theta -= correction;
    correctionNow += correction;
    steered = true;
    const double samplesPerBit = cyclesPerBit / inc;
    inc -= share * loopFrequency * error / samplesPerBit;
    inc = std::clamp(inc, (1 - maxSpeedError) / nominal, (1 + maxSpeedError) / nominal);
}

// The decided tone's quadrature part tells where the bit really began.
void Decoder::Impl::steerDecided(const BitSums& s, int off, double cycles, double value)
{
    double i1, q1;
    switch (off & 3) {
    case 0: i1 = s.s1, q1 = s.k1; break;
    case 1: i1 = s.k1, q1 = -s.s1; break;
    case 2: i1 = -s.s1, q1 = -s.k1; break;
    default: i1 = -s.k1, q1 = s.s1; break;
    }
    if (value > 0 && s.s2 > 0)
        steer(phaseOf(-s.k2, s.s2) / (4 * pi), cycles);
    else if (value <= 0 && i1 > 0)
        steer(phaseOf(-q1, i1) / (2 * pi), cycles);
}

// On the lead the tone's phase advance from window to window, as in the search, tells a
// speed the loop has not caught (a motor still running up, a lock taken at the tone's edge).
void Decoder::Impl::assistFrequency(const BitSums& s)
{
    detect[static_cast<size_t>(assistCount % detectWindows)] = {s.s2, -s.k2, s.e};
    if (++assistCount < detectWindows || assistCount % 16 != 0)
        return;
    double ar = 0, ai = 0, power = 0;
    for (int k = 0; k < detectWindows; ++k) {
        const auto& z = detect[static_cast<size_t>((assistCount - detectWindows + k) % detectWindows)];
        power += z[0] * z[0] + z[1] * z[1];
        if (k > 0) {
            const auto& p = detect[static_cast<size_t>((assistCount - detectWindows + k - 1) % detectWindows)];
            ar += z[0] * p[0] + z[1] * p[1];
            ai += z[1] * p[0] - z[0] * p[1];
        }
    }
    if (!(power > 1e-30) || std::hypot(ar, ai) / power < 0.7)
        return;
    const double error = -std::atan2(ai, ar) / (4 * pi);  // speed error, relative
    if (std::fabs(error) > 0.004)
        inc = std::clamp(inc * (1 + error), (1 - maxSpeedError) / nominal, (1 + maxSpeedError) / nominal);
}

void Decoder::Impl::holdCorrection(double cycles)
{
    if (steered) {
        correctionHeld += 0.2 * (correctionNow / cycles - correctionHeld);
    } else {
        theta -= correctionHeld * cycles;
    }
    correctionNow = 0;
    steered = false;
}

// The share of a window's energy in the two tones, above what noise alone puts there,
// averaged over about 16 bits: when it falls, the tone is gone.
bool Decoder::Impl::holdLock(const BitSums& s, double samples)
{
    if (!(s.e > 1e-30)) {
        lockAverage += holdAverage * (0 - lockAverage);
    } else {
        const double noiseShare = std::min(0.9, 4.0 / samples);
        const double share = (s.s1 * s.s1 + s.k1 * s.k1 + s.s2 * s.s2 + s.k2 * s.k2) / (samples / 2 * s.e);
        const double excess = (share - noiseShare) / (1 - noiseShare);
        lockAverage += holdAverage * (excess - lockAverage);
    }
    return lockAverage >= holdShare;
}

void Decoder::Impl::lead(int64_t b)
{
    // Every one-cycle window, at each of the four offsets, that holds clean 2400 Hz (the
    // lead, or a '1' at its true place) steers the clock; windows across a '0' do not, so
    // the clock keeps up through the sync byte and whatever follows it.
    const BitSums s = sums(b, 4);
    const double tone2 = s.s2 * s.s2 + s.k2 * s.k2;
    const double tone1 = s.s1 * s.s1 + s.k1 * s.k1;
    const bool clean = tone2 > 4 * tone1 && s.s2 > 0.7 * ampRef;
    if (!pending.active && clean) {
        steer(phaseOf(-s.k2, s.s2) / (4 * pi), 1, 0.25);
        ampRef += 0.0125 * (s.s2 - ampRef);
    } else if (!pending.active && tone1 > 4 * tone2 && tone1 > 0.5 * ampRef * ampRef) {
        // A clean cycle of 1200 Hz (a '0', or two of them side by side) begins on a quarter
        // of the clock's cycle whatever the alignment: how far it is from the nearest one is
        // the clock's error. This keeps the clock on the data when its speed differs from
        // the lead tone's.
        const double tau = phaseOf(-s.k1, s.s1) / (2 * pi);
        steer(tau - std::round(4 * tau) / 4, 1, 0.25);
    }
    if ((b & 3) == 3) {
        if (!pending.active) {
            holdCorrection(1);
            assistFrequency(s);
        }
        // A lead tone gives clean windows nearly all the time; one that gives few was measured
        // wrong (or is no lead tone): measure it afresh.
        cleanWindows = (cleanWindows << 1) | (clean ? 1u : 0u);
        if (!pending.active && ++windowsOnLead >= 64 && std::popcount(cleanWindows) < 16) {
            const int64_t silence = silenceStart;
            toSearch(cleanedCount);
            silenceStart = silence;
            remeasuring = true;
            return;
        }
        if (!holdLock(s, 4 * 0.25 / inc) && !pending.active) {
            toSearch(cleanedCount);
            return;
        }
    }
    if (want1200)
        candidateBit(0, static_cast<int>((b - 3) & 3), b);
    if (want300)
        candidateBit(1, static_cast<int>((b - 15) & 15), b);
    if (pending.active && b >= pending.deadline)
        commit();
}

// One bit of one candidate alignment on the lead, and its test for the sync frame.
void Decoder::Impl::candidateBit(int fam, int off, int64_t b)
{
    const int nb = fam == 0 ? 4 : 16;
    const double cycles = fam == 0 ? 1 : 4;
    const BitSums s = sums(b, nb);
    double i1;
    switch (off & 3) {
    case 0: i1 = s.s1; break;
    case 1: i1 = s.k1; break;
    case 2: i1 = -s.s1; break;
    default: i1 = -s.k1; break;
    }
    const double ref = std::max(ampRef, 1e-30) * cycles;
    const float value = static_cast<float>(std::clamp((s.s2 - i1) / ref, -8.0, 8.0));
    if (pending.active && fam == pending.family && off == pending.offset) {
        // A sync frame is in sight: its alignment steers the clock as the block's will.
        steerDecided(s, off, cycles, value);
        holdCorrection(cycles);
    }
    Candidate& c = fam == 0 ? fast[static_cast<size_t>(off)] : slow[static_cast<size_t>(off)];
    c.reg = (c.reg << 1) | (value > 0 ? 1u : 0u);
    c.bits[static_cast<size_t>(c.count) & (bitRing - 1)] = {value, bins[static_cast<size_t>(b - nb + 1) & (binRing - 1)].start};
    ++c.count;
    if (c.count < 10 + leadBitsBeforeSync)
        return;
    const int frameErrors = std::popcount(static_cast<uint32_t>(c.reg & 0x3FF) ^ syncFrame);
    if (frameErrors > 1)
        return;
    const int leadErrors = leadBitsBeforeSync - std::popcount((c.reg >> 10) & ((1u << leadBitsBeforeSync) - 1));
    // An exact frame soon after an inexact one (the 0xAA before the sync byte) follows that
    // byte, not the lead tone.
    if (leadErrors > 1 && !(pending.active && frameErrors == 0))
        return;
    double metric = 0;
    for (int k = 0; k < 10; ++k) {
        const float v = c.bits[static_cast<size_t>(c.count - 1 - k) & (bitRing - 1)].soft;
        metric += ((syncFrame >> k) & 1) ? v : -v;
    }
    metric /= 10;
    // At 300 baud a bit holds four times the energy, so its frame reads far clearer; in
    // automatic mode a doubtful one is more likely a 1200-baud signal misread.
    if (metric < (fam == 1 && want1200 ? slowSyncMetric : syncMetric))
        return;
    Match m;
    m.active = true;
    m.family = fam;
    m.offset = off;
    m.exact = frameErrors == 0;
    m.metric = metric;
    m.bin = b;
    m.bitCount = c.count;
    if (!pending.active) {
        // An inexact frame may be an 0xAA before the sync byte: wait 24 bits for an exact one.
        m.deadline = b + (m.exact ? 2 * nb : 24 * nb);
        pending = m;
    } else if (b - pending.bin <= nb) {
        // The same frame seen by a neighbouring alignment: the one that reads it best wins.
        if (m.metric > pending.metric) {
            m.deadline = b + (m.exact ? 2 * nb : 24 * nb);
            pending = m;
        }
    } else if (m.exact && !pending.exact) {
        // A later exact frame: the first was the byte before the sync byte.
        m.deadline = b + 2 * nb;
        pending = m;
    }
}

// How well the ten bits of a candidate ending before end read as the sync byte's frame.
double frameMetric(const Candidate& c, int64_t end)
{
    double metric = 0;
    for (int k = 0; k < 10; ++k) {
        const float v = c.bits[static_cast<size_t>(end - 1 - k) & (bitRing - 1)].soft;
        metric += ((syncFrame >> k) & 1) ? v : -v;
    }
    return metric / 10;
}

void Decoder::Impl::commit()
{
    Match m = pending;
    pending = {};
    if (m.family == 1 && want1200) {
        // A 300-baud frame read where a 1200-baud alignment saw a sync frame too is a
        // 1200-baud block read four cycles a bit: at 300 baud every 1200-baud bit would come
        // four times alike, and no 1200-baud frame could show.
        const Candidate& matched = slow[static_cast<size_t>(m.offset)];
        const double frameStart = matched.bits[static_cast<size_t>(m.bitCount - 10) & (bitRing - 1)].start;
        for (int o = 0; o < 4; ++o) {
            const Candidate& c = fast[static_cast<size_t>(o)];
            for (int64_t end = c.count; end >= std::max<int64_t>(10, c.count - bitRing + 10); --end) {
                if (c.bits[static_cast<size_t>(end - 10) & (bitRing - 1)].start < frameStart)
                    break;
                int errors = 0;
                for (int k = 0; k < 10; ++k) {
                    const bool one = c.bits[static_cast<size_t>(end - 1 - k) & (bitRing - 1)].soft > 0;
                    errors += one != (((syncFrame >> k) & 1) != 0);
                }
                const double metric = frameMetric(c, end);
                if (errors <= 1 && metric >= syncMetric && (m.family == 1 || metric > m.metric)) {
                    m.family = 0;
                    m.offset = o;
                    m.bitCount = end;
                    m.metric = metric;
                }
            }
        }
    }
    {
        // Every alignment of the family has read the same stretch of tape: the one whose bits
        // there read best as the sync frame is the true one (at low SNR it need not be the one
        // that matched).
        const std::span<const Candidate> family = m.family == 0 ? std::span<const Candidate>(fast) : std::span<const Candidate>(slow);
        const int count = static_cast<int>(family.size());
        const Candidate& matched = m.family == 0 ? fast[static_cast<size_t>(m.offset)] : slow[static_cast<size_t>(m.offset)];
        const double frameStart = matched.bits[static_cast<size_t>(m.bitCount - 10) & (bitRing - 1)].start;
        const double bitSamples = (m.family == 0 ? 1 : 4) / inc;
        for (int o = 0; o < count; ++o) {
            const Candidate& c = family[static_cast<size_t>(o)];
            for (int64_t end = c.count; end >= std::max<int64_t>(10, c.count - bitRing + 10); --end) {
                const double start = c.bits[static_cast<size_t>(end - 10) & (bitRing - 1)].start;
                if (std::fabs(start - frameStart) > 0.55 * bitSamples)
                    continue;
                const double metric = frameMetric(c, end);
                if (metric > m.metric + 1e-9) {
                    m.offset = o;
                    m.bitCount = end;
                    m.metric = metric;
                }
                break;
            }
        }
    }
    family = m.family;
    offset = m.offset;
    binsPerBit = family == 0 ? 4 : 16;
    Candidate& c = family == 0 ? fast[static_cast<size_t>(offset)] : slow[static_cast<size_t>(offset)];
    // The sync byte as it should be, with the confidence it was read with.
    bytes.clear();
    soft.clear();
    bytes.push_back(tape::format::syncByte);
    for (int k = 0; k < 8; ++k) {
        const float v = c.bits[static_cast<size_t>(m.bitCount - 9 + k) & (bitRing - 1)].soft;
        soft.push_back(((tape::format::syncByte >> k) & 1) ? std::fabs(v) : -std::fabs(v));
    }
    blockStart = c.bits[static_cast<size_t>(m.bitCount - 10) & (bitRing - 1)].start;
    leadSecondsAtSync = std::max(0.0, (blockStart - static_cast<double>(leadStart)) / rate);
    frameBit = 0;
    byteValue = 0;
    startBitOnes = 0;
    framing = 0;
    coherence = 1;
    target = 0;
    nameEnd = 0;
    lengthKnown = false;
    holding = false;
    quickShare = 1;
    shareRef = lockAverage;
    levelOne = 1;
    levelZero = -1;
    lockHeld = true;
    bitCount = 0;
    weakest = 1e30f;
    weakestBit = -1;
    weakestData = -1;
    captureAt = -1;
    haveSnapshot = false;
    setState(SignalState::data, static_cast<int64_t>(blockStart));
    // The bits read since the frame ended, while waiting for a better frame.
    const double cyclesPerBit = family == 0 ? 1 : 4;
    for (int64_t k = m.bitCount; k < c.count && state == SignalState::data; ++k) {
        const CandidateBit& cb = c.bits[static_cast<size_t>(k) & (bitRing - 1)];
        const double next = k + 1 < c.count ? c.bits[static_cast<size_t>(k + 1) & (bitRing - 1)].start
                                            : cb.start + cyclesPerBit / inc;
        dataBit(cb.soft, cb.start, next);
    }
}

void Decoder::Impl::data(int64_t b)
{
    if (((b - (binsPerBit - 1) - offset) % binsPerBit + binsPerBit) % binsPerBit != 0)
        return;
    const BitSums s = sums(b, binsPerBit);
    const double cycles = family == 0 ? 1 : 4;
    double i1, q1;
    switch (offset & 3) {
    case 0: i1 = s.s1, q1 = s.k1; break;
    case 1: i1 = s.k1, q1 = -s.s1; break;
    case 2: i1 = -s.s1, q1 = -s.k1; break;
    default: i1 = -s.k1, q1 = s.s1; break;
    }
    const double ref = std::max(ampRef, 1e-30) * cycles;
    // A head that passes one tone weaker than the other (a low-pass takes more of 2400 Hz
    // than of 1200 Hz) moves the point halfway between a '1' and a '0' off zero: it is found
    // from the bits read so far.
    const double plain = std::clamp((s.s2 - i1) / ref, -8.0, 8.0);
    const double value = plain - std::clamp(0.5 * (levelOne + levelZero), -0.5, 0.5);
    const double start = bins[static_cast<size_t>(b - binsPerBit + 1) & (binRing - 1)].start;
    const double end = binStart;
    const double samples = std::max(1.0, end - start);
    // Where the tone has gone (a dropout, a burst of noise) its phase says nothing: the clock
    // runs on as it was.
    double bitShare;
    {
        const double noiseShare = std::min(0.9, 4.0 / samples);
        const double share = s.e > 1e-30 ? (s.s1 * s.s1 + s.k1 * s.k1 + s.s2 * s.s2 + s.k2 * s.k2) / (samples / 2 * s.e) : 0;
        bitShare = (share - noiseShare) / (1 - noiseShare);
        quickShare += quickShareAverage * (bitShare - quickShare);
    }
    const bool toneWeak = quickShare < holdShare;
    // A bit with far less of the tone than the block's bits have is no guide.
    if (bitShare > 0.4 * shareRef) {
        steerDecided(s, offset, cycles, value);
        shareRef += holdAverage * (bitShare - shareRef);
        double& level = value > 0 ? levelOne : levelZero;
        level += levelAverage * (plain - level);
    }
    holdCorrection(cycles);
    bool held = holdLock(s, samples);
    // A clock that slipped by a quarter cycle still sees the tones, but out of phase: every
    // bit then reads as a confident 0, and a header of zeros passes its CRC. So the decided
    // tone must be in phase too.
    const double inPhase = value > 0 ? s.s2 : i1;
    const double magnitude = value > 0 ? std::hypot(s.s2, s.k2) : std::hypot(i1, q1);
    coherence += holdAverage * ((magnitude > 1e-30 ? inPhase / magnitude : 0) - coherence);
    if (coherence < minCoherence)
        held = false;
    lockHeld = held && !toneWeak;
    dataBit(static_cast<float>(holding || toneWeak ? value * holdSoftScale : value), start, end);
    if (state == SignalState::data && !held) {
        if (lengthKnown) {
            startHold();
        } else {
            endBlock(true);
            toSearch(cleanedCount);
        }
    }
}

// Bits in frames of ten, back to back from the sync byte on: a wrong bit stays a wrong bit
// and never shifts the bytes after it.
void Decoder::Impl::dataBit(float value, double start, double end)
{
    const int bit = value > 0 ? 1 : 0;
    recent[static_cast<size_t>(bitCount) & 15] = {start, value, bit};
    const int64_t thisBit = bitCount++;
    blockEnd = end;
    if (holding && thisBit - holdStart > maxHoldBits) {
        // The tone stayed away: the block is cut short where it went.
        cutAtHold();
        endBlock(true);
        if (state == SignalState::data)
            toSearch(static_cast<int64_t>(end));
        return;
    }
    if (frameBit == 0) {
        startBitOnes = bit ? startBitOnes + 1 : 0;
        // Noise gives three start bits of 1 often enough: only a tone that holds is taken
        // for the lead tone come back.
        if (startBitOnes >= 3 && (lockHeld || !lengthKnown)) {
            // Three frames without a start bit: the tone has come back, the block is over,
            // and the two frames read from the tone are no bytes of it.
            if (holding) {
                cutAtHold();
            } else {
                for (int k = 0; k < 2 && bytes.size() > 1; ++k) {
                    bytes.pop_back();
                    soft.resize(soft.size() - 8);
                }
            }
            endBlock(true);
            if (state == SignalState::data)
                toLead(static_cast<int64_t>(end));
            return;
        }
    } else if (frameBit <= 8) {
        const int k = frameBit - 1;
        byteValue |= bit << k;
        byteSoft[static_cast<size_t>(k)] = value;
        if (std::fabs(value) < weakest) {
            weakest = std::fabs(value);
            weakestBit = thisBit;
            weakestData = static_cast<int>(soft.size()) + k;
            captureAt = thisBit + 4;
        }
    }
    if (frameBit == 0 || frameBit == 9) {
        // Start bits are 0 and stop bits 1: when three of the last eight are not, the clock
        // has slipped or the tone is something else, and the block ends here.
        framing = (framing << 1) | ((frameBit == 0) == (bit == 1) ? 1u : 0u);
        if (holding && lockHeld && (framing & 0xFFu) == 0) {
            holding = false;  // four whole frames in a row with the tone back: the block goes on
        } else if (holding) {
        } else if (std::popcount(framing & 0xFFu) >= 3 && lengthKnown) {
            startHold();
        } else if (std::popcount(framing & 0xFFu) >= 3) {
            endBlock(true);
            if (state == SignalState::data)
                toSearch(static_cast<int64_t>(end));
            return;
        }
    }
    if (captureAt >= 0 && thisBit >= captureAt) {
        capture();
        captureAt = -1;
    }
    if (++frameBit < 10)
        return;
    frameBit = 0;
    bytes.push_back(static_cast<uint8_t>(byteValue));
    soft.insert(soft.end(), byteSoft.begin(), byteSoft.end());
    byteValue = 0;
    const size_t n = bytes.size();
    if (nameEnd == 0) {
        if (bytes.back() == 0 && n >= 2) {
            nameEnd = n - 1;
        } else if (n > tape::format::lastZeroAt) {
            endBlock(false);  // no end to the name: a header that cannot be right
            if (state == SignalState::data)
                toLead(static_cast<int64_t>(end));
            return;
        }
    }
    if (nameEnd != 0 && target == 0 && n == tape::format::dataAt(nameEnd))
        target = tape::format::blockSize(nameEnd, headerLength());
    if (target != 0 && n >= target) {
        endBlock(false);
        if (state == SignalState::data)
            toLead(static_cast<int64_t>(end));
    }
}

// The hold begins: the bytes before it are the block's as far as it is sure of them.
void Decoder::Impl::startHold()
{
    if (holding)
        return;
    holding = true;
    holdStart = bitCount;
    bytesBeforeHold = bytes.size();
    framing = 0xFF;
}

// A block that ends in a hold keeps what it read before it, less the bytes at its end that
// were read in the trouble already (their soft values are weak), but all of its header.
void Decoder::Impl::cutAtHold()
{
    size_t n = std::min(bytes.size(), bytesBeforeHold);
    auto weakByte = [&](size_t i) {
        float sum = 0;
        for (size_t k = 0; k < 8; ++k)
            sum += std::fabs(soft[i * 8 + k]);
        return sum < 8 * weakByteSoft;
    };
    while (n > tape::format::dataAt(nameEnd) && weakByte(n - 1))
        --n;
    bytes.resize(n);
    soft.resize(n * 8);
}

// The data length the header just read gives. A header whose CRC fails is tried with its
// weak bits flipped, one and two at a time, and with a weak name byte one flip from zero
// taken for the name's end (read as something else, it puts every field a byte late): when
// exactly one such fix makes the CRC hold, the block's length is that fix's (the block itself
// is repaired, or not, when it ends). Without one the block is read as far as the largest
// block goes, and ends where its tone does.
size_t Decoder::Impl::headerLength()
{
    const size_t n = bytes.size();
    std::array<uint8_t, 32> h{};
    if (n > h.size())
        return maxBadHeaderLength;
    std::copy(bytes.begin(), bytes.end(), h.begin());
    size_t zero = nameEnd;
    auto fits = [&] {
        const size_t crcAt = tape::format::headerCrcAt(zero);
        return tape::tapeCrc(std::span<const uint8_t>(h).subspan(tape::format::nameAt, crcAt - tape::format::nameAt)) ==
               tape::format::crcAt(h, crcAt);
    };
    auto length = [&] {
        return size_t{tape::format::little(h, tape::format::fieldsAt(zero) + tape::format::lengthAt, tape::format::lengthBytes)};
    };
    if (fits()) {
        lengthKnown = true;
        return length();
    }
    auto weakness = [&](int bit) { return std::fabs(soft[static_cast<size_t>(bit)]); };
    // The weakest bits after the sync byte, weakest first.
    std::array<int, repairCandidates> weak{};
    int count = 0;
    for (int i = 8; i < static_cast<int>(n * 8); ++i) {
        const float a = weakness(i);
        if (!(a < weakBit) || (count == repairCandidates && !(a < weakness(weak[repairCandidates - 1]))))
            continue;
        int at = std::min(count, repairCandidates - 1);
        for (; at > 0 && weakness(weak[static_cast<size_t>(at - 1)]) > a; --at)
            weak[static_cast<size_t>(at)] = weak[static_cast<size_t>(at - 1)];
        weak[static_cast<size_t>(at)] = i;
        count = std::min(count + 1, repairCandidates);
    }
    auto flip = [&](int bit) { h[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8)); };
    int passing = 0;
    size_t found = 0, foundZero = 0;
    // Flips of the header's own bits (not of its zero, nor of bytes after its CRC), up to
    // `most` of them.
    auto tryFlips = [&](int most) {
        auto usable = [&](int bit) {
            const size_t byte = static_cast<size_t>(bit / 8);
            return byte != zero && byte < tape::format::dataAt(zero);
        };
        auto check = [&] {
            if (fits())
                ++passing, found = length(), foundZero = zero;
        };
        for (int i = 0; i < count; ++i) {
            if (!usable(weak[static_cast<size_t>(i)]))
                continue;
            flip(weak[static_cast<size_t>(i)]);
            check();
            for (int j = i + 1; most >= 2 && j < count; ++j) {
                if (!usable(weak[static_cast<size_t>(j)]))
                    continue;
                flip(weak[static_cast<size_t>(j)]);
                check();
                flip(weak[static_cast<size_t>(j)]);
            }
            flip(weak[static_cast<size_t>(i)]);
        }
    };
    tryFlips(2);
    for (size_t j = 1; j < nameEnd; ++j) {
        if (std::popcount(static_cast<unsigned>(h[j])) != 1 || !(weakness(static_cast<int>(j * 8) + std::countr_zero(static_cast<unsigned>(h[j]))) < weakBit))
            continue;
        const uint8_t was = h[j];
        h[j] = 0;
        zero = j;
        if (fits())
            ++passing, found = length(), foundZero = zero;
        tryFlips(1);
        h[j] = was;
    }
    if (passing == 1 && found <= maxBadHeaderLength) {
        lengthKnown = true;
        nameEnd = foundZero;
        return found;
    }
    return maxBadHeaderLength;
}

// Copies the cleaned signal around the weakest bit so far, while it is still in the ring.
void Decoder::Impl::capture()
{
    if (weakestBit < 0)
        return;
    const int64_t first = std::max<int64_t>({weakestBit - 3, bitCount - 16, 0});
    const int64_t last = bitCount - 1;
    const double from = recent[static_cast<size_t>(first) & 15].start;
    const int64_t fromSample = std::max<int64_t>(static_cast<int64_t>(std::floor(from)), cleanedCount - static_cast<int64_t>(history.size()) + 1);
    const int64_t toSample = std::min<int64_t>(static_cast<int64_t>(std::ceil(blockEnd)), cleanedCount);
    if (toSample <= fromSample)
        return;
    const double scale = ampRef > 0 ? nominal / (2 * ampRef) : 1.0;
    snapshot.samples.clear();
    for (int64_t k = fromSample; k < toSample; ++k)
        snapshot.samples.push_back(static_cast<float>(history[static_cast<size_t>(k) & historyMask] * scale));
    snapshot.firstSample = fromSample;
    snapshot.bitStarts.clear();
    snapshot.bits.clear();
    snapshot.soft.clear();
    for (int64_t k = first; k <= last; ++k) {
        const DataBit& d = recent[static_cast<size_t>(k) & 15];
        snapshot.bitStarts.push_back(d.start);
        snapshot.bits.push_back(d.bit);
        snapshot.soft.push_back(d.soft);
    }
    snapshot.badBit = static_cast<int>(weakestBit - first);
    snapshot.blockBit = weakestData;
    haveSnapshot = true;
}

void Decoder::Impl::endBlock(bool cutShort)
{
    (void)cutShort;
    if (captureAt >= 0) {
        capture();
        captureAt = -1;
    }
    if (bytes.size() < minBlockBytes) {
        // A sync frame with hardly anything after it is no block: the stretches of tape
        // that loaders of their own write in other codes throw up many such.
        bytes.clear();
        soft.clear();
        return;
    }
    tape::Block block = tape::parseBlock(bytes);
    if (lengthKnown && !block.headerOk) {
        // The header's CRC fails but a fix of it gave the length read: the bytes are the
        // block's as far as they go, for the repair and the vote of takes.
        block.bytes.assign(bytes.begin(), bytes.end());
    }
    block.soft.assign(soft.begin(), soft.begin() + static_cast<std::ptrdiff_t>(std::min(soft.size(), block.bytes.size() * 8)));
    block.startSample = static_cast<int64_t>(std::llround(blockStart));
    block.endSample = static_cast<int64_t>(std::llround(blockEnd));
    block.start = blockStart / rate;
    block.end = blockEnd / rate;
    block.leadSeconds = leadSecondsAtSync;
    block.gapBefore = gapAtSync;
    block.baud = family == 0 ? 1200 : 300;
    if (options.repair && (block.state == tape::BlockState::dataCrcError || block.state == tape::BlockState::headerCrcError))
        tape::repairBlock(block, weakBit, repairCandidates);
    if (block.state != tape::BlockState::ok && haveSnapshot)
        block.trace = snapshot;
    bytes.clear();
    soft.clear();
    sink.block(std::move(block));
}

void Decoder::Impl::finish()
{
    // The moving average still holds the last half window: push silence through it.
    std::array<float, 1> none{0.0f};
    int64_t pad = half;
    while (pad > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(pad, chunk));
        clean(none.data(), n, true);
        pad -= static_cast<int64_t>(n);
    }
    if (state == SignalState::leadTone && pending.active)
        commit();
    if (state == SignalState::data) {
        endBlock(true);
        toSearch(cleanedCount);
    }
}

Decoder::Decoder(double sampleRate, const Options& options, BlockSink& sink)
    : impl(std::make_unique<Impl>(sampleRate, options, sink))
{
}

Decoder::~Decoder() = default;

void Decoder::feed(std::span<const float> samples)
{
    impl->feed(samples);
}

void Decoder::finish()
{
    impl->finish();
}

int64_t Decoder::samplesFed() const
{
    return impl->fed;
}

} // namespace velmorin::robust
