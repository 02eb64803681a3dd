// The tape format's CRC-16 (XMODEM: polynomial 0x1021, initial 0, no reflection).
#include "blocks/block_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace velmorin;

namespace {

TEST(Crc16, KnownValues)
{
    struct Row {
        std::string bytes;
        int32_t count;
        uint16_t crc;
    };
    // 0, 1, ... 255, 0, 1, ... for count bytes.
    const auto counting = [](size_t count) {
        std::string s;
        for (size_t i = 0; i < count; ++i)
            s += static_cast<char>(i & 0xFF);
        return s;
    };
    const std::string allValues = counting(256);
    const Row rows[] = {
        {"123456789", 9, 0x31C3},
        {"abc", 3, 0x9DD6},
        {"A", 1, 0x58E5},
        {"\xff", 1, 0x1EF0}, // the register's top bit set on every step
        {std::string(2, '\0'), 2, 0},
        {allValues, 256, 0x7E55},
        {counting(1000), 1000, 0x3F96},
        {counting(65535), 65535, 0x197F}, // the longest block a length field can give
        {"123456789", 3, 0x9752}, // only the first count bytes
        {"", 0, 0},
        {"abc", 0, 0},
        {"abc", -1, 0},
        {"abc", INT32_MIN, 0},
    };
    for (const Row& row : rows) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(row.bytes.data());
        EXPECT_EQ(crc16(bytes, row.count), row.crc) << "count " << row.count << " of " << row.bytes.size();
    }
}

// A single changed bit anywhere in a block's data changes the CRC.
TEST(Crc16, EveryBitFlipShows)
{
    std::vector<uint8_t> data(256);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint16_t good = crc16(data.data(), 256);
    for (size_t i = 0; i < data.size(); ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            data[i] ^= static_cast<uint8_t>(1 << bit);
            EXPECT_NE(crc16(data.data(), 256), good) << "byte " << i << " bit " << bit;
            data[i] ^= static_cast<uint8_t>(1 << bit);
        }
    }
}

} // namespace
