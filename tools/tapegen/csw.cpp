// CSW recordings: a header, then the length of every half-wave ("pulse") in samples, one byte
// each, or a 0 byte followed by a 32-bit length for long ones; version 2 may deflate them.
#include "convert.h"

#include <cstring>

namespace tapegen {

namespace {

constexpr char signature[] = "Compressed Square Wave\x1A";
constexpr size_t signatureSize = sizeof signature - 1;  // 22 letters and the 0x1A

uint32_t little(const uint8_t* at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// Where the pulse data starts and how it is packed, from the header of either version.
size_t readHeader(const std::vector<uint8_t>& file, CswInfo& info)
{
    if (file.size() < signatureSize + 2 || std::memcmp(file.data(), signature, signatureSize) != 0)
        throw ConvertError("not a CSW file");
    info.majorVersion = file[0x17];
    info.minorVersion = file[0x18];
    if (info.majorVersion == 1) {
        if (file.size() < 0x20)
            throw ConvertError("CSW header ends early");
        info.sampleRate = little(&file[0x19], 2);
        info.compression = file[0x1B];
        info.initialHigh = file[0x1C] & 1;
        if (info.compression != 1)
            throw ConvertError("CSW version 1 with unknown compression " + std::to_string(info.compression));
        return 0x20;
    }
    if (info.majorVersion == 2) {
        if (file.size() < 0x34)
            throw ConvertError("CSW header ends early");
        info.sampleRate = little(&file[0x19], 4);
        info.headerPulses = little(&file[0x1D], 4);
        info.compression = file[0x21];
        info.initialHigh = file[0x22] & 1;
        const size_t extension = file[0x23];
        const char* description = reinterpret_cast<const char*>(&file[0x24]);
        info.encoder.assign(description, strnlen(description, 16));
        if (info.compression != 1 && info.compression != 2)
            throw ConvertError("CSW with unknown compression " + std::to_string(info.compression));
        if (file.size() < 0x34 + extension)
            throw ConvertError("CSW header extension ends early");
        return 0x34 + extension;
    }
    throw ConvertError("CSW version " + std::to_string(info.majorVersion) + " is not supported");
}

} // namespace

std::vector<uint8_t> cswToSamples(const std::vector<uint8_t>& file, CswInfo& info, const CswLevels& levels)
{
    info = {};
    const size_t start = readHeader(file, info);
    if (info.sampleRate == 0)
        throw ConvertError("CSW sample rate is 0");

    std::vector<uint8_t> inflated;
    const uint8_t* pulses = file.data() + start;
    size_t size = file.size() - start;
    if (info.compression == 2) {
        // Five bytes at most per pulse: bound the inflated size by what the samples may grow to.
        inflated = inflateAll(pulses, size, 5 * maxConvertedSamples);
        pulses = inflated.data();
        size = inflated.size();
    }

    std::vector<uint8_t> samples;
    bool high = info.initialHigh;
    for (size_t at = 0; at < size;) {
        uint64_t length = pulses[at++];
        if (length == 0) {
            if (size - at < 4)
                throw ConvertError("CSW pulse data ends inside a long pulse");
            length = little(pulses + at, 4);
            at += 4;
        }
        if (samples.size() + length > maxConvertedSamples)
            throw ConvertError("CSW recording is longer than " + std::to_string(maxConvertedSamples) + " samples");
        samples.insert(samples.end(), static_cast<size_t>(length), high ? levels.high : levels.low);
        high = !high;
        ++info.pulses;
    }
    return samples;
}

} // namespace tapegen
