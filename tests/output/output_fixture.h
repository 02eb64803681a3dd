// Shared by the output tests: a scratch working directory, blocks built by hand, captured
// console output, and a reader of DFS catalogues written independently of the writer.
#pragma once

#include "blocks/tape_block.h"
#include "support/run_program.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace outputtest {

// Host files, __CATALOG__ and images are plain names: every test runs inside its own folder.
class InScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    std::string read(const std::string& name) const { return readFile(dir / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

    ScratchDir dir;
    std::filesystem::path previous;
};

// Names the rows of a table of cases by their title.
struct ByTitle {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.title;
    }
};

inline TapeBlock makeBlock(const std::string& name, uint16_t number, uint8_t flag, std::vector<uint8_t> data,
                           uint32_t load = 0x1900, uint32_t exec = 0x8023)
{
    TapeBlock block;
    block.ok = true;
    std::memcpy(block.name, name.data(), std::min<size_t>(name.size(), 10));
    block.load = load;
    block.exec = exec;
    block.blockNumber = number;
    block.length = static_cast<uint16_t>(data.size());
    block.flag = flag;
    block.data = std::move(data);
    return block;
}

inline std::vector<uint8_t> pattern(size_t count, uint8_t seed = 1)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

inline std::string asText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Standard output and standard error of the calls made between construction and take().
class Console {
public:
    Console()
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    ~Console()
    {
        if (!taken)
            take();
    }
    void take()
    {
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        taken = true;
    }
    std::string out;
    std::string err;

private:
    bool taken = false;
};

// One catalogue entry as Acorn DFS reads it.
struct DfsEntry {
    std::string name;     // directory, '.', name without its padding: $.HELLO
    bool locked = false;
    uint32_t load = 0;    // 18 bits
    uint32_t exec = 0;    // 18 bits
    uint32_t length = 0;  // 18 bits
    uint32_t start = 0;   // 10 bits
};

struct DfsDisc {
    std::vector<DfsEntry> entries; // from entry 0 on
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
    for (int i = 0; i < count; ++i) {
        const size_t n = 8 + 8 * i;
        const size_t a = 0x108 + 8 * i;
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

inline std::vector<std::string> namesOf(const DfsDisc& disc)
{
    std::vector<std::string> names;
    for (const DfsEntry& entry : disc.entries)
        names.push_back(entry.name);
    return names;
}

} // namespace outputtest
