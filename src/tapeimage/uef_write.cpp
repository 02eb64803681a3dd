// Writing a UEF image from a timeline: each stretch as the chunk that stands for it.
#include "tapeimage/uef.h"
#include "tapeimage/write_file.h"
#include "tapeimage/zlib_stream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmorin::tapeimage {

namespace {

constexpr uint32_t maxCycles = 65535;         // in one carrier chunk
constexpr uint32_t maxSecurityCycles = 0xFFFFFF;  // in one 0x0114 chunk (a 24-bit count)
constexpr uint32_t maxGapUnits = 65535;       // in one integer gap chunk

void putLittle(std::vector<uint8_t>& out, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void chunk(std::vector<uint8_t>& out, uint16_t id, std::span<const uint8_t> body)
{
    putLittle(out, id, 2);
    putLittle(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
}

void littleChunk(std::vector<uint8_t>& out, uint16_t id, uint32_t value, int count)
{
    std::vector<uint8_t> body;
    putLittle(body, value, count);
    chunk(out, id, body);
}

uint32_t floatBits(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Carrier in chunks of at most maxCycles.
void carrier(std::vector<uint8_t>& out, uint64_t cycles)
{
    while (cycles > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(cycles, maxCycles));
        littleChunk(out, 0x0110, piece, 2);
        cycles -= piece;
    }
}

void tone(std::vector<uint8_t>& out, const tape::Stretch& s)
{
    if (s.dummyAt < 0) {
        carrier(out, s.count);
        return;
    }
    uint64_t before = static_cast<uint64_t>(s.dummyAt);
    uint64_t after = s.count - before;
    if (before > maxCycles) {
        carrier(out, before - maxCycles);
        before = maxCycles;
    }
    const uint32_t now = static_cast<uint32_t>(std::min<uint64_t>(after, maxCycles));
    std::vector<uint8_t> body;
    putLittle(body, static_cast<uint32_t>(before), 2);
    putLittle(body, now, 2);
    chunk(out, 0x0111, body);
    carrier(out, after - now);
}

void silence(std::vector<uint8_t>& out, const tape::Stretch& s)
{
    if (!(s.seconds > 0))
        return;
    // A whole number of half cycles of the base frequency, as 0x0112 counts: kept so.
    const double units = s.seconds * 2.0 * s.base;
    const double whole = std::round(units);
    if (whole >= 1 && whole <= maxGapUnits && std::abs(units - whole) < 1e-6 * units) {
        littleChunk(out, 0x0112, static_cast<uint32_t>(whole), 2);
        return;
    }
    littleChunk(out, 0x0116, floatBits(static_cast<float>(s.seconds)), 4);
}

// Cycles as 0x0114 chunks: one bit a cycle, most significant first, the first and last
// cycle's marks on the first and last chunk.
void securityCycles(std::vector<uint8_t>& out, const std::vector<uint8_t>& cycles, bool firstHalf, bool lastHalf)
{
    size_t at = 0;
    do {
        const size_t piece = std::min<size_t>(cycles.size() - at, maxSecurityCycles);
        std::vector<uint8_t> body;
        putLittle(body, static_cast<uint32_t>(piece), 3);
        body.push_back(at == 0 && firstHalf ? 'P' : 'W');
        body.push_back(at + piece == cycles.size() && lastHalf ? 'P' : 'W');
        body.resize(5 + (piece + 7) / 8, 0);
        for (size_t i = 0; i < piece; ++i)
            if (cycles[at + i])
                body[5 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        chunk(out, 0x0114, body);
        at += piece;
    } while (at < cycles.size());
}

// Data bits from..to as the cycles that carry them: a '1' two high-tone cycles per
// base-frequency cycle of its bit, a '0' one low-tone cycle.
std::vector<uint8_t> bitCycles(const tape::Timeline& t, const tape::Stretch& s, uint64_t from, uint64_t to)
{
    const size_t low = static_cast<size_t>(std::max(1.0, std::round(static_cast<double>(s.base) / s.baud)));
    std::vector<uint8_t> cycles;
    cycles.reserve((to - from) * low);
    for (uint64_t i = from; i < to; ++i) {
        const int bit = t.bit(s, i);
        cycles.insert(cycles.end(), bit ? 2 * low : low, static_cast<uint8_t>(bit));
    }
    return cycles;
}

void bytesChunk(std::vector<uint8_t>& out, const tape::Framing& framing, const std::vector<uint8_t>& bytes)
{
    if (framing.standard()) {
        chunk(out, 0x0100, bytes);
        return;
    }
    const char letter = framing.parity == tape::Parity::even ? 'E' : framing.parity == tape::Parity::odd ? 'O' : 'N';
    std::vector<uint8_t> body = {framing.dataBits, static_cast<uint8_t>(letter),
                                 static_cast<uint8_t>(framing.extraWave ? -framing.stopBits : framing.stopBits)};
    body.insert(body.end(), bytes.begin(), bytes.end());
    chunk(out, 0x0104, body);
}

// Framed data: each run of bytes that frame in the stretch's framing as bytes, each run that
// does not (and bits after the last whole byte) as the cycles of their bits, so that every
// bit stays as it was.
void data(std::vector<uint8_t>& out, const tape::Timeline& t, const tape::Stretch& s)
{
    if (s.count == 0)
        return;
    if (!s.framed) {
        securityCycles(out, bitCycles(t, s, 0, s.count), false, false);
        return;
    }
    const uint64_t per = static_cast<uint64_t>(s.framing.bitsPerByte());
    const size_t n = t.byteCount(s);
    for (size_t i = 0; i < n;) {
        const bool good = t.frames(s, i, s.framing.parity);
        size_t j = i;
        std::vector<uint8_t> bytes;
        for (; j < n && t.frames(s, j, s.framing.parity) == good; ++j)
            if (good)
                bytes.push_back(t.byte(s, j));
        if (good)
            bytesChunk(out, s.framing, bytes);
        else
            securityCycles(out, bitCycles(t, s, i * per, j * per), false, false);
        i = j;
    }
    if (n * per < s.count)
        securityCycles(out, bitCycles(t, s, n * per, s.count), false, false);
}

// About the image's length, where the framed stretches' bytes frame: room taken once, so that
// an image of hours is not copied again and again as it grows (never more than a UEF is read).
size_t expectedLength(const tape::Timeline& timeline)
{
    constexpr double chunkRoom = 32;  // a chunk's header, and a change of baud, base or phase before it
    double length = 2 * chunkRoom;
    for (const tape::Stretch& s : timeline.stretches()) {
        const auto count = static_cast<double>(s.count);
        length += chunkRoom;
        if (s.kind == tape::StretchKind::tone) {
            length += chunkRoom * std::floor(count / maxCycles);
        } else if (s.kind == tape::StretchKind::cycles) {
            length += count / 8 + 1;
        } else if (s.kind == tape::StretchKind::data && s.framed) {
            length += count / s.framing.bitsPerByte();
        } else if (s.kind == tape::StretchKind::data) {
            // Bits as they came go as their cycles, a cycle a bit: a '1' two cycles a low-tone cycle's time.
            const double low = std::max(1.0, std::round(static_cast<double>(s.base) / std::max<int>(s.baud, 1)));
            length += count * 2 * low / 8 + 1;
        }
    }
    return static_cast<size_t>(std::min(length, static_cast<double>(maxUefBytes)));
}

} // namespace

tape::Timeline blocksTimeline(const std::vector<tape::Block>& blocks, const UefWriteOptions& options)
{
    tape::FromBlocksOptions from;
    from.firstLeadSeconds = options.firstLeadSeconds;
    from.leadSeconds = options.leadSeconds;
    return tape::timelineFromBlocks(blocks, from);
}

std::vector<uint8_t> uefBytes(const tape::Timeline& timeline, const UefWriteOptions& options, std::string& error)
{
    error.clear();
    const std::string magic = "UEF File!";
    std::vector<uint8_t> out;
    out.reserve(expectedLength(timeline));
    out.assign(magic.begin(), magic.end());
    out.push_back(0);
    out.push_back(10);  // minor version
    out.push_back(0);   // major version
    std::string origin = "velmorin-rescue " + options.version;
    std::vector<uint8_t> originBody(origin.begin(), origin.end());
    originBody.push_back(0);
    chunk(out, 0x0000, originBody);

    int baud = 1200;
    float base = 1200;
    for (const tape::Stretch& s : timeline.stretches()) {
        if (s.phase >= 0)
            littleChunk(out, 0x0115, static_cast<uint32_t>(s.phase), 2);
        if (s.base != base) {
            littleChunk(out, 0x0113, floatBits(s.base), 4);
            base = s.base;
        }
        if (s.baud != baud) {
            littleChunk(out, 0x0117, s.baud, 2);
            baud = s.baud;
        }
        switch (s.kind) {
        case tape::StretchKind::tone:
            tone(out, s);
            break;
        case tape::StretchKind::silence:
            silence(out, s);
            break;
        case tape::StretchKind::data:
            data(out, timeline, s);
            break;
        case tape::StretchKind::cycles: {
            std::vector<uint8_t> cycles(s.count);
            for (uint64_t i = 0; i < s.count; ++i)
                cycles[i] = static_cast<uint8_t>(timeline.bit(s, i));
            if (!cycles.empty())
                securityCycles(out, cycles, s.firstHalf, s.lastHalf);
            break;
        }
        }
    }
    if (!options.gzip)
        return out;
    std::vector<uint8_t> packed = gzipBytes(out, error);
    return error.empty() ? packed : std::vector<uint8_t>{};
}

std::vector<uint8_t> uefBytes(const std::vector<tape::Block>& blocks, const UefWriteOptions& options,
                              std::string& error)
{
    return uefBytes(blocksTimeline(blocks, options), options, error);
}

std::string writeUefFile(const std::string& path, const std::vector<tape::Block>& blocks,
                         const UefWriteOptions& options)
{
    return writeUefFile(path, blocksTimeline(blocks, options), options);
}

std::string writeUefFile(const std::string& path, const tape::Timeline& timeline, const UefWriteOptions& options)
{
    std::string error;
    const std::vector<uint8_t> bytes = uefBytes(timeline, options, error);
    if (!error.empty())
        return path + ": " + error;
    return writeWholeFile(path, bytes);
}

} // namespace velmorin::tapeimage
