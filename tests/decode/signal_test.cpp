// The sample reader, the ring and the cycle detector, on hand-made signals.
#include "decode/ring.h"
#include "decode_fixture.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

using decodetest::DecoderFixture;
using decodetest::Wave;

// ---------------------------------------------------------------------------------------
// readSample

class ReadSample : public DecoderFixture {};

TEST_F(ReadSample, CentresOn127AndAppliesPolarity)
{
    struct Row {
        int polarity;
        uint8_t raw;
        int32_t centred;
    };
    const Row rows[] = {
        {1, 127, 0}, {1, 0, -127}, {1, 255, 128}, {1, 128, 1},
        {-1, 255, -128}, {-1, 0, 127}, {-1, 127, 0}, {-1, 126, 1},
    };
    for (const Row& row : rows) {
        resetSignalState();
        polarity = row.polarity;
        feedRaw({row.raw, 127});
        EXPECT_EQ(readSample(), row.centred) << "raw " << int(row.raw) << " polarity " << row.polarity;
        EXPECT_EQ(sampleCount, 1);
    }
}

TEST_F(ReadSample, NumbersFromOneAndLeavesTheRingAlone)
{
    feedRaw({10, 20, 30, 40});
    for (int32_t n = 1; n <= 3; ++n) {
        readSample();
        EXPECT_EQ(sampleCount, n);
    }
    EXPECT_EQ(SampleRing.at(0), 0);
    EXPECT_EQ(lowLevel, 0);
    EXPECT_EQ(highLevel, 0);
}

// A source that ends right after handing out its n-th sample: that sample is not used and
// the end is reported at n, also for a source that has nothing at all.
TEST_F(ReadSample, EndOfInputCarriesTheSampleThatMetIt)
{
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(7)}) {
        resetSignalState();
        feedRaw(std::vector<uint8_t>(n, 200));
        for (size_t i = 1; i < n; ++i)
            EXPECT_EQ(readSample(), 73);
        try {
            readSample();
            ADD_FAILURE() << "no end of input for a source of " << n;
        } catch (const GiveUpInputEx& end) {
            EXPECT_EQ(end.text, "end of file");
            const int32_t expected = n == 0 ? 1 : static_cast<int32_t>(n);
            EXPECT_EQ(end.first, expected) << n;
            EXPECT_EQ(end.last, expected) << n;
        }
    }
}

// The end passes through the cycle detector untouched and leaves the ring and the levels
// as the last used sample left them; a source at its end stays there.
TEST_F(ReadSample, EndOfInputPassesThroughTheDetectors)
{
    feed(Wave().level(-30, 5));
    EXPECT_THROW(nextFlank(1), GiveUpInputEx);
    EXPECT_EQ(sampleCount, 6);
    EXPECT_EQ(SampleRing.at(0), -30);
    EXPECT_EQ(lowLevel, -30);
    EXPECT_EQ(lastFlankCount, 0);
    EXPECT_THROW(skipCycle(), GiveUpInputEx);
    EXPECT_EQ(sampleCount, 7);
}

// ---------------------------------------------------------------------------------------
// Ring

TEST(RingTest, NewestAtZeroOldestAtMinusCapacityPlusOne)
{
    Ring<int> ring(4);
    for (int k = 0; k > -4; --k)
        EXPECT_EQ(ring.at(k), 0) << "a new ring reads zero at " << k;

    ring.push(1);
    EXPECT_EQ(ring.at(0), 1);
    EXPECT_EQ(ring.at(-1), 0);
    EXPECT_EQ(ring.at(-3), 0);

    struct Row {
        int push;
        int newestFirst[4]; // at(0), at(-1), at(-2), at(-3) after the push
    };
    const Row rows[] = {
        {2, {2, 1, 0, 0}},
        {3, {3, 2, 1, 0}},
        {4, {4, 3, 2, 1}}, // the capacity-th value: the ring is full, 1 is the oldest
        {5, {5, 4, 3, 2}}, // overwrites the oldest
        {6, {6, 5, 4, 3}},
        {7, {7, 6, 5, 4}},
        {8, {8, 7, 6, 5}}, // a second lap
        {9, {9, 8, 7, 6}},
    };
    for (const Row& row : rows) {
        ring.push(row.push);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(ring.at(-k), row.newestFirst[k]) << "after push " << row.push << ", at(" << -k << ")";
    }

    ring.reset();
    for (int k = 0; k > -4; --k)
        EXPECT_EQ(ring.at(k), 0);
    ring.push(10);
    EXPECT_EQ(ring.at(0), 10);
    EXPECT_EQ(ring.at(-1), 0);
}

// The calibration window: 500 floats; at(-499) is the value pushed 499 pushes before the
// newest, the one the next push overwrites.
TEST(RingTest, CalibrationWindowOldestEntry)
{
    Ring<float> window(500);
    for (int i = 1; i <= 500; ++i)
        window.push(static_cast<float>(i));
    EXPECT_EQ(window.at(0), 500.0f);
    EXPECT_EQ(window.at(-499), 1.0f);
    window.push(501.0f);
    EXPECT_EQ(window.at(-499), 2.0f);
    EXPECT_EQ(window.at(-1), 500.0f);
}

// ---------------------------------------------------------------------------------------
// nextFlank

class NextFlank : public DecoderFixture {};

// +-64, 10 samples at each level, starting low. The first flank counts from sample 0; from
// then on every flank is 10 samples on and falls on the first sample of a new level.
TEST_F(NextFlank, SquareWaveFlanksAtTheFirstSampleOfEachLevel)
{
    feed(Wave().stretches(std::vector<int>(12, 10)));
    int direction = 1;
    for (int i = 1; i <= 11; ++i) {
        const double d = nextFlank(direction);
        EXPECT_EQ(d, i == 1 ? 11.0 : 10.0) << "flank " << i;
        EXPECT_EQ(sampleCount, 10 * i + 1);
        EXPECT_EQ(lastFlankCount, sampleCount);
        EXPECT_EQ(SampleRing.at(0), direction > 0 ? 64 : -64) << "flank " << i;
        EXPECT_EQ(SampleRing.at(-1), direction > 0 ? -64 : 64) << "flank " << i;
        direction = -direction;
    }
    EXPECT_EQ(highLevel, 64);
    EXPECT_EQ(lowLevel, -64);
}

// The first nextFlank of the run measures from sample 0.
TEST_F(NextFlank, FirstFlankCountsFromSampleZero)
{
    feed(Wave().level(-20, 36).level(40, 3));
    EXPECT_EQ(nextFlank(1), 37.0);
    EXPECT_EQ(lowLevel, -20);
}

// Hysteresis of a third of the level range, truncated toward zero. Tracking a peak, a
// sample equal to the peak reaches the hysteresis test; tracking a trough it extends the
// trough. A staircase away from the extreme (0, 1, 2, ... samples away) shows at which
// sample the flank is recognised. Ranges of -2..2 give a third of 0; -3 or less a negative
// third, at which the first sample that does not extend the extreme is a flank.
TEST_F(NextFlank, HysteresisIsAThirdOfTheLevelRange)
{
    struct Row {
        int range;     // highLevel - lowLevel while the extreme is tracked
        int peakFlank; // sample of the flank after a peak at 0, falling staircase
        int troughFlank; // sample of the flank after a trough at 0, rising staircase
    };
    const Row rows[] = {
        {-30, 1, 2}, {-6, 1, 2}, {-4, 1, 2}, {-3, 1, 2}, {-2, 2, 2}, {-1, 2, 2}, {0, 2, 2},
        {1, 2, 2},   {2, 2, 2},  {3, 3, 3},  {5, 3, 3},  {6, 4, 4},  {30, 12, 12},
    };
    for (const Row& row : rows) {
        for (int direction : {-1, 1}) {
            resetSignalState();
            // The tracked extreme starts at the newest sample, 0; the other level makes
            // the range.
            if (direction < 0)
                lowLevel = -row.range;
            else
                highLevel = row.range;
            Wave staircase;
            for (int step = 0; step < 40; ++step)
                staircase.level(direction < 0 ? -step : step, 1);
            feed(staircase);
            const int expected = direction < 0 ? row.peakFlank : row.troughFlank;
            EXPECT_EQ(nextFlank(direction), expected) << "range " << row.range << " direction " << direction;
            EXPECT_EQ(lastFlankCount, expected);
            EXPECT_EQ(direction < 0 ? highLevel : lowLevel, 0) << "the extreme stays at 0";
            EXPECT_EQ(direction < 0 ? lowLevel : highLevel, direction < 0 ? -row.range : row.range)
                << "the other level keeps its value";
        }
    }
}

// The tracked extreme is the deepest trough (or highest peak) of the half cycle, and the
// departure counts from it, not from where the call began.
TEST_F(NextFlank, DepartureCountsFromTheExtremeJustPassed)
{
    highLevel = 60;
    // Trough: a bump of 25 above -20 (range 80, third 26) is no flank; then down to -60
    // (range 120, third 40): 40 above it is no flank yet, 41 is.
    feed(Wave().level(-20, 2).level(5, 2).level(-60, 3).level(-20, 1).level(-19, 1).level(30, 1));
    EXPECT_EQ(nextFlank(1), 9.0);
    EXPECT_EQ(lowLevel, -60);
    EXPECT_EQ(SampleRing.at(0), -19);
}

// ---------------------------------------------------------------------------------------
// skipCycle

class SkipCycle : public DecoderFixture {};

// Starting on the first sample of a high stretch, one call takes exactly one period and
// stops on the first sample of the next high stretch; nextFlank afterwards measures from
// the last flank it found itself, across the cycles.
TEST_F(SkipCycle, SquareWaveTakesOnePeriod)
{
    feed(Wave().stretches(std::vector<int>(12, 10)));
    EXPECT_EQ(nextFlank(1), 11.0); // the first rising flank, sample 11
    for (int i = 1; i <= 3; ++i) {
        const int32_t before = sampleCount;
        skipCycle();
        EXPECT_EQ(sampleCount - before, 20);
        EXPECT_EQ(SampleRing.at(0), 64);
        EXPECT_EQ(SampleRing.at(-1), -64);
        EXPECT_EQ(highLevel, 64);
        EXPECT_EQ(lowLevel, -64);
        EXPECT_EQ(lastFlankCount, 11);
    }
    EXPECT_EQ(nextFlank(-1), 70.0);
    EXPECT_EQ(sampleCount, 81);
}

// Both half-way tests include equality, both extreme tests are strict. Peak 64 and the old
// trough -64: the peak phase ends at a drop of 64, which becomes the trough; from the new
// trough -10 the rise must reach (64 + 10) / 2 = 37.
TEST_F(SkipCycle, HalfWayThresholdsIncludeEquality)
{
    SampleRing.push(64);
    lowLevel = -64;
    feed(Wave().level(64, 1).level(1, 1).level(0, 1).level(-10, 1).level(26, 1).level(27, 1).level(27, 3));
    skipCycle();
    EXPECT_EQ(sampleCount, 6);
    EXPECT_EQ(highLevel, 64);
    EXPECT_EQ(lowLevel, -10);
}

// On a constant signal: with the levels on it, a cycle is two samples; when lowLevel lies
// 2 or more below it the peak phase never ends and only the end of input stops it.
TEST_F(SkipCycle, ConstantSignal)
{
    struct Row {
        int lowBelow; // constant - lowLevel
        bool returns;
    };
    const Row rows[] = {{0, true}, {1, true}, {-3, true}, {2, false}, {10, false}};
    for (const Row& row : rows) {
        resetSignalState();
        const int constant = 5;
        SampleRing.push(constant);
        highLevel = constant;
        lowLevel = constant - row.lowBelow;
        feed(Wave().level(constant, 300));
        if (row.returns) {
            skipCycle();
            EXPECT_EQ(sampleCount, 2) << "lowLevel " << row.lowBelow << " below";
            EXPECT_EQ(lowLevel, constant);
        } else {
            EXPECT_THROW(skipCycle(), GiveUpInputEx) << "lowLevel " << row.lowBelow << " below";
            EXPECT_EQ(sampleCount, 301);
        }
    }
}

} // namespace
