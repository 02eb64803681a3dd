#include "tape/timeline.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace velmorin::tape {

int parityBit(uint8_t value, int dataBits, Parity parity)
{
    if (parity == Parity::none)
        return 0;
    int ones = 0;
    for (int i = 0; i < dataBits; ++i)
        ones += value >> i & 1;
    return parity == Parity::even ? ones & 1 : !(ones & 1);
}

double cycleSeconds(bool high, float base)
{
    return high ? 1.0 / (2.0 * base) : 1.0 / base;
}

double bitSeconds(const Stretch& s)
{
    return 1.0 / s.baud;
}

namespace {

// A framed byte's length: its bits, and the short wave after them where there is one.
double byteSeconds(const Stretch& s)
{
    return s.framing.bitsPerByte() * bitSeconds(s) + (s.framing.extraWave ? cycleSeconds(true, s.base) : 0);
}

// A cycles stretch's length: each cycle at its tone, the halves counted half.
double halfCorrection(const Timeline& t, const Stretch& s)
{
    if (s.count == 0)
        return 0;
    double less = 0;
    if (s.count == 1) {
        if (s.firstHalf || s.lastHalf)
            less += cycleSeconds(t.bit(s, 0), s.base) / 2;
        return less;
    }
    if (s.firstHalf)
        less += cycleSeconds(t.bit(s, 0), s.base) / 2;
    if (s.lastHalf)
        less += cycleSeconds(t.bit(s, s.count - 1), s.base) / 2;
    return less;
}

} // namespace

// ---- filling

void Timeline::setBaud(int baud)
{
    if (baud > 0 && baud <= 65535)
        currentBaud = baud;
}

void Timeline::setBase(float frequency)
{
    if (frequency > 0 && std::isfinite(frequency))
        currentBase = frequency;
}

void Timeline::setPhase(int degrees)
{
    pendingPhase = std::clamp(degrees, 0, 32767);
}

Stretch& Timeline::open(StretchKind kind)
{
    Stretch s;
    s.kind = kind;
    s.baud = static_cast<uint16_t>(currentBaud);
    s.base = currentBase;
    s.phase = static_cast<int16_t>(pendingPhase);
    s.start = seconds();
    s.firstBit = bitsStored;
    pendingPhase = -1;
    all.push_back(s);
    return all.back();
}

// The last stretch, when what comes next may join it: the same kind at the same baud and
// base, with no phase change between.
static Stretch* joinable(std::vector<Stretch>& all, StretchKind kind, int baud, float base, int pendingPhase)
{
    if (all.empty() || pendingPhase >= 0)
        return nullptr;
    Stretch& last = all.back();
    if (last.kind != kind || last.baud != baud || last.base != base)
        return nullptr;
    return &last;
}

void Timeline::addTone(uint64_t cycles, int32_t dummyAt, double seconds)
{
    const double nominal = static_cast<double>(cycles) * cycleSeconds(true, currentBase) +
                           (dummyAt >= 0 ? 10.0 / currentBaud : 0);
    const double length = seconds >= 0 && std::isfinite(seconds) ? seconds : nominal;
    Stretch* last = joinable(all, StretchKind::tone, currentBaud, currentBase, pendingPhase);
    if (dummyAt < 0 && last && last->dummyAt < 0) {
        last->count += cycles;
        last->seconds += length;
        return;
    }
    Stretch& s = open(StretchKind::tone);
    s.count = cycles;
    s.dummyAt = dummyAt >= 0 ? static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(dummyAt), cycles)) : -1;
    s.seconds = length;
}

void Timeline::addSilence(double seconds)
{
    if (!(seconds >= 0) || !std::isfinite(seconds))
        return;
    if (Stretch* last = joinable(all, StretchKind::silence, currentBaud, currentBase, pendingPhase)) {
        last->seconds += seconds;
        return;
    }
    open(StretchKind::silence).seconds = seconds;
}

void Timeline::pushBit(int bit)
{
    if (bitsStored % 64 == 0)
        store.push_back(0);
    if (bit)
        store.back() |= uint64_t(1) << (bitsStored % 64);
    ++bitsStored;
}

void Timeline::pushSoft(Stretch& s, float value)
{
    if (!s.hasSoft()) {
        if (value == 0)
            return;
        // The first soft value of the stretch: the bits before it had none.
        s.firstSoft = static_cast<int64_t>(softStore.size());
        softStore.resize(softStore.size() + s.count - 1, 0);
    }
    const float q = std::clamp(std::round(value / softStep), -127.0f, 127.0f);
    softStore.push_back(std::isnan(q) ? int8_t(0) : static_cast<int8_t>(q));
}

Stretch& Timeline::framedStretch(const Framing& framing)
{
    Stretch* last = joinable(all, StretchKind::data, currentBaud, currentBase, pendingPhase);
    if (!last || !last->framed || !(last->framing == framing)) {
        last = &open(StretchKind::data);
        last->framed = true;
        last->framing = framing;
    }
    return *last;
}

void Timeline::addBytes(std::span<const uint8_t> bytes, const Framing& framing)
{
    // Each bit pushed as it is made: a tape image's chunk may hold hundreds of megabytes, and
    // a byte for each of their bits would take ten times as much again.
    Stretch& s = framedStretch(framing);
    auto push = [&](int bit) {
        pushBit(bit);
        ++s.count;
        if (s.hasSoft())
            pushSoft(s, 0);
    };
    for (uint8_t value : bytes) {
        push(0);
        for (int i = 0; i < framing.dataBits; ++i)
            push(value >> i & 1);
        if (framing.parity != Parity::none)
            push(parityBit(value, framing.dataBits, framing.parity));
        for (int i = 0; i < framing.stopBits; ++i)
            push(1);
    }
    s.seconds += static_cast<double>(bytes.size()) * byteSeconds(s);
}

void Timeline::addFramedBits(std::span<const uint8_t> bits, const Framing& framing, std::span<const float> soft)
{
    const size_t per = static_cast<size_t>(framing.bitsPerByte());
    Stretch* last = &framedStretch(framing);
    for (size_t i = 0; i < bits.size(); ++i) {
        pushBit(bits[i] != 0);
        ++last->count;
        if (last->hasSoft() || (softKept && !soft.empty()))
            pushSoft(*last, i < soft.size() ? soft[i] : 0);
    }
    last->seconds += static_cast<double>(bits.size() / per) * byteSeconds(*last);
}

void Timeline::addBits(std::span<const uint8_t> bits, std::span<const float> soft)
{
    Stretch* last = joinable(all, StretchKind::data, currentBaud, currentBase, pendingPhase);
    if (!last || last->framed)
        last = &open(StretchKind::data);
    for (size_t i = 0; i < bits.size(); ++i) {
        pushBit(bits[i] != 0);
        ++last->count;
        if (last->hasSoft() || (softKept && !soft.empty()))
            pushSoft(*last, i < soft.size() ? soft[i] : 0);
    }
    last->seconds += static_cast<double>(bits.size()) * bitSeconds(*last);
}

void Timeline::addBit(int bit, float soft)
{
    const uint8_t b = bit != 0;
    addBits(std::span<const uint8_t>(&b, 1), std::span<const float>(&soft, 1));
}

void Timeline::addCycle(bool high, bool half)
{
    Stretch* last = joinable(all, StretchKind::cycles, currentBaud, currentBase, pendingPhase);
    if (!last || last->lastHalf) {
        last = &open(StretchKind::cycles);
        last->firstHalf = half;
        half = false;
        pushBit(high);
        ++last->count;
        last->seconds += cycleSeconds(high, last->base) / (last->firstHalf ? 2 : 1);
        return;
    }
    pushBit(high);
    ++last->count;
    last->lastHalf = half;
    last->seconds += cycleSeconds(high, last->base) / (half ? 2 : 1);
}

void Timeline::addCycles(std::span<const uint8_t> packed, uint64_t count, bool firstHalf, bool lastHalf)
{
    count = std::min<uint64_t>(count, uint64_t(packed.size()) * 8);
    Stretch& s = open(StretchKind::cycles);
    s.firstHalf = firstHalf;
    s.lastHalf = lastHalf;
    uint64_t highs = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const int high = packed[i / 8] >> (7 - i % 8) & 1;
        highs += static_cast<uint64_t>(high);
        pushBit(high);
    }
    s.count = count;
    s.seconds = static_cast<double>(highs) * cycleSeconds(true, s.base) +
                static_cast<double>(count - highs) * cycleSeconds(false, s.base) - halfCorrection(*this, s);
}

void Timeline::measured(double seconds)
{
    if (!all.empty() && seconds >= 0 && std::isfinite(seconds))
        all.back().seconds = seconds;
}

// ---- reading

float Timeline::soft(const Stretch& s, uint64_t i) const
{
    if (!s.hasSoft())
        return 0;
    return softStore[static_cast<size_t>(s.firstSoft) + i] * softStep;
}

size_t Timeline::byteCount(const Stretch& s) const
{
    return s.kind == StretchKind::data && s.framed ? s.count / static_cast<uint64_t>(s.framing.bitsPerByte()) : 0;
}

uint8_t Timeline::byte(const Stretch& s, size_t i) const
{
    const uint64_t at = i * static_cast<uint64_t>(s.framing.bitsPerByte()) + 1;
    uint8_t value = 0;
    for (int b = 0; b < s.framing.dataBits; ++b)
        value |= static_cast<uint8_t>(bit(s, at + static_cast<uint64_t>(b)) << b);
    return value;
}

std::vector<uint8_t> Timeline::bytes(const Stretch& s) const
{
    std::vector<uint8_t> out(byteCount(s));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = byte(s, i);
    return out;
}

bool Timeline::frames(const Stretch& s, size_t i, Parity parity) const
{
    const uint64_t at = i * static_cast<uint64_t>(s.framing.bitsPerByte());
    if (bit(s, at) != 0)
        return false;
    uint64_t next = at + 1 + s.framing.dataBits;
    if (s.framing.parity != Parity::none) {
        if (parity != Parity::none && bit(s, next) != parityBit(byte(s, i), s.framing.dataBits, parity))
            return false;
        ++next;
    }
    for (int k = 0; k < s.framing.stopBits; ++k)
        if (bit(s, next + static_cast<uint64_t>(k)) != 1)
            return false;
    return true;
}

size_t Timeline::memoryBytes() const
{
    return all.capacity() * sizeof(Stretch) + store.capacity() * sizeof(uint64_t) + softStore.capacity();
}

void cycleBits(const Timeline& t, size_t index, const std::function<void(int, double, double, uint64_t, uint64_t)>& out)
{
    const Stretch& s = t[index];
    const uint64_t lowPerBit = static_cast<uint64_t>(std::max(1.0, std::round(static_cast<double>(s.base) / s.baud)));
    auto length = [&s](uint64_t i, int high) {
        const bool half = (i == 0 && s.firstHalf) || (i + 1 == s.count && s.lastHalf);
        return cycleSeconds(high, s.base) / (half ? 2 : 1);
    };
    double time = s.start;
    uint64_t i = 0;
    while (i < s.count) {
        const int high = t.bit(s, i);
        uint64_t run = i;
        while (run < s.count && t.bit(s, run) == high)
            ++run;
        // Each whole bit from the time of its first cycle through its last; what is left of
        // the run only takes its time.
        const uint64_t per = high ? 2 * lowPerBit : lowPerBit;
        for (; i + per <= run; i += per) {
            double bitLength = 0;
            for (uint64_t k = i; k < i + per; ++k)
                bitLength += length(k, high);
            out(high, time, bitLength, i, per);
            time += bitLength;
        }
        for (; i < run; ++i)
            time += length(i, high);
    }
}

// ---- a timeline from blocks

namespace {

// A file's first block: the first of all, block 0, or the one after a last block.
bool startsFile(std::span<const Block> blocks, size_t i)
{
    return i == 0 || blocks[i].header.number == 0 || blocks[i - 1].header.lastBlock();
}

constexpr double highTone = 2400;      // lead-tone cycles per second at the base frequency 1200
constexpr double longestPause = 3600;  // seconds; longer measured times are not believed
// Unaccounted time between two blocks shorter than this is the decoder's rounding.
constexpr double shortestPause = 0.01;

} // namespace

Timeline timelineFromBlocks(std::span<const Block> blocks, const FromBlocksOptions& options,
                            std::vector<BlockPlace>* places)
{
    Timeline t;
    if (places)
        places->clear();
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& block = blocks[i];
        t.setBaud(block.baud > 0 && block.baud <= 65535 ? block.baud : 1200);
        double lead = block.leadSeconds > 0 && std::isfinite(block.leadSeconds)
                          ? block.leadSeconds
                          : (startsFile(blocks, i) ? options.firstLeadSeconds : options.leadSeconds);
        lead = std::clamp(lead, options.shortestLead, longestPause);
        const double gap = block.gapBefore > 0 && std::isfinite(block.gapBefore) ? std::min(block.gapBefore, longestPause) : 0;
        if (i > 0 && blocks[i - 1].take == block.take) {
            // The tape's time between the blocks that neither the silence nor the lead tone
            // measured (a trailer tone, noise): kept as silence, so that times stay the tape's.
            // Whole milliseconds, so that one tape read twice gives one image.
            const double rest = std::round((block.start - blocks[i - 1].end - lead - gap) * 1000) / 1000;
            if (rest > shortestPause && rest < longestPause)
                t.addSilence(rest);
        }
        if (gap > 0)
            t.addSilence(gap);
        t.addTone(static_cast<uint64_t>(std::llround(lead * highTone)));
        t.addBytes(block.bytes);
        // After a tone, a block's bytes are a data stretch of their own (none when it has none).
        if (places) {
            const size_t at = t[t.size() - 1].kind == StretchKind::data ? t.size() - 1 : t.size();
            places->push_back({{at, 0}, {at, at < t.size() ? t[at].count : 0}});
        }
    }
    // Tone after the last block, as a tape has, so that its last byte is read to the end.
    if (!blocks.empty())
        t.addTone(static_cast<uint64_t>(std::llround(options.trailerSeconds * highTone)));
    return t;
}

} // namespace velmorin::tape
