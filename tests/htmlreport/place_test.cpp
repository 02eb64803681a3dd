// What the report says went wrong at a block, and the bytes it shows around the place.
#include "htmlreport/place.h"

#include "htmlreport/format.h"
#include "htmlreport/report_fixture.h"

#include <gtest/gtest.h>

using namespace reportfixture;
using namespace velmorin::htmlreport;

namespace {

// A block as the robust decoder gives it: its bytes on tape and a soft value per bit, all
// sure (magnitude 1) but those made weak.
Block decoded(size_t dataBytes, BlockState state)
{
    velmorin::tape::BlockHeader h;
    h.name = "GAME";
    h.length = static_cast<uint16_t>(dataBytes);
    std::vector<uint8_t> data(dataBytes);
    for (size_t i = 0; i < dataBytes; ++i)
        data[i] = static_cast<uint8_t>(i * 37 + 5);
    Block b = velmorin::tape::parseBlock(velmorin::tape::blockBytes(h, data));
    b.state = state;
    b.start = 10;
    b.end = 12;
    for (size_t i = 0; i < b.bytes.size() * 8; ++i) {
        const bool one = (b.bytes[i / 8] >> (i % 8)) & 1;
        b.soft.push_back(one ? 1.0f : -1.0f);
    }
    return b;
}

} // namespace

TEST(Place, OneSentenceSaysWhatWentWrong)
{
    // Header: sync byte, "GAME" and its zero, 17 bytes of fields, two of CRC: data from 0x19.
    Block data = decoded(64, BlockState::dataCrcError);
    data.soft[(0x19 + 5) * 8 + 3] = 0.05f;  // data byte 5, bit 3
    data.soft[(0x19 + 9) * 8 + 1] = -0.1f;
    data.dataCrc = 0xbeef;
    Block header = decoded(64, BlockState::headerCrcError);
    header.soft[2 * 8] = 0.1f;
    header.soft[9 * 8 + 7] = 0.2f;
    header.soft[12 * 8 + 7] = -0.2f;
    Block faded = decoded(64, BlockState::cutShort);
    faded.bytes.resize(40);
    faded.soft.resize(40 * 8);
    for (size_t i = 38 * 8; i < 40 * 8; ++i)
        faded.soft[i] *= 0.1f;
    Block framing = faded;
    for (size_t i = 38 * 8; i < 40 * 8; ++i)
        framing.soft[i] *= 10;
    Block atTheEnd = framing;
    atTheEnd.end = 59.9;
    Block noSoft = faded;
    noSoft.soft.clear();
    Block repaired = decoded(64, BlockState::repaired);
    repaired.correctedBits = {200, 300};

    struct Case {
        const char* what;
        const Block& block;
        double takeSeconds;
        std::string said;
    };
    const Case cases[] = {
        {"data CRC", data, 60,
         "Data CRC failed (read beef, the data give " + hex(velmorin::tape::tapeCrc(data.data()), 4) +
             ") with 2 weak bits in the data; the weakest is bit 3 of byte 0x1e (data byte 0x05) at 0:10.25."},
        {"header CRC", header, 60,
         "Header CRC failed with 3 weak bits in the header; the weakest is bit 0 of byte 0x02 (header) at 0:10.02: "
         "its name, number and length are not to be trusted."},
        {"faded", faded, 60, "Lock lost at 0:12.0, after 40 bytes of 91: the tone faded away (a dropout)."},
        {"framing", framing, 60,
         "Lock lost at 0:12.0, after 40 bytes of 91: the start and stop bits no longer framed the bytes (noise or "
         "a dropout broke the bit clock)."},
        {"end of the recording", atTheEnd, 60, "Lock lost at 0:59.9, after 40 bytes of 91: the recording ended there."},
        {"no soft values", noSoft, 0, "Lock lost at 0:12.0, after 40 bytes of 91: the signal broke off."},
        {"repaired", repaired, 60, "A CRC failed as read; flipping 2 weak bits made both CRCs hold."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(whatWentWrong(c.block, c.takeSeconds), c.said) << c.what;
}

TEST(Place, ThePlaceIsTheMarkedBitTheRepairedOneOrTheWeakest)
{
    Block b = decoded(32, BlockState::dataCrcError);
    b.soft[100] = 0.01f;
    EXPECT_EQ(placeBit(b), 100);
    b.correctedBits = {150};
    EXPECT_EQ(placeBit(b), 150);
    b.trace->blockBit = 42;
    EXPECT_EQ(placeBit(b), 42);
    b.trace->blockBit = 1 << 20;  // beyond the block: not to be trusted
    EXPECT_EQ(placeBit(b), 150);
    b.soft.clear();
    b.correctedBits.clear();
    EXPECT_EQ(placeBit(b), -1);
    EXPECT_EQ(bitPlace(b, 0), "bit 0 of byte 0x00 (the sync byte)");
    EXPECT_EQ(bitPlace(b, 0x18 * 8 + 1), "bit 1 of byte 0x18 (header CRC)");
    EXPECT_EQ(bitPlace(b, (0x19 + 32) * 8), "bit 0 of byte 0x39 (data CRC)");
}

TEST(Place, TheBytesAroundThePlaceWithTheirOffsetsAndAScale)
{
    Block b = decoded(64, BlockState::dataCrcError);
    b.soft[(0x19 + 5) * 8 + 3] = 0.05f;
    const int bit = placeBit(b);
    const std::string svg = bytesPicture(b, bit);
    // Three bytes either side of byte 0x1e, each with its value and offset.
    for (int byte = 0x1b; byte <= 0x21; ++byte)
        EXPECT_NE(svg.find(">byte 0x" + hex(static_cast<uint32_t>(byte), 2) + "<"), std::string::npos) << byte;
    EXPECT_EQ(count(svg, ">byte 0x"), 7u);
    EXPECT_NE(svg.find(">" + hex(b.bytes[0x1e], 2) + "</text>"), std::string::npos);
    EXPECT_EQ(count(svg, "<rect class=\"bh\""), 1u) << "the place's byte marked";
    EXPECT_EQ(count(svg, "<rect class=\"sb\""), 1u) << "the place's bit marked";
    EXPECT_EQ(count(svg, "<rect class=\"sw\""), 0u) << "no other weak bit";
    EXPECT_NE(svg.find(">+1</text>"), std::string::npos) << "the scale's top";
    EXPECT_NE(svg.find(">weak</text>"), std::string::npos);

    // At the block's start and end the seven bytes still lie within it.
    const std::string first = bytesPicture(b, 0);
    EXPECT_NE(first.find(">byte 0x00<"), std::string::npos);
    EXPECT_NE(first.find(">byte 0x06<"), std::string::npos);
    const std::string last = bytesPicture(b, static_cast<int>(b.bytes.size() * 8 - 1));
    EXPECT_NE(last.find(">byte 0x" + hex(static_cast<uint32_t>(b.bytes.size() - 1), 2) + "<"), std::string::npos);
    EXPECT_EQ(count(last, ">byte 0x"), 7u);

    // Without soft values only the bytes; a block of two bytes shows both.
    Block bare = b;
    bare.soft.clear();
    const std::string plain = bytesPicture(bare, -1);
    EXPECT_EQ(count(plain, ">byte 0x"), 7u);
    EXPECT_EQ(plain.find("weak"), std::string::npos);
    bare.bytes.resize(2);
    EXPECT_EQ(count(bytesPicture(bare, 5000), ">byte 0x"), 2u);
    bare.bytes.clear();
    EXPECT_EQ(bytesPicture(bare, 3), "");
}
