/*
 * Builds tape blocks with blockBytes, reads them back with parseBlock, and checks both the fields
 * and the state that come out. The damage cases start from one good block and flip or cut bytes at
 * computed offsets, so they depend on the layout that the first test's size check spells out. The
 * CRC is also checked alone, against a known value.
 */
#include "tape/tape.h"

#include <gtest/gtest.h>

using namespace velmorin::tape;

namespace {

BlockHeader sampleHeader()
{
    BlockHeader h;
    h.name = "GAME";
    h.load = 0xFFFF1900;
    h.exec = 0xFFFF8023;
    h.number = 3;
    h.flag = 0x81;
    return h;
}

const std::vector<uint8_t> payload = {1, 2, 3, 4, 5};

} // namespace

TEST(TapeBlock, BytesReadBackAsTheyWereWritten)
{
    const auto bytes = blockBytes(sampleHeader(), payload);
    // Sync byte, name, its ending zero, 17 fixed header bytes, header CRC, data, data CRC: 32
    // bytes here.
    ASSERT_EQ(bytes.size(), 1 + 4 + 1 + 17 + 2 + payload.size() + 2);
    const Block b = parseBlock(bytes);
    EXPECT_EQ(b.state, BlockState::ok);
    EXPECT_TRUE(b.headerOk);
    EXPECT_TRUE(b.dataOk);
    EXPECT_EQ(b.header.name, "GAME");
    EXPECT_EQ(b.header.load, 0xFFFF1900u);
    EXPECT_EQ(b.header.exec, 0xFFFF8023u);
    EXPECT_EQ(b.header.number, 3);
    // sampleHeader() leaves the length unset; blockBytes takes it from the data.
    EXPECT_EQ(b.header.length, payload.size());
    EXPECT_TRUE(b.header.lastBlock());
    EXPECT_TRUE(b.header.locked());
    EXPECT_EQ(std::vector<uint8_t>(b.data().begin(), b.data().end()), payload);
}

TEST(TapeBlock, DamageGivesItsState)
{
    const auto good = blockBytes(sampleHeader(), payload);
    // Counted back from the end: 32 - 5 - 2 = 25, so byte 24 is the last of the header CRC.
    const size_t dataAt = good.size() - payload.size() - 2;
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        BlockState state;
    };
    // Flipping one bit with XOR changes the byte whatever it held.
    auto flipped = [&](size_t at) { auto b = good; b[at] ^= 0x10; return b; };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)); };
    const Case cases[] = {
        {"a name byte", flipped(2), BlockState::headerCrcError},
        {"the header CRC", flipped(dataAt - 1), BlockState::headerCrcError},
        {"a data byte", flipped(dataAt + 1), BlockState::dataCrcError},
        {"the data CRC", flipped(good.size() - 1), BlockState::dataCrcError},
        {"cut in the data", cut(dataAt + 2), BlockState::cutShort},
        {"cut in the header", cut(10), BlockState::cutShort},
        {"nothing", {}, BlockState::cutShort},
        {"no sync byte", flipped(0), BlockState::cutShort},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseBlock(c.bytes).state, c.state) << c.what;
}

TEST(TapeBlock, EmptyBlockAndLongNames)
{
    BlockHeader h = sampleHeader();
    // Ten characters, the longest name that still reads back.
    h.name = "TENLETTERS";
    const Block empty = parseBlock(blockBytes(h, {}));
    EXPECT_EQ(empty.state, BlockState::ok);
    EXPECT_EQ(empty.header.name, "TENLETTERS");
    EXPECT_TRUE(empty.data().empty());

    // Eleven name bytes without a zero: no header to trust.
    std::vector<uint8_t> tooLong(40, 'A');
    tooLong[0] = 0x2A;
    EXPECT_EQ(parseBlock(tooLong).state, BlockState::headerCrcError);

    // Bytes after the data CRC belong to no block.
    auto extra = blockBytes(sampleHeader(), payload);
    const size_t size = extra.size();
    extra.push_back(0x55);
    const Block b = parseBlock(extra);
    EXPECT_EQ(b.state, BlockState::ok);
    // The block keeps 32 of the 33 bytes given.
    EXPECT_EQ(b.bytes.size(), size);
}

TEST(TapeBlock, CrcMatchesTheCheckValue)
{
    const std::string check = "123456789";
    // 0x31C3 is the published check value of CRC-16/XMODEM over these nine digits; the string's
    // ending zero is left out.
    EXPECT_EQ(tapeCrc(std::span(reinterpret_cast<const uint8_t*>(check.data()), check.size())), 0x31C3);
}
