// Writing a timeline as a CSW recording: every stretch as the square wave a tape of it
// gives, each half cycle one pulse, at the rate asked for.
#include "tapeimage/csw.h"
#include "tapeimage/zlib_stream.h"
#include "tapeimage/write_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmorin::tapeimage {

namespace {

constexpr char magic[] = "Compressed Square Wave";
constexpr size_t headerSize = 0x34;
constexpr size_t encoderSize = 16;
constexpr size_t pieceSize = 65536;   // run-length bytes compressed at a time
constexpr uint32_t longestPulse = 0xFFFFFFFF;

void putLittle(std::vector<uint8_t>& out, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Pulses from lengths in seconds, each ending on the sample nearest its exact end, so that
// rounding never adds up over hours; run-length coded and compressed as they come.
class Pulses {
public:
    Pulses(double rate, ZlibWriter& zlib) : rate(rate), zlib(zlib) {}

    void pulse(double seconds)
    {
        exact += seconds * rate;
        const double end = std::round(exact);
        // At least one sample: a pulse of none cannot be written, and the level must flip.
        uint64_t length = static_cast<uint64_t>(std::max(1.0, end - written));
        written += static_cast<double>(length);
        while (length > longestPulse) {
            // Longer than a pulse can say (silence): two pulses with a flip between.
            code(longestPulse);
            length -= longestPulse;
        }
        code(static_cast<uint32_t>(length));
    }

    // A cycle: two pulses at the tone's half period.
    void cycle(bool high, float base, bool half = false)
    {
        const double halfPeriod = tape::cycleSeconds(high, base) / 2;
        pulse(halfPeriod);
        if (!half)
            pulse(halfPeriod);
    }

    // A data bit: a '0' one low-tone cycle per base-frequency cycle of the bit, a '1' two
    // high-tone cycles.
    void bit(int value, int baud, float base)
    {
        const int cycles = std::max(1, static_cast<int>(std::lround(static_cast<double>(base) / baud)));
        for (int i = 0; i < (value ? 2 * cycles : cycles); ++i)
            cycle(value != 0, base);
    }

    bool flush(bool last)
    {
        const bool ok = zlib.add(buffer);
        buffer.clear();
        return ok && (!last || zlib.finish());
    }

    uint64_t count = 0;

private:
    void code(uint32_t length)
    {
        if (length < 256) {
            buffer.push_back(static_cast<uint8_t>(length));
        } else {
            buffer.push_back(0);
            putLittle(buffer, length, 4);
        }
        ++count;
        if (buffer.size() >= pieceSize)
            flush(false);
    }

    double rate;
    ZlibWriter& zlib;
    double exact = 0;
    double written = 0;
    std::vector<uint8_t> buffer;
};

void byte8N1(Pulses& out, uint8_t value, int baud, float base)
{
    out.bit(0, baud, base);
    for (int i = 0; i < 8; ++i)
        out.bit(value >> i & 1, baud, base);
    out.bit(1, baud, base);
}

void stretch(Pulses& out, const tape::Timeline& t, const tape::Stretch& s)
{
    switch (s.kind) {
    case tape::StretchKind::tone:
        for (uint64_t i = 0; i < s.count; ++i) {
            if (s.dummyAt >= 0 && i == static_cast<uint64_t>(s.dummyAt))
                byte8N1(out, 0xAA, s.baud, s.base);
            out.cycle(true, s.base);
        }
        if (s.dummyAt >= 0 && static_cast<uint64_t>(s.dummyAt) >= s.count)
            byte8N1(out, 0xAA, s.baud, s.base);
        return;
    case tape::StretchKind::silence:
        if (s.seconds > 0)
            out.pulse(s.seconds);
        return;
    case tape::StretchKind::data: {
        const uint64_t per = s.framed ? static_cast<uint64_t>(s.framing.bitsPerByte()) : 0;
        for (uint64_t i = 0; i < s.count; ++i) {
            out.bit(t.bit(s, i), s.baud, s.base);
            if (per > 0 && s.framing.extraWave && (i + 1) % per == 0)
                out.cycle(true, s.base);
        }
        return;
    }
    case tape::StretchKind::cycles:
        for (uint64_t i = 0; i < s.count; ++i) {
            const bool half = (i == 0 && s.firstHalf) || (i + 1 == s.count && s.lastHalf);
            out.cycle(t.bit(s, i) != 0, s.base, half);
        }
        return;
    }
}

} // namespace

std::vector<uint8_t> cswBytes(const tape::Timeline& timeline, uint32_t rate, const std::string& encoder,
                              std::string& error)
{
    error.clear();
    ZlibWriter zlib;
    Pulses pulses(rate, zlib);
    for (const tape::Stretch& s : timeline.stretches())
        stretch(pulses, timeline, s);
    if (!pulses.flush(true)) {
        error = zlib.error();
        return {};
    }
    std::vector<uint8_t> out(magic, magic + sizeof magic - 1);
    out.push_back(0x1A);
    out.push_back(2);  // major version
    out.push_back(0);  // minor version
    putLittle(out, rate, 4);
    putLittle(out, static_cast<uint32_t>(std::min<uint64_t>(pulses.count, 0xFFFFFFFF)), 4);
    out.push_back(2);  // Z-RLE
    out.push_back(0);  // flags: the first pulse is low
    out.push_back(0);  // no header extension
    std::string name = encoder.substr(0, encoderSize - 1);
    name.resize(encoderSize, '\0');
    out.insert(out.end(), name.begin(), name.end());
    out.resize(headerSize, 0);
    out.insert(out.end(), zlib.bytes().begin(), zlib.bytes().end());
    return out;
}

std::string writeCswFile(const std::string& path, const tape::Timeline& timeline, uint32_t rate,
                         const std::string& encoder)
{
    std::string error;
    const std::vector<uint8_t> bytes = cswBytes(timeline, rate, encoder, error);
    if (!error.empty())
        return path + ": " + error;
    return writeWholeFile(path, bytes);
}

} // namespace velmorin::tapeimage
