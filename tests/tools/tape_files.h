// Small CSW and UEF files built byte by byte for the converter tests. The compressed forms use
// stored deflate blocks with their own checksums, so they do not lean on the zlib under test.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tapefiles {

inline void putLittle(std::vector<uint8_t>& out, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void putBig(std::vector<uint8_t>& out, uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Deflate's stored blocks: no compression, at most 65,535 bytes each.
inline void putStoredBlocks(std::vector<uint8_t>& out, const std::vector<uint8_t>& data)
{
    size_t at = 0;
    do {
        const size_t piece = std::min<size_t>(data.size() - at, 65535);
        out.push_back(at + piece == data.size() ? 1 : 0);
        putLittle(out, static_cast<uint32_t>(piece), 2);
        putLittle(out, static_cast<uint32_t>(~piece & 0xFFFF), 2);
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                   data.begin() + static_cast<std::ptrdiff_t>(at + piece));
        at += piece;
    } while (at < data.size());
}

inline std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out = {0x78, 0x01};
    putStoredBlocks(out, data);
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    putBig(out, b << 16 | a, 4);
    return out;
}

inline std::vector<uint8_t> gzipStored(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF};
    putStoredBlocks(out, data);
    uint32_t crc = 0xFFFFFFFF;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    putLittle(out, ~crc, 4);
    putLittle(out, static_cast<uint32_t>(data.size()), 4);
    return out;
}

// Pulse lengths as CSW stores them: one byte, or 0 and four bytes for the long ones.
inline std::vector<uint8_t> cswPulses(const std::vector<uint32_t>& lengths)
{
    std::vector<uint8_t> out;
    for (uint32_t length : lengths) {
        if (length > 0 && length < 256) {
            out.push_back(static_cast<uint8_t>(length));
        } else {
            out.push_back(0);
            putLittle(out, length, 4);
        }
    }
    return out;
}

inline std::vector<uint8_t> cswSignature(int major, int minor)
{
    const std::string text = "Compressed Square Wave\x1A";
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(static_cast<uint8_t>(major));
    out.push_back(static_cast<uint8_t>(minor));
    return out;
}

// Version 2; compression 1 stores the pulses as they are, 2 deflates them.
inline std::vector<uint8_t> cswVersion2(uint32_t rate, const std::vector<uint32_t>& lengths, int compression,
                                        bool initialHigh, const std::vector<uint8_t>& extension = {})
{
    std::vector<uint8_t> out = cswSignature(2, 0);
    putLittle(out, rate, 4);
    putLittle(out, static_cast<uint32_t>(lengths.size()), 4);
    out.push_back(static_cast<uint8_t>(compression));
    out.push_back(initialHigh ? 1 : 0);
    out.push_back(static_cast<uint8_t>(extension.size()));
    const std::string encoder = "tests";
    out.insert(out.end(), encoder.begin(), encoder.end());
    out.resize(0x34, 0);
    out.insert(out.end(), extension.begin(), extension.end());
    const std::vector<uint8_t> pulses = cswPulses(lengths);
    if (compression == 2) {
        const std::vector<uint8_t> body = zlibStored(pulses);
        out.insert(out.end(), body.begin(), body.end());
    } else {
        out.insert(out.end(), pulses.begin(), pulses.end());
    }
    return out;
}

inline std::vector<uint8_t> cswVersion1(uint16_t rate, const std::vector<uint32_t>& lengths, bool initialHigh)
{
    std::vector<uint8_t> out = cswSignature(1, 1);
    putLittle(out, rate, 2);
    out.push_back(1);  // plain run lengths
    out.push_back(initialHigh ? 1 : 0);
    out.resize(0x20, 0);
    const std::vector<uint8_t> pulses = cswPulses(lengths);
    out.insert(out.end(), pulses.begin(), pulses.end());
    return out;
}

struct UefChunk {
    uint16_t id;
    std::vector<uint8_t> body;
};

inline std::vector<uint8_t> uefImage(const std::vector<UefChunk>& chunks)
{
    const std::string magic = "UEF File!";
    std::vector<uint8_t> out(magic.begin(), magic.end());
    out.push_back(0);
    out.push_back(10);  // minor version
    out.push_back(0);   // major version
    for (const UefChunk& chunk : chunks) {
        putLittle(out, chunk.id, 2);
        putLittle(out, static_cast<uint32_t>(chunk.body.size()), 4);
        out.insert(out.end(), chunk.body.begin(), chunk.body.end());
    }
    return out;
}

inline std::vector<uint8_t> little16(uint32_t value)
{
    std::vector<uint8_t> out;
    putLittle(out, value, 2);
    return out;
}

} // namespace tapefiles
