/*
 * Turns one damaged or mended block into the words and SVG that explain it. placeBit picks the one
 * bit to point at; bitPlace names the part of the block it lies in, and whatWentWrong builds a
 * sentence around it according to the block's state. bytesPicture draws the bytes around a bit the
 * caller passes in. They share one yardstick, the median magnitude of the block's soft values,
 * because these have no fixed scale. The results are HTML with entities and tags already in them,
 * so they must not be escaped again.
 */
#include "htmlreport/place.h"

#include "htmlreport/format.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velmorin::htmlreport {

namespace {

// A bit is weak when its soft value is below this share of the block's typical (median)
// magnitude: the soft values have no fixed scale, and a bit that reads a quarter as sure as
// the others is what the repair and the vote of takes distrust.
constexpr float weakShare = 0.25f;
// Bytes shown on either side of the place's byte.
constexpr int bytesAround = 3;
// A block cut short within this much of its take's end was cut by the end of the recording.
constexpr double endOfRecordingSeconds = 0.25;
// The last bytes of a block cut short read this much weaker than the block's typical bits:
// the tone faded away under them.
constexpr float fadedShare = 0.4f;
// Bits on tape per byte: a start bit, eight data bits, a stop bit.
constexpr int bitsPerFrame = 10;
constexpr size_t syncBytes = 1;
// Length of a CRC field; the header's and the data's are both counted with it.
constexpr size_t crcBytes = 2;

// A NaN or infinite soft value counts as 0, the least sure reading. It also keeps NaN out of the
// nth_element below, which needs values that can be ordered.
float magnitude(float soft)
{
    return std::isfinite(soft) ? std::fabs(soft) : 0.0f;
}

// The median, so that a few very strong or very faint bits don't shift the yardstick. Returns 0
// without soft values, which callers take as nothing to judge weakness by.
float typicalMagnitude(const tape::Block& b)
{
    std::vector<float> m;
    m.reserve(b.soft.size());
    for (float s : b.soft)
        m.push_back(magnitude(s));
    if (m.empty())
        return 0;
    // Partial sorting is enough to put the middle element in place. With an even count this is the
    // upper of the two: 1, 2, 3, 4 gives 3.
    std::nth_element(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(m.size() / 2), m.end());
    return m[m.size() / 2];
}

// Counts weak bits in bytes fromByte up to but not including toByte. Soft values run eight to a
// byte, without start and stop bits, and the range is clipped to those present. With a typical
// magnitude of 8, a bit below 2 is weak; with 0 nothing counts.
size_t weakBits(const tape::Block& b, size_t fromByte, size_t toByte, float typical)
{
    size_t n = 0;
    const size_t end = std::min(b.soft.size(), toByte * 8);
    for (size_t i = fromByte * 8; i < end; ++i)
        n += magnitude(b.soft[i]) < weakShare * typical ? 1 : 0;
    return n;
}

std::string plural(size_t n, const char* one, const char* many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string hexByte(size_t offset)
{
    return "0x" + hex(static_cast<uint32_t>(offset), 2);
}

// The tape time of a bit: from the trace where it is the one marked, else counted from the
// block's start at its baud rate.
double bitTime(const tape::Block& b, int bit)
{
    const tape::SignalTrace& t = b.trace;
    // blockBit counts bits within the block while badBit indexes the trace's own bitStarts, so
    // both have to fit before the sample position is divided into seconds.
    if (bit >= 0 && bit == t.blockBit && t.badBit >= 0 && static_cast<size_t>(t.badBit) < t.bitStarts.size() &&
        t.sampleRate > 0 && std::isfinite(t.bitStarts[static_cast<size_t>(t.badBit)]))
        return t.bitStarts[static_cast<size_t>(t.badBit)] / t.sampleRate;
    const double baud = b.baud > 0 ? b.baud : 1200;
    // Skips whole frames, then the start bit of this one. Bit 9 is bit 1 of byte 1: 10 + 1 + 1 =
    // 12 bit lengths, or 0.01 s after the start at 1200 baud.
    return b.start + ((bit / 8) * bitsPerFrame + 1 + bit % 8) / baud;
}

} // namespace

// Chooses in order of evidence: the bit the trace marks, then the first corrected bit in range,
// then the weakest. Returns -1 when the block has no bits to choose from.
int placeBit(const tape::Block& b)
{
    // Bounded by both arrays, so a bit returned from here can index the soft values as well as the
    // bytes.
    const int bits = static_cast<int>(std::min<size_t>(b.soft.size(), b.bytes.size() * 8));
    if (b.trace->blockBit >= 0 && b.trace->blockBit < bits)
        return b.trace->blockBit;
    for (int bit : b.correctedBits)
        if (bit >= 0 && bit < bits)
            return bit;
    // The strict comparison keeps the earliest of equally weak bits.
    int weakest = -1;
    for (int i = 0; i < bits; ++i)
        if (weakest < 0 || magnitude(b.soft[static_cast<size_t>(i)]) < magnitude(b.soft[static_cast<size_t>(weakest)]))
            weakest = i;
    return weakest;
}

// Works through the layout from the front: sync byte, header, header CRC, data, data CRC. If
// dataOffset() is 20 and the length 256, byte 18 is header CRC, byte 20 is data byte 0x00 and byte
// 276 is data CRC.
std::string bitPlace(const tape::Block& b, int bit)
{
    if (bit < 0)
        return {};
    const size_t byte = static_cast<size_t>(bit) / 8;
    std::string out = "bit " + std::to_string(bit % 8) + " of byte " + hexByte(byte);
    const size_t data = b.dataOffset();
    if (byte < syncBytes)
        return out + " (the sync byte)";
    // With an offset of 0 there is no boundary to compare with, so everything after the sync byte
    // is called header.
    if (data == 0 || byte + crcBytes < data)
        return out + " (header)";
    if (byte < data)
        return out + " (header CRC)";
    if (byte < data + b.header.length)
        return out + " (data byte " + hexByte(byte - data) + ")";
    return out + " (data CRC)";
}

std::string whatWentWrong(const tape::Block& b, double takeSeconds)
{
    const float typical = typicalMagnitude(b);
    const bool soft = typical > 0;
    const size_t data = b.dataOffset();
    // Without a data offset the header is taken to run to the last byte read.
    const size_t headerEnd = data > 0 ? data : b.bytes.size();
    const int bit = placeBit(b);
    const std::string where = bit >= 0 ? "; the weakest is " + bitPlace(b, bit) + " at " + tapeTime(bitTime(b, bit), 2)
                                       : std::string();
    switch (b.state) {
    case tape::BlockState::ok: return "The block was read cleanly.";
    case tape::BlockState::repaired:
        return "A CRC failed as read; flipping " + plural(b.correctedBits.size(), "weak bit", "weak bits") +
               " made both CRCs hold.";
    case tape::BlockState::merged:
        return "No take read this block cleanly; the takes&rsquo; copies, combined bit by bit by their soft "
               "values, pass both CRCs.";
    case tape::BlockState::headerCrcError:
        return "Header CRC failed" +
               (soft ? " with " + plural(weakBits(b, syncBytes, headerEnd, typical), "weak bit", "weak bits") +
                           " in the header" + where
                     : std::string()) +
               ": its name, number and length are not to be trusted.";
    case tape::BlockState::dataCrcError: {
        std::string out = "Data CRC failed (read " + hex(b.dataCrc, 4);
        const std::span<const uint8_t> payload = b.data();
        // A CRC over a partial payload would say nothing about the one read from tape, so it is
        // shown only when the full length is there.
        if (payload.size() == b.header.length)
            out += ", the data give " + hex(tape::tapeCrc(payload), 4);
        out += ")";
        if (soft)
            out += " with " +
                   plural(weakBits(b, data, data + b.header.length, typical), "weak bit", "weak bits") +
                   " in the data" + where;
        return out + ".";
    }
    // Leaves the switch for the longer reasoning below, which looks for the cause of the cut.
    case tape::BlockState::cutShort: break;
    }
    std::string out = "Lock lost at " + tapeTime(b.end, 1) + ", after " + plural(b.bytes.size(), "byte", "bytes");
    if (data > 0)
        out += " of " + std::to_string(data + b.header.length + crcBytes);
    // The mean of up to 16 final bits is compared with the block's median to tell a fading tone
    // from a sudden loss.
    const size_t lastBytes = std::min<size_t>(2, b.bytes.size());
    float tail = 0;
    size_t tailCount = 0;
    for (size_t i = (b.bytes.size() - lastBytes) * 8; i < std::min(b.soft.size(), b.bytes.size() * 8); ++i, ++tailCount)
        tail += magnitude(b.soft[i]);
    // Tested first, so a cut at the end of the recording is not put down to the tape. In a 60 s
    // take, an end at 59.75 s or later counts; an unknown length (0) skips the test.
    if (takeSeconds > 0 && b.end >= takeSeconds - endOfRecordingSeconds)
        out += ": the recording ended there";
    else if (soft && tailCount > 0 && tail / static_cast<float>(tailCount) < fadedShare * typical)
        out += ": the tone faded away (a dropout)";
    else if (soft)
        out += ": the start and stop bits no longer framed the bytes (noise or a dropout broke the bit clock)";
    else
        out += ": the signal broke off";
    return out + ".";
}

std::string bytesPicture(const tape::Block& b, int bit)
{
    if (b.bytes.empty())
        return {};
    const int byteCount = static_cast<int>(b.bytes.size());
    const int at = bit >= 0 ? std::min(bit / 8, byteCount - 1) : 0;
    // The window slides inward at either end to keep seven bytes where the block has them. In a
    // block of 100, byte 99 first gives 96 to 99, then first moves back to 93.
    int first = std::max(0, at - bytesAround);
    const int last = std::min(byteCount - 1, first + 2 * bytesAround);
    first = std::max(0, last - 2 * bytesAround);
    const int shown = last - first + 1;

    constexpr double left = 62;
    constexpr double right = 994;
    constexpr double mid = 92;
    constexpr double swing = 38;
    // The 7 is 2 * bytesAround + 1 and must change with it. Shorter blocks keep this cell width
    // and leave the right side empty.
    const double cell = (right - left) / 7;
    const float typical = typicalMagnitude(b);
    // Bars need soft values for every byte shown; otherwise the picture shrinks to the hex row.
    const bool soft = typical > 0 && b.soft.size() >= static_cast<size_t>(last + 1) * 8;
    float strongest = 0;
    if (soft)
        for (int i = first * 8; i < (last + 1) * 8; ++i)
            strongest = std::max(strongest, magnitude(b.soft[static_cast<size_t>(i)]));
    // Avoids dividing by zero in y when the shown bits all read 0.
    if (!(strongest > 0))
        strongest = 1;
    // SVG y grows downward, so positive values rise from the middle line: half the strongest lands
    // at 92 - 19 = 73.
    const auto y = [&](double v) { return mid - std::clamp(v / strongest, -1.0, 1.0) * swing; };

    std::string out = "<svg viewBox=\"0 0 1000 " + std::string(soft ? "150" : "52") +
                      "\" role=\"img\" aria-label=\"the bytes around the place\">";
    for (int k = 0; k < shown; ++k) {
        const int byte = first + k;
        const double x0 = left + cell * k;
        const bool here = bit >= 0 && byte == bit / 8;
        out += "<rect class=\"" + std::string(here ? "bh" : "bx") + "\" x=\"" + number(x0 + 2, 1) +
               "\" y=\"2\" width=\"" + number(cell - 4, 1) + "\" height=\"" + (soft ? "144" : "48") + "\"/>";
        out += "<text class=\"d\" x=\"" + number(x0 + cell / 2, 1) + "\" y=\"20\">" +
               hex(b.bytes[static_cast<size_t>(byte)], 2) + "</text>";
        out += "<text class=\"sl\" x=\"" + number(x0 + cell / 2, 1) + "\" y=\"36\">byte " +
               hexByte(static_cast<size_t>(byte)) + "</text>";
        if (!soft)
            continue;
        const double barStep = (cell - 16) / 8;
        for (int i = 0; i < 8; ++i) {
            const size_t index = static_cast<size_t>(byte * 8 + i);
            const float v = std::isfinite(b.soft[index]) ? b.soft[index] : 0.0f;
            const bool place = static_cast<int>(index) == bit;
            const bool weak = magnitude(v) < weakShare * typical;
            // A rect is placed by its upper edge and can't have negative height, so bars for
            // negative values start at the middle line. The minimum height keeps a zero visible.
            const double top = std::min(y(v), mid);
            const double h = std::max(std::fabs(y(v) - mid), 0.5);
            // Being the place outranks being weak, and weak outranks the sign.
            out += "<rect class=\"" + std::string(place ? "sb" : weak ? "sw" : v >= 0 ? "sp" : "sn") + "\" x=\"" +
                   number(x0 + 8 + barStep * i + barStep * 0.15, 1) + "\" y=\"" + number(top, 1) + "\" width=\"" +
                   number(barStep * 0.7, 1) + "\" height=\"" + number(h, 1) + "\"/>";
        }
        out += "<text class=\"sl\" x=\"" + number(x0 + cell / 2, 1) + "\" y=\"142\">bits 0&ndash;7</text>";
    }
    if (soft) {
        // The scale: the strongest soft value shown, and the line below which a bit is weak.
        const double weakLine = static_cast<double>(weakShare * typical);
        out += "<path class=\"ax\" d=\"M" + number(left - 4, 0) + " " + number(mid - swing, 0) + "V" +
               number(mid + swing, 0) + "M" + number(left - 8, 0) + " " + number(mid, 0) + "H" + number(right, 0) + "\"/>";
        // Drawn on both sides of zero, since weakness ignores the sign; y clamps them to the
        // scale's ends when every shown bit is weaker.
        out += "<path class=\"g\" d=\"M" + number(left, 0) + " " + number(y(weakLine), 1) + "H" + number(right, 0) + "M" +
               number(left, 0) + " " + number(y(-weakLine), 1) + "H" + number(right, 0) + "\"/>";
        out += "<text class=\"t e\" x=\"" + number(left - 8, 0) + "\" y=\"" + number(mid - swing + 4, 0) + "\">+" +
               shortNumber(strongest) + "</text>";
        out += "<text class=\"t e\" x=\"" + number(left - 8, 0) + "\" y=\"" + number(mid + 4, 0) + "\">0</text>";
        out += "<text class=\"t e\" x=\"" + number(left - 8, 0) + "\" y=\"" + number(mid + swing + 4, 0) + "\">&minus;" +
               shortNumber(strongest) + "</text>";
        // The dashed line's name beside it, or under the scale's top where it would touch the 0.
        const double weakY = mid - y(weakLine) >= 10 ? y(weakLine) - 1 : mid - swing + 16;
        out += "<text class=\"t e\" x=\"" + number(left - 8, 0) + "\" y=\"" + number(weakY, 1) + "\">weak</text>";
    }
    out += "</svg>";
    return out;
}

} // namespace velmorin::htmlreport
