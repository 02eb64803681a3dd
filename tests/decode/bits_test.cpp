// Bits, bytes and the start-bit hunt, on hand-made square waves.
#include "decode/bits.h"
#include "decode_fixture.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

using decodetest::DecoderFixture;
using decodetest::Wave;

// ---------------------------------------------------------------------------------------
// readBit, bitLength 40, starting on a rising edge at sample 500

class ReadBit : public DecoderFixture {
protected:
    void SetUp() override
    {
        DecoderFixture::SetUp();
        bitTiming.bitLength = 40;
        settleOnRisingEdge(500);
    }
};

TEST_F(ReadBit, TimesOneOrTwoCyclesAgainstTheBitLength)
{
    struct Row {
        std::vector<int> cycles;
        int bit;
        std::string log;
    };
    const Row rows[] = {
        {{33}, 0, ""},
        {{60}, 0, ""},
        {{88}, 0, ""},        // 2.2 lies below the single-precision bound
        {{32, 32}, 1, ""},    // 0.8 does not exceed the single-precision 0.8: a second cycle
        {{32, 56}, 1, ""},    // the pair at 2.2 is still a '1'
        {{20, 20}, 1, ""},
        {{17, 16}, 1, ""},
        {{16, 16}, -1, "bad bit between 500 and 532 val = 0.8\n"},
        {{10, 10}, -1, "bad bit between 500 and 520 val = 0.5\n"},
        {{89, 20}, -1, "bad bit between 500 and 609 val = 2.725\n"},
        {{100, 2}, -1, "bad bit between 500 and 602 val = 2.55\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.cycles));
        resetSignalState();
        settleOnRisingEdge(500);
        debugLog.close();
        debugLog.open(logFile(), std::ios::trunc);
        Wave wave;
        int total = 0;
        for (int n : row.cycles) {
            wave.cycle(n);
            total += n;
        }
        feed(wave.cycle(40));
        EXPECT_EQ(readBit(), row.bit);
        EXPECT_EQ(sampleCount, 500 + total);
        EXPECT_EQ(logText(), row.log);
    }
}

// ---------------------------------------------------------------------------------------
// Byte framing: start bit, 8 data bits least significant first, stop bit. Each bit of
// Wave::bit is 40 samples long, a bad one 20, so bit i begins at 500 + 40 i.

class ReadByte : public DecoderFixture {
protected:
    void SetUp() override
    {
        DecoderFixture::SetUp();
        bitTiming.bitLength = 40;
        settleOnRisingEdge(500);
    }
};

constexpr int bad = -1;

TEST_F(ReadByte, FramesBytes)
{
    struct Row {
        const char* title;
        std::vector<int> bits;
        bool startBitRead;
        int value; // -1: gives up the block
        std::string failure;
        int32_t failureAt;
        std::string log;
    };
    const Row rows[] = {
        {"least significant first", {0, 1, 0, 1, 0, 0, 0, 0, 0, 1}, false, 5, "", 0, ""},
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, 0, "", 0, ""},
        {"start bit already read", {1, 0, 1, 0, 0, 0, 0, 0, 1}, true, 5, "", 0, ""},
        {"bad last data bit counts as 1",
         {0, 1, 0, 1, 0, 0, 0, 0, bad, 1}, false, 133, "", 0, "bad bit between 820 and 840 val = 0.5\n"},
        {"bad start bit accepted",
         {bad, 1, 0, 1, 0, 0, 0, 0, 0, 1}, false, 5, "", 0, "bad bit between 500 and 520 val = 0.5\n"},
        {"one extra stop bit", {1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, false, 255, "", 0, "extra stop bit (?) at 500\n"},
        {"two stop bits in a row", {1, 1, 0, 1, 0, 0, 0, 0, 0, 1}, false, -1, "expected start bit (0)", 500,
         "extra stop bit (?) at 500\n"},
        {"extra stop bit then a bad bit", {1, bad, 1, 0, 1, 0, 0, 0, 0, 0, 1}, false, -1, "expected start bit (0)",
         500, "extra stop bit (?) at 500\nbad bit between 540 and 560 val = 0.5\n"},
        {"stop bit 0", {0, 1, 0, 1, 0, 0, 0, 0, 0, 0}, false, -1, "expected stop bit (1)", 860, ""},
        {"bad stop bit", {0, 1, 0, 1, 0, 0, 0, 0, 0, bad}, false, -1, "expected stop bit (1)", 860,
         "bad bit between 860 and 880 val = 0.5\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        resetSignalState();
        settleOnRisingEdge(500);
        debugLog.close();
        debugLog.open(logFile(), std::ios::trunc);
        feed(Wave().bits(row.bits).bits({1, 1}));
        if (row.value >= 0) {
            EXPECT_EQ(readByte(row.startBitRead), row.value);
        } else {
            try {
                readByte(row.startBitRead);
                ADD_FAILURE() << "the byte was accepted";
            } catch (const GiveUpBlockEx& failure) {
                EXPECT_EQ(failure.text, row.failure);
                EXPECT_EQ(failure.first, row.failureAt);
                EXPECT_EQ(failure.last, row.failureAt);
            }
        }
        EXPECT_EQ(logText(), row.log);
    }
}

// Bytes follow one another without a gap, one extra stop bit between them tolerated.
TEST_F(ReadByte, ConsecutiveBytes)
{
    Wave wave;
    wave.bits({0, 1, 0, 1, 0, 1, 0, 0, 1}); // 0x2A, start bit already read
    wave.bits({0, 1, 1, 1, 1, 0, 0, 0, 0, 1}); // 0x0F
    wave.bits({1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}); // extra stop bit, 0x80
    feed(wave.bits({1, 1}));
    EXPECT_EQ(readByte(true), 0x2A);
    EXPECT_EQ(readByte(false), 0x0F);
    EXPECT_EQ(readByte(false), 0x80);
    EXPECT_EQ(sampleCount, 500 + 40 * 30);
    EXPECT_EQ(logText(), "extra stop bit (?) at 1260\n");
}

// ---------------------------------------------------------------------------------------
// waitForStartBit, '0' window 13 to 30 (exclusive)

class WaitForStartBit : public DecoderFixture {
protected:
    void SetUp() override
    {
        DecoderFixture::SetUp();
        bitTiming.zeroMin = 13;
        bitTiming.zeroMax = 30;
    }

    static std::vector<int> join(std::initializer_list<std::vector<int>> parts)
    {
        std::vector<int> all;
        for (const auto& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    static std::vector<int> tone(size_t count) { return std::vector<int>(count, 10); }
};

// Lead tone, a pair of equal distances x, more tone, then a pair of 20s. Flank k (from 0)
// of these waves rises for even k; a pair ending on flank 21 ends falling.
TEST_F(WaitForStartBit, ZeroWindowBoundsAreExclusive)
{
    struct Row {
        int distance;
        bool inside;
    };
    const Row rows[] = {{12, false}, {13, false}, {14, true}, {20, true}, {29, true}, {30, false}, {31, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.distance);
        resetSignalState();
        debugLog.close();
        debugLog.open(logFile(), std::ios::trunc);
        feed(Wave().flanksFromStart(join({tone(20), {row.distance, row.distance}, tone(4), {20, 20}, tone(4)})));
        waitForStartBit();
        const int32_t at = row.inside ? 200 + 2 * row.distance : 200 + 2 * row.distance + 40 + 40;
        EXPECT_EQ(sampleCount, at);
        EXPECT_EQ(polarity, -1);
        EXPECT_EQ(logText(), "bit flank sign is -1 at " + std::to_string(at) + "\n");
    }
}

// The polarity follows the last step of the uncorrected signal, whatever polarity was in
// force before the hunt; from then on the corrected signal rises where the start bit ended.
TEST_F(WaitForStartBit, PolarityFromTheDirectionOfTheLastStep)
{
    struct Row {
        size_t leadFlanks;
        int before;
        int after;
    };
    const Row rows[] = {{21, 1, 1}, {21, -1, 1}, {20, 1, -1}, {20, -1, -1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.leadFlanks << " lead flanks, polarity before " << row.before);
        resetSignalState();
        debugLog.close();
        debugLog.open(logFile(), std::ios::trunc);
        polarity = row.before;
        feed(Wave().flanksFromStart(join({tone(row.leadFlanks), {20, 20}, tone(3)})));
        waitForStartBit();
        const int32_t at = static_cast<int32_t>(10 * row.leadFlanks + 40);
        EXPECT_EQ(sampleCount, at);
        EXPECT_EQ(polarity, row.after);
        EXPECT_EQ(logText(), "bit flank sign is " + std::to_string(row.after) + " at " + std::to_string(at) + "\n");
        EXPECT_EQ(readSample(), 64);
    }
}

// A distance in the window followed by one outside is a bad start bit. With a level range
// of 10 the hunt goes on; below 10 it gives up the block.
TEST_F(WaitForStartBit, WeakSignalAfterABadStartBit)
{
    struct Row {
        int low;
        bool weak;
    };
    for (const Row& row : {Row{-5, false}, Row{-4, true}}) {
        SCOPED_TRACE(5 - row.low);
        resetSignalState();
        debugLog.close();
        debugLog.open(logFile(), std::ios::trunc);
        feed(Wave().flanksFromStart(join({tone(20), {20, 10}, tone(3), {20, 20}, tone(3)}), 5, row.low));
        if (row.weak) {
            try {
                waitForStartBit();
                ADD_FAILURE() << "no weak signal";
            } catch (const GiveUpBlockEx& failure) {
                EXPECT_EQ(failure.text, "weak signal");
                EXPECT_EQ(failure.first, 230);
                EXPECT_EQ(failure.last, 230);
            }
            EXPECT_EQ(logText(), "bad start bit at 230\n");
        } else {
            waitForStartBit();
            EXPECT_EQ(sampleCount, 300);
            EXPECT_EQ(logText(), "bad start bit at 230\nbit flank sign is 1 at 300\n");
        }
    }
}

// After a bad start bit the hunt starts again rising, even when its last call was rising
// too: that call then spans a whole cycle (10 + 10 here, inside the window).
TEST_F(WaitForStartBit, RestartLooksForARisingFlankAgain)
{
    feed(Wave().flanksFromStart(join({tone(21), {20, 10}, tone(2), {20}, tone(10)})));
    waitForStartBit();
    EXPECT_EQ(sampleCount, 280);
    EXPECT_EQ(polarity, -1);
    EXPECT_EQ(logText(), "bad start bit at 240\nbit flank sign is -1 at 280\n");
}

// A tone that never shows a '0' is hunted until the input ends, weak or not.
TEST_F(WaitForStartBit, NoStartBitHuntsToTheEnd)
{
    for (int high : {64, 1}) {
        resetSignalState();
        feed(Wave().flanksFromStart(tone(300), high, -high));
        EXPECT_THROW(waitForStartBit(), GiveUpInputEx);
        EXPECT_EQ(sampleCount, 3001);
    }
    EXPECT_EQ(logText(), "");
}

} // namespace
