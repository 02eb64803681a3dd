#include "tape/repair.h"

#include <gtest/gtest.h>

using namespace velmorin::tape;

namespace {

// A block read with every bit confident, except where the test says otherwise.
Block readBlock(const std::vector<uint8_t>& bytes)
{
    Block b = parseBlock(bytes);
    b.soft.resize(bytes.size() * 8);
    for (size_t i = 0; i < b.soft.size(); ++i)
        b.soft[i] = (bytes[i / 8] >> (i % 8)) & 1 ? 1.0f : -1.0f;
    return b;
}

std::vector<uint8_t> goodBytes()
{
    BlockHeader h;
    h.name = "PROG";
    h.load = 0x1900;
    h.number = 1;
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    return blockBytes(h, data);
}

} // namespace

TEST(Repair, WeakWrongBitsAreFlippedBack)
{
    const auto good = goodBytes();
    struct Case {
        const char* what;
        std::vector<int> wrongBits;
    };
    const Case cases[] = {
        {"one data bit", {8 * 60 + 3}},
        {"two data bits far apart", {8 * 40, 8 * 150 + 7}},
        {"a header bit", {8 * 3 + 1}},
        {"a data CRC bit", {static_cast<int>(good.size() * 8 - 2)}},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        for (int bit : c.wrongBits)
            bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
        Block b = readBlock(bytes);
        for (int bit : c.wrongBits)
            b.soft[static_cast<size_t>(bit)] *= 0.05f;
        b.soft[8 * 80 + 2] *= 0.1f;  // a weak bit that was right
        ASSERT_FALSE(isGood(b.state)) << c.what;
        ASSERT_TRUE(repairBlock(b, 0.5f)) << c.what;
        EXPECT_EQ(b.state, BlockState::repaired) << c.what;
        EXPECT_EQ(b.bytes, good) << c.what;
        auto corrected = b.correctedBits;
        std::sort(corrected.begin(), corrected.end());
        EXPECT_EQ(corrected, c.wrongBits) << c.what;
    }
}

TEST(Repair, ConfidentDamageStaysDamaged)
{
    auto bytes = goodBytes();
    bytes[70] ^= 0x04;
    Block b = readBlock(bytes);          // the wrong bit looks sure
    b.soft[8 * 20] *= 0.1f;
    EXPECT_FALSE(repairBlock(b, 0.5f));
    EXPECT_EQ(b.state, BlockState::dataCrcError);
    EXPECT_EQ(b.bytes, bytes);

    // Three wrong weak bits are beyond single flips and pairs.
    bytes = goodBytes();
    Block three = readBlock(bytes);
    for (int bit : {8 * 30, 8 * 31 + 1, 8 * 32 + 2}) {
        three.bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
        three.soft[static_cast<size_t>(bit)] *= 0.05f;
    }
    three = [&] { Block p = parseBlock(three.bytes); p.soft = three.soft; return p; }();
    EXPECT_FALSE(repairBlock(three, 0.5f));

    Block noSoft = parseBlock(bytes);
    noSoft.bytes[50] ^= 1;
    noSoft.state = BlockState::dataCrcError;
    EXPECT_FALSE(repairBlock(noSoft, 0.5f));
}
