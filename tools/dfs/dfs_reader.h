// Reads an Acorn DFS catalogue back, as a disc filing system would: for the tests and for
// the dfscat tool, independent of the program's own image writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dfs {

struct DfsEntry {
    std::string name;     // directory, '.', name without its padding: $.HELLO
    bool locked = false;
    uint32_t load = 0;    // 18 bits
    uint32_t exec = 0;    // 18 bits
    uint32_t length = 0;  // 18 bits
    uint32_t start = 0;   // 10 bits
};

struct DfsDisc {
    std::vector<DfsEntry> entries; // from entry 0 on: the newest file first
    uint32_t sectors = 0;
    int bootOption = 0;
    std::string image;             // the whole image file
};

inline uint8_t byteAt(const std::string& image, size_t offset)
{
    return offset < image.size() ? static_cast<uint8_t>(image[offset]) : 0;
}

inline DfsDisc readDisc(const std::string& image)
{
    DfsDisc disc;
    disc.image = image;
    disc.sectors = (byteAt(image, 0x106) & 3u) << 8 | byteAt(image, 0x107);
    disc.bootOption = (byteAt(image, 0x106) >> 4) & 3;
    const int count = byteAt(image, 0x105) / 8;
    for (int i = 0; i < count && i < 31; ++i) {
        const size_t n = 8 + 8 * static_cast<size_t>(i);
        const size_t a = 0x108 + 8 * static_cast<size_t>(i);
        DfsEntry entry;
        std::string name;
        for (size_t j = 0; j < 7; ++j)
            name += static_cast<char>(byteAt(image, n + j) & 0x7F);
        name.erase(name.find_last_not_of(' ') + 1);
        entry.name = std::string(1, static_cast<char>(byteAt(image, n + 7) & 0x7F)) + '.' + name;
        entry.locked = (byteAt(image, n + 7) & 0x80) != 0;
        const uint8_t high = byteAt(image, a + 6);
        entry.load = uint32_t((high >> 2) & 3) << 16 | uint32_t(byteAt(image, a + 1)) << 8 | byteAt(image, a);
        entry.exec = uint32_t((high >> 6) & 3) << 16 | uint32_t(byteAt(image, a + 3)) << 8 | byteAt(image, a + 2);
        entry.length = uint32_t((high >> 4) & 3) << 16 | uint32_t(byteAt(image, a + 5)) << 8 | byteAt(image, a + 4);
        entry.start = uint32_t(high & 3) << 8 | byteAt(image, a + 7);
        disc.entries.push_back(entry);
    }
    return disc;
}

// The bytes of an entry's file as they lie on the disc.
inline std::string fileOnDisc(const DfsDisc& disc, const DfsEntry& entry)
{
    const size_t offset = size_t{entry.start} * 256;
    if (offset >= disc.image.size())
        return {};
    return disc.image.substr(offset, entry.length);
}

} // namespace dfs
