// UEF tape images: "UEF File!", a version, then chunks of a 16-bit id and a 32-bit length. The
// tape chunks (bytes, carrier tone, gaps) are rendered as the signal a cassette would give.
#include "convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tapegen {

namespace {

constexpr char magic[] = "UEF File!";  // with its terminating zero: 10 bytes
constexpr size_t magicSize = sizeof magic;
constexpr double baseFrequency = 1200;  // the '0' tone; gaps count in halves of its cycle
constexpr double longestGap = 600;      // seconds; a damaged gap length goes no further

uint32_t little(const uint8_t* at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

class UefRenderer {
public:
    explicit UefRenderer(const SignalSettings& settings) : writer(settings) {}

    // One framed packet: start bit, data bits least significant first, optional parity, stop bits.
    void packet(uint8_t value, int dataBits = 8, char parity = 'N', int stopBits = 1)
    {
        bit(0);
        int ones = 0;
        for (int i = 0; i < dataBits; ++i) {
            const int b = (value >> i) & 1;
            ones += b;
            bit(b);
        }
        if (parity == 'E' || parity == 'O')
            bit(parity == 'E' ? ones & 1 : !(ones & 1));
        for (int i = 0; i < stopBits; ++i)
            bit(1);
    }

    void bit(int value)
    {
        // At 1200 baud a bit is one '0' cycle or two '1' cycles; at 300 baud four times as many.
        const int repeat = baud == 300 ? 4 : 1;
        if (value)
            writer.highCycles(2 * repeat);
        else
            writer.lowCycles(repeat);
        guard();
    }

    void cycle(int value, bool half = false)
    {
        if (half)
            writer.halfCycle(value != 0);
        else if (value)
            writer.highCycles(1);
        else
            writer.lowCycles(1);
        guard();
    }

    void carrier(uint32_t cycles)
    {
        for (uint32_t i = 0; i < cycles; ++i)
            cycle(1);
    }

    void gap(double seconds)
    {
        if (!(seconds > 0))  // also NaN
            return;
        writer.silence(std::min(seconds, longestGap));
        guard();
    }

    int baud = 1200;
    double base = baseFrequency;
    SignalWriter writer;

private:
    void guard() const
    {
        if (writer.samples().size() > maxConvertedSamples)
            throw ConvertError("UEF image renders to more than " + std::to_string(maxConvertedSamples) + " samples");
    }
};

// Renders one chunk; false when the chunk carries no signal we render.
bool renderChunk(UefRenderer& tape, uint16_t id, const uint8_t* body, size_t size)
{
    switch (id) {
    case 0x0100:  // tape bytes, each framed with a start and a stop bit
        for (size_t i = 0; i < size; ++i)
            tape.packet(body[i]);
        return true;
    case 0x0102: {  // raw bits, least significant first; the first byte counts unused bits at the end
        if (size < 1)
            return false;
        const uint64_t total = uint64_t(size - 1) * 8;
        const uint64_t count = total - std::min<uint64_t>(body[0], total);
        for (uint64_t i = 0; i < count; ++i)
            tape.bit((body[1 + i / 8] >> (i % 8)) & 1);
        return true;
    }
    case 0x0104: {  // packets of a stated shape: data bits, parity letter, stop bits
        if (size < 3)
            return false;
        const int dataBits = std::clamp<int>(body[0], 1, 8);
        const char parity = static_cast<char>(body[1]);
        const int stopBits = std::abs(static_cast<int8_t>(body[2]));  // negative: an extra short wave, not rendered
        for (size_t i = 3; i < size; ++i)
            tape.packet(body[i], dataBits, parity, stopBits);
        return true;
    }
    case 0x0110:  // carrier tone, in cycles of the high tone
        if (size < 2)
            return false;
        tape.carrier(little(body, 2));
        return true;
    case 0x0111:  // carrier tone, a dummy byte 0xAA, carrier tone
        if (size < 4)
            return false;
        tape.carrier(little(body, 2));
        tape.packet(0xAA);
        tape.carrier(little(body + 2, 2));
        return true;
    case 0x0112:  // gap, in halves of a '0' cycle
        if (size < 2)
            return false;
        tape.gap(little(body, 2) / (2 * tape.base));
        return true;
    case 0x0114: {  // security cycles: a count, the first and last cycle's marks ('P' a single
                    // pulse, 'W' a whole wave), then one bit a cycle, high tone = 1
        if (size < 5)
            return false;
        const uint64_t count = std::min<uint64_t>(little(body, 3), uint64_t(size - 5) * 8);
        for (uint64_t i = 0; i < count; ++i) {
            const bool half = (i == 0 && body[3] == 'P') || (i + 1 == count && body[4] == 'P');
            tape.cycle((body[5 + i / 8] >> (7 - i % 8)) & 1, half);
        }
        return true;
    }
    case 0x0113: {  // base frequency, as a 32-bit float: the low tone, the high tone twice it
        if (size < 4)
            return false;
        const uint32_t bits = little(body, 4);
        float hz;
        std::memcpy(&hz, &bits, sizeof hz);
        if (!(hz >= 100 && hz <= 10000))
            return false;
        tape.base = hz;
        tape.writer.base(hz);
        return true;
    }
    case 0x0116: {  // gap in seconds, as a 32-bit float
        if (size < 4)
            return false;
        const uint32_t bits = little(body, 4);
        float seconds;
        std::memcpy(&seconds, &bits, sizeof seconds);
        tape.gap(seconds);
        return true;
    }
    case 0x0117: {  // bit rate of the tape bytes that follow
        if (size < 2)
            return false;
        const uint32_t baud = little(body, 2);
        if (baud != 300 && baud != 1200)
            return false;
        tape.baud = static_cast<int>(baud);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

std::vector<uint8_t> uefToSamples(const std::vector<uint8_t>& file, const SignalSettings& settings, UefInfo& info)
{
    info = {};
    std::vector<uint8_t> inflated;
    const std::vector<uint8_t>* image = &file;
    if (file.size() >= 2 && file[0] == 0x1F && file[1] == 0x8B) {
        info.compressed = true;
        // A tape byte renders to hundreds of samples, so this bound is generous.
        inflated = inflateAll(file.data(), file.size(), maxConvertedSamples / 16);
        image = &inflated;
    }
    const std::vector<uint8_t>& bytes = *image;
    if (bytes.size() < magicSize + 2 || std::memcmp(bytes.data(), magic, magicSize) != 0)
        throw ConvertError("not a UEF image");
    info.minorVersion = bytes[magicSize];
    info.majorVersion = bytes[magicSize + 1];

    UefRenderer tape(settings);
    size_t at = magicSize + 2;
    while (at < bytes.size()) {
        if (bytes.size() - at < 6) {
            info.truncated = true;
            break;
        }
        const uint16_t id = static_cast<uint16_t>(little(&bytes[at], 2));
        const uint32_t size = little(&bytes[at + 2], 4);
        at += 6;
        if (bytes.size() - at < size) {
            info.truncated = true;
            break;
        }
        if (renderChunk(tape, id, &bytes[at], size))
            ++info.rendered[id];
        else
            ++info.skipped[id];
        at += size;
    }
    return tape.writer.take();
}

} // namespace tapegen
