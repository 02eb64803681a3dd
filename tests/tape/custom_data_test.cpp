// What lies in no block: bytes between blocks, a loader's stream with no tone, cycles; and
// nothing at all for a standard tape.
#include "tape/custom_data.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace velmorin::tape;

namespace {

std::vector<uint8_t> blockOf(const std::string& name, uint16_t number, size_t length, uint8_t flag)
{
    BlockHeader h;
    h.name = name;
    h.number = number;
    h.flag = flag;
    std::vector<uint8_t> data(length);
    std::iota(data.begin(), data.end(), uint8_t{1});
    return blockBytes(h, data);
}

std::vector<CustomData> customOf(const Timeline& t)
{
    return customData(t, findBlocks(t).places);
}

} // namespace

TEST(CustomData, AStandardTapeHasNone)
{
    Timeline t;
    t.addTone(6000);
    t.addBytes(std::vector<uint8_t>{0xDC}); // the lead's dummy byte, kept as data
    t.addTone(6000);
    t.addBytes(blockOf("GAME", 0, 256, 0));
    t.addTone(2160);
    t.addBytes(blockOf("GAME", 1, 20, 0x80));
    t.addTone(2400);
    EXPECT_TRUE(customOf(t).empty());
}

TEST(CustomData, ATonesEdgeCyclesAreNoneButCyclesAloneOrBeyondAnEdgeAre)
{
    const std::vector<uint8_t> motorStart{0x5F, 0xFF, 0xFF, 0x80}; // 25 mixed cycles
    const std::vector<uint8_t> many(8, 0xFF);
    struct Case {
        const char* what;
        bool toneBefore;
        uint64_t count;
        bool toneAfter;
        size_t runs;
    } cases[] = {
        {"a motor start before a lead", false, 25, true, 0},
        {"a trailer's cycles after a tone", true, 25, false, 0},
        {"cycles alone between silences", false, 25, false, 1},
        {"more cycles than an edge has", false, 64, true, 1},
    };
    for (const Case& c : cases) {
        Timeline t;
        t.addSilence(1);
        if (c.toneBefore)
            t.addTone(2400);
        t.addCycles(c.count > 32 ? std::span<const uint8_t>(many) : std::span<const uint8_t>(motorStart), c.count,
                    false, false);
        if (c.toneAfter)
            t.addTone(2400);
        else
            t.addSilence(1);
        EXPECT_EQ(customOf(t).size(), c.runs) << c.what;
    }
    // A trailer, a pause in the lead, then the lead coming back: two edges, no custom data.
    Timeline t;
    t.addTone(2400);
    t.addCycles(std::vector<uint8_t>{0xC0}, 2, false, true);
    t.addSilence(0.018);
    t.addCycles(std::vector<uint8_t>{0xFF, 0xFE}, 15, true, false);
    t.addTone(2400);
    EXPECT_TRUE(customOf(t).empty());
}

TEST(CustomData, BytesBetweenBlocksAndAStreamWithNoToneAreRunsWithTheirTimes)
{
    const std::vector<uint8_t> a = blockOf("A", 0, 20, 0x80);
    Timeline t;
    t.addTone(2400);                                // 1 s
    t.addBytes(a);
    t.addBytes(std::vector<uint8_t>{0x13, 0x14});   // two bytes after the block's CRC
    t.addTone(600);
    std::vector<uint8_t> stream(300, 0x55);          // a loader's stream, 8E1 then cycles
    t.addBytes(stream, {8, Parity::even, 1, false});
    t.addCycles(std::vector<uint8_t>{0xF0, 0xF0}, 16, false, false);
    t.addSilence(1);

    const std::vector<CustomData> runs = customOf(t);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].bits, 20u);
    EXPECT_NEAR(runs[0].start, 1 + static_cast<double>(a.size()) * 10 / 1200, 1e-9);
    EXPECT_NEAR(runs[0].seconds, 20 / 1200.0, 1e-9);
    // The stream goes on from its framed bytes into its cycles: one run.
    EXPECT_EQ(runs[1].bits, 300u * 11 + 16);
    EXPECT_NEAR(runs[1].start, t[3].start, 1e-9);
    EXPECT_NEAR(runs[1].start + runs[1].seconds, t[4].end(), 1e-9);
}

TEST(CustomData, AHeaderIsAStreamsOwnOnlyWhereFramedBytesRunOnPastAnyBlock)
{
    // A header whose CRC fails (its name's last byte changed), and what follows it.
    std::vector<uint8_t> header = blockOf("GAME", 0, 32, 0);
    header[2] ^= 0x01;
    const std::vector<uint8_t> more(700, 0x55);  // more than twice the longest block
    struct Case {
        const char* what;
        bool leadBefore;
        std::vector<uint8_t> after;
        double idleTone;       // tone between the header and the bytes after it; 0 none
        bool brokenFrame;      // a byte after it that does not frame
        bool inStream;
    };
    const Case cases[] = {
        {"bytes run on past any block", false, more, 0, false, true},
        {"after a lead tone too: the operating system ends a block in tone", true, more, 0, false, true},
        {"idle stop bits between bytes are read through", false, more, 0.05, false, true},
        {"a block's worth of bytes and then tone", false, std::vector<uint8_t>(300, 0x55), 0, false, false},
        {"a lead tone after it", false, more, 0.2, false, false},
        {"bytes that stop framing: noise, not a stream", false, more, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Timeline t;
        if (c.leadBefore)
            t.addTone(2400);
        else
            t.addBytes(std::vector<uint8_t>(40, 0x37));
        t.addBytes(header);
        if (c.idleTone > 0)
            t.addTone(static_cast<uint64_t>(c.idleTone * 2400));
        std::vector<uint8_t> bits;
        for (uint8_t v : c.after) {
            bits.push_back(0);
            for (int b = 0; b < 8; ++b)
                bits.push_back(v >> b & 1);
            bits.push_back(1);
        }
        if (c.brokenFrame)
            bits[10 * 100 + 9] = 0;  // a stop bit of the hundredth byte
        t.addFramedBits(bits, Framing{});
        t.addTone(2400);
        const FoundBlocks found = findBlocks(t);
        ASSERT_FALSE(found.blocks.empty());
        const size_t at = found.blocks.size() - 1;
        ASSERT_EQ(found.blocks[at].state, BlockState::headerCrcError);
        EXPECT_EQ(inStream(t, found.places[at]), c.inStream);
    }
}
