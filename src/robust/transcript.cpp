#include "robust/transcript.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <vector>

namespace velmorin::robust {

namespace {

constexpr double nominalBase = 1200;  // Hz: the low tone at the nominal speed
// The base frequency follows the measured speed only when it moved by more than this share:
// far inside the 1 % a tone's length may differ by, and it spares an image a base-frequency
// change at every block.
constexpr double baseHysteresis = 0.002;
// A pause shorter than this between what was written and a tone is the decoder's rounding of
// where the tone began, not silence on the tape.
constexpr double shortestSilence = 0.02;  // seconds
// Between a tone's end and the next tone's start, both read pulse by pulse, the pause is
// measured to the crossing, so a far shorter one is silence on the tape (a trailer, a pause of
// 10-20 ms, then the next lead: left out, each such pause shortened the image's time).
constexpr double shortestEdgePause = 0.003;  // seconds
// Seconds at the start of the input within which a tone is taken to have begun with it.
constexpr double startWindows = 0.05;
// The byte some writers put in a lead tone (MakeUEF's 0x0111 keeps its place).
constexpr uint8_t dummyByte = 0xAA;
// A stream is framed a stretch at a time once this many bits are waiting, all but the last
// streamLookahead of them, so that a stream of any length holds little; a framing is chosen
// by how many of the next framingLook frames hold.
constexpr size_t streamHeld = 16384;
constexpr size_t streamLookahead = 1024;
// Room beyond streamHeld for the tone's ones that may end a stream's last frame.
constexpr size_t streamTailRoom = 64;
constexpr size_t framingLook = 16;
// The framings a stream is tried in, the operating system's first.
constexpr tape::Framing streamFramings[] = {
    {8, tape::Parity::none, 1, false}, {8, tape::Parity::even, 1, false}, {8, tape::Parity::odd, 1, false},
    {8, tape::Parity::none, 2, false}, {8, tape::Parity::even, 2, false}, {8, tape::Parity::odd, 2, false},
    {7, tape::Parity::even, 1, false}, {7, tape::Parity::odd, 1, false},  {7, tape::Parity::none, 2, false},
    {7, tape::Parity::even, 2, false}, {7, tape::Parity::odd, 2, false},
};

} // namespace

Transcript::Transcript(double sampleRate, bool on, bool soft) : rate(sampleRate), active(on)
{
    line.keepSoft(soft);
    if (active) {
        streamBits.reserve(streamHeld + streamTailRoom);
        streamSoft.reserve(streamHeld + streamTailRoom);
    }
}

double Transcript::speedNow() const
{
    return line.base() / nominalBase;
}

void Transcript::speedIs(double speed)
{
    const double base = nominalBase * std::clamp(speed, 0.5, 2.0);
    if (std::fabs(base / line.base() - 1) > baseHysteresis) {
        flushTone();
        line.setBase(static_cast<float>(std::round(base * 10) / 10));
    }
}

void Transcript::flushTone()
{
    if (pending.cycles > 0 || pending.dummyAt >= 0)
        line.addTone(pending.cycles, pending.dummyAt, pending.seconds);
    pending = {};
}

void Transcript::silenceTo(double at, bool betweenEdges)
{
    // At the start the cleaner's and the search's windows are still filling: a tone heard
    // within them began with the input.
    if (line.empty() && pending.cycles == 0 && at < startWindows * rate)
        at = 0;
    // A shorter pause goes to the tone that follows (the decoder's rounding of where it began).
    if (at - written > (betweenEdges ? shortestEdgePause : shortestSilence) * rate) {
        flushTone();
        line.addSilence((at - written) / rate);
        written = at;
    }
}

void Transcript::tone(double from, double to, double speed)
{
    if (!active || to <= from)
        return;
    endStream();
    silenceTo(from);
    if (to <= written)
        return;
    speedIs(speed);
    const double seconds = (to - written) / rate;
    const uint64_t cycles = static_cast<uint64_t>(std::llround(seconds * 2 * line.base()));
    pending.cycles += cycles;
    pending.seconds += static_cast<double>(cycles) / (2 * line.base());
    written = to;
}

void Transcript::edge(const Edges::Edge& edge, double speed)
{
    if (!active)
        return;
    endStream();
    silenceTo(edge.begin, !edge.trailing && edgeWritten >= 0 && edgeWritten == written);
    if (edge.count == 0)
        return;
    speedIs(speed);
    flushTone();
    // A pause too short to be silence goes to the cycles, as it would to a tone.
    const double from = std::min(written, edge.begin);
    const size_t before = line.size();
    // Stretches of cycles, each a half at most at either end: a half starts one (after a tone,
    // ends one), so that a lone pulse after a tone is its stretch's last, as a transcription
    // marks it.
    auto add = [&](size_t a, size_t b, bool firstHalf, bool lastHalf) {
        std::array<uint8_t, (Edges::mostCycles + 7) / 8> packed{};
        for (size_t k = a; k < b; ++k)
            if (edge.high[k])
                packed[(k - a) / 8] |= static_cast<uint8_t>(0x80 >> ((k - a) % 8));
        line.addCycles(packed, b - a, firstHalf, lastHalf);
    };
    const size_t n = edge.count;
    if (!edge.trailing) {
        for (size_t k = 0, a = 0; k < n; ++k) {
            const bool lastHalf = edge.half[k] && k > a;
            if (lastHalf || k + 1 == n) {
                add(a, k + 1, edge.half[a], lastHalf);
                a = k + 1;
            }
        }
    } else {
        // Found from the end back, added in time order.
        std::array<std::array<size_t, 2>, Edges::mostCycles> ranges{};
        size_t count = 0;
        for (size_t k = n, b = n; k-- > 0;) {
            if ((edge.half[k] && k + 1 < b) || k == 0) {
                ranges[count++] = {k, b};
                b = k;
            }
        }
        while (count-- > 0) {
            const auto [a, b] = ranges[count];
            add(a, b, edge.half[a] && a + 1 < b, edge.half[b - 1]);
        }
    }
    if (line.size() == before + 1 && edge.end > from)
        line.measured((edge.end - from) / rate);
    written = std::max(written, edge.end);
    edgeWritten = edge.trailing ? written : -1;
}

void Transcript::block(const tape::Block& block, bool handedOn, std::span<const uint8_t> read,
                       std::span<const float> soft, uint8_t first, double from, double speed)
{
    if (!active || read.empty())
        return;
    endStream();
    silenceTo(from);
    speedIs(speed);
    const int baud = block.baud == 300 ? 300 : 1200;
    // A block whose CRCs hold (as read or repaired) is its bytes; any read past them, and a
    // block that failed, as read with their soft values.
    const bool good = tape::isGood(block.state);
    std::vector<uint8_t> bytes(read.begin(), read.end());
    if (good)
        std::copy_n(block.bytes.begin(), std::min(block.bytes.size(), bytes.size()), bytes.begin());
    else
        bytes[0] = first;
    if (!good && bytes.size() == 1 && first == dummyByte && (pending.cycles > 0 && pending.dummyAt < 0) &&
        baud == line.baud()) {
        pending.dummyAt = static_cast<int32_t>(std::min<uint64_t>(pending.cycles, INT32_MAX));
        const double seconds = static_cast<double>(tape::Framing{}.bitsPerByte()) / (baud * std::clamp(speed, 0.5, 2.0));
        pending.seconds += seconds;
        written = std::max(written, from + seconds * rate);
        return;
    }
    flushTone();
    line.setBaud(baud);
    const size_t covered = good ? std::min(block.bytes.size(), bytes.size()) : 0;
    const tape::Framing framing;
    const size_t per = static_cast<size_t>(framing.bitsPerByte());
    std::vector<uint8_t> bits;
    std::vector<float> bitSoft;
    bits.reserve(bytes.size() * per);
    const bool keepSoft = covered < bytes.size();
    if (keepSoft)
        bitSoft.reserve(bytes.size() * per);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bits.push_back(0);
        for (int k = 0; k < 8; ++k)
            bits.push_back(bytes[i] >> k & 1);
        bits.push_back(1);
        if (keepSoft) {
            bitSoft.push_back(0);
            for (size_t k = 0; k < 8; ++k)
                bitSoft.push_back(i >= covered && i * 8 + k < soft.size() ? soft[i * 8 + k] : 0.0f);
            bitSoft.push_back(0);
        }
    }
    const size_t before = line.size();
    const double joined = before > 0 ? line[before - 1].seconds : 0;
    const uint64_t firstBit = before > 0 ? line[before - 1].count : 0;
    line.addFramedBits(bits, framing, bitSoft);
    lasted(before, joined, bits.size(), from, speed);
    if (handedOn) {
        const size_t at = line.size() - 1;
        const uint64_t begin = line.size() == before ? firstBit : 0;
        blockPlaces.push_back({{at, begin}, {at, begin + block.bytes.size() * per}});
    }
}

// The bits just added lasted their count at the measured speed; the stretch they joined (when
// there were as many stretches before, of joined seconds) lasts that much longer.
void Transcript::lasted(size_t before, double joined, size_t bitCount, double from, double speed)
{
    const double seconds = static_cast<double>(bitCount) / (line.baud() * std::clamp(speed, 0.5, 2.0));
    line.measured(line.size() == before ? joined + seconds : seconds);
    written = std::max(written, from + seconds * rate);
}

void Transcript::streamBit(int bit, float soft, double at, double speed, int baud)
{
    if (!active)
        return;
    // Bits at another baud are a stretch of their own (a loader switching byte by byte).
    if (!streamBits.empty() && (baud == 300 ? 300 : 1200) != streamBaud)
        endStream();
    if (streamBits.empty()) {
        silenceTo(at);
        speedIs(speed);
        flushTone();
        streamFrom = std::max(at, written);
        streamSpeed = std::clamp(speed, 0.5, 2.0);
        streamBaud = baud == 300 ? 300 : 1200;
    }
    streamBits.push_back(static_cast<uint8_t>(bit != 0));
    streamSoft.push_back(soft);
    if (streamBits.size() >= streamHeld)
        frameStream(false);
}

void Transcript::endStream(size_t drop)
{
    if (!active)
        return;
    drop = std::min(drop, streamBits.size());
    streamBits.resize(streamBits.size() - drop);
    streamSoft.resize(streamBits.size());
    frameStream(true);
    streamBits.clear();
    streamSoft.clear();
}

size_t Transcript::endStreamIntoTone(std::span<const float> ones)
{
    if (!active || streamBits.empty())
        return 0;
    ones = ones.first(std::min(ones.size(), streamTailRoom));
    for (float soft : ones) {
        streamBits.push_back(1);
        streamSoft.push_back(soft);
    }
    // The first is the stream's as ever (a stop bit, or idle after it).
    const size_t tail = ones.empty() ? 0 : ones.size() - 1;
    const size_t stream = streamBits.size() - tail;
    const size_t framed = frameStream(true, tail);
    const size_t took = std::min(ones.size(), ones.size() - tail + (framed > stream ? framed - stream : 0));
    streamBits.clear();
    streamSoft.clear();
    return took;
}

size_t Transcript::weakTail(float below) const
{
    size_t n = 0;
    while (n < streamSoft.size() && std::fabs(streamSoft[streamSoft.size() - 1 - n]) < below)
        ++n;
    return n;
}

// Frames of this framing that hold back to back from bit at, at most most of them.
size_t Transcript::framesHeld(size_t at, const tape::Framing& framing, size_t most) const
{
    const size_t per = static_cast<size_t>(framing.bitsPerByte());
    size_t held = 0;
    for (; held < most && at + per <= streamBits.size(); ++held, at += per) {
        if (streamBits[at] != 0)
            break;
        uint8_t value = 0;
        for (int k = 0; k < framing.dataBits; ++k)
            value |= static_cast<uint8_t>(streamBits[at + 1 + static_cast<size_t>(k)] << k);
        size_t next = at + 1 + framing.dataBits;
        if (framing.parity != tape::Parity::none &&
            streamBits[next++] != tape::parityBit(value, framing.dataBits, framing.parity))
            break;
        bool stops = true;
        for (int k = 0; k < framing.stopBits; ++k)
            stops = stops && streamBits[next + static_cast<size_t>(k)] == 1;
        if (!stops)
            break;
    }
    return held;
}

// The stream so far into the timeline: whole, or, while it goes on, all but its last
// lookahead bits (a framing is chosen by the frames after it too). The last tail bits (whole
// only) are a tone's ones: a frame may end in them, but no frame or idle bit starts there,
// and those no frame takes are left out.
size_t Transcript::frameStream(bool whole, size_t tail)
{
    const size_t n = streamBits.size();
    const size_t limit = whole ? n - std::min(n, tail) : n - std::min(n, streamLookahead);
    const double bitSamples = rate / (streamBaud * streamSpeed);
    line.setBaud(streamBaud);
    size_t p = 0;
    // Appends bits p .. p + count, framed or as they came, and moves p past them.
    auto append = [&](size_t count, const tape::Framing* framing) {
        const std::span<const uint8_t> bits(streamBits.data() + p, count);
        const std::span<const float> soft(streamSoft.data() + p, count);
        const size_t before = line.size();
        const double joined = before > 0 ? line[before - 1].seconds : 0;
        if (framing)
            line.addFramedBits(bits, *framing, soft);
        else
            line.addBits(bits, soft);
        lasted(before, joined, count, streamFrom + static_cast<double>(p) * bitSamples, streamSpeed);
        p += count;
    };
    while (p < limit) {
        if (streamBits[p] != 0) {
            // Ones where a start bit would be: idle between frames, kept as they came.
            size_t q = p;
            while (q < limit && streamBits[q] != 0)
                ++q;
            append(q - p, nullptr);
            continue;
        }
        // The framing that holds for the most frames from here; the one that held last, and
        // then the operating system's, where several hold alike.
        tape::Framing best = lastFraming;
        size_t bestHeld = framesHeld(p, best, framingLook);
        for (const tape::Framing& f : streamFramings) {
            const size_t held = framesHeld(p, f, framingLook);
            if (held > bestHeld) {
                best = f;
                bestHeld = held;
            }
        }
        if (bestHeld == 0) {
            append(1, nullptr);
            continue;
        }
        lastFraming = best;
        const size_t per = static_cast<size_t>(best.bitsPerByte());
        size_t frames = 0;
        while (p + (frames + 1) * per <= n && p + frames * per < limit &&
               framesHeld(p + frames * per, best, 1) == 1)
            ++frames;
        append(frames * per, &best);
    }
    streamBits.erase(streamBits.begin(), streamBits.begin() + static_cast<std::ptrdiff_t>(p));
    streamSoft.erase(streamSoft.begin(), streamSoft.begin() + static_cast<std::ptrdiff_t>(p));
    streamFrom += static_cast<double>(p) * bitSamples;
    return p;
}

void Transcript::finish(double end)
{
    if (active) {
        endStream();
        silenceTo(end);
        flushTone();
    }
}

} // namespace velmorin::robust
