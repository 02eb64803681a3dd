// Lead-tone calibration on square waves whose half periods are the wanted flank distances.
#include "decode_fixture.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

using decodetest::DecoderFixture;
using decodetest::Wave;

class Calibrate : public DecoderFixture {};

std::vector<int> steady(size_t count, int distance = 10)
{
    return std::vector<int>(count, distance);
}

// 500 distances fill the window, 500 more must be accepted in a row: exactly 1000 in all.
// The tone goes on beyond them, so stopping late would show.
TEST_F(Calibrate, SteadyToneOfTenAcceptedAfterExactly1000Distances)
{
    feed(Wave().flanksFromStart(steady(1100)));
    calibrate();
    EXPECT_EQ(sampleCount, 10000);
    EXPECT_EQ(lastFlankCount, 10000);
    EXPECT_EQ(logText(), "average flank distance 10 achieved at 10000\n"
                         "average bit length 40\n"
                         "'0': 13 - 30\n"
                         "'1': 3 - 13\n");
    EXPECT_FLOAT_EQ(bitTiming.meanFlankDistance, 10.0f);
    EXPECT_FLOAT_EQ(bitTiming.bitLength, 40.0f);
    EXPECT_FLOAT_EQ(bitTiming.zeroMin, 13.0f);
    EXPECT_FLOAT_EQ(bitTiming.zeroMax, 30.0f);
    EXPECT_FLOAT_EQ(bitTiming.oneMin, 3.0f);
    EXPECT_FLOAT_EQ(bitTiming.oneMax, 13.0f);
}

// Without a log the same work is done: the same timing at the same sample.
TEST_F(Calibrate, SilentLogChangesNothing)
{
    debugLog.close();
    feed(Wave().flanksFromStart(steady(1100)));
    calibrate();
    EXPECT_EQ(sampleCount, 10000);
    EXPECT_FLOAT_EQ(bitTiming.bitLength, 40.0f);
    EXPECT_FLOAT_EQ(bitTiming.zeroMin, 13.0f);
}

TEST_F(Calibrate, AlternatingNineAndTen)
{
    std::vector<int> distances;
    for (int i = 0; i < 550; ++i)
        distances.insert(distances.end(), {9, 10});
    feed(Wave().flanksFromStart(distances));
    calibrate();
    EXPECT_EQ(sampleCount, 9500);
    EXPECT_EQ(logText(), "average flank distance 9.5 achieved at 9500\n"
                         "average bit length 38\n"
                         "'0': 12.35 - 28.5\n"
                         "'1': 2.85 - 12.35\n");
}

// One distance in a steady tone of 10. During counting, one outside 30 % of the running
// mean (the mean already including it) resets the run, and 500 more accepted ones are
// needed; one inside does not. Distances during the filling are never tested, and the first
// one, however long, has left the window before the first test; the second has not.
TEST_F(Calibrate, OneDistanceOutOfStep)
{
    struct Row {
        const char* title;
        size_t position; // 1-based among the distances
        int distance;
        int32_t acceptedAtDistance;
    };
    const Row rows[] = {
        {"long first distance", 1, 5000, 1000},
        {"long second distance", 2, 5000, 1001},
        {"outlier while filling", 300, 40, 1000},
        {"too long while counting", 700, 14, 1200},
        {"too short while counting", 700, 6, 1200},
        {"within while counting", 700, 12, 1000},
        {"13 within the mean that includes it", 700, 13, 1000},
        {"7 within", 700, 7, 1000},
        {"outlier at the last distance", 1000, 14, 1500},
    };
    for (const Row& row : rows) {
        resetSignalState();
        std::vector<int> distances = steady(1600);
        distances[row.position - 1] = row.distance;
        feed(Wave().flanksFromStart(distances));
        calibrate();
        const int32_t expectedAt = 10 * row.acceptedAtDistance + (row.distance - 10);
        EXPECT_EQ(sampleCount, expectedAt) << row.title;
        // An accepted odd distance may still be in the window: 0.002 of its excess.
        EXPECT_NEAR(bitTiming.meanFlankDistance, 10.0f, 0.01f) << row.title;
    }
}

// The input ending one distance short of acceptance: the end passes through, nothing is
// reported and the timing stays as it was.
TEST_F(Calibrate, EndOfInputWritesNoReport)
{
    bitTiming.bitLength = 123;
    feed(Wave().flanksFromStart(steady(999)));
    try {
        calibrate();
        ADD_FAILURE() << "calibration accepted 999 distances";
    } catch (const GiveUpInputEx& end) {
        EXPECT_EQ(end.first, 9991); // the sample after the last of the wave
    }
    EXPECT_EQ(logText(), "");
    EXPECT_EQ(bitTiming.bitLength, 123.0f);
    EXPECT_EQ(bitTiming.zeroMin, 0.0f);
}

// A second calibration starts afresh: its first distance spans the gap since the previous
// flank, which a slower tone in between does not disturb.
TEST_F(Calibrate, RecalibratesOnAChangedTone)
{
    std::vector<int> distances = steady(1000);
    const std::vector<int> slower(1000, 12);
    distances.insert(distances.end(), slower.begin(), slower.end());
    feed(Wave().flanksFromStart(distances));
    calibrate();
    EXPECT_EQ(sampleCount, 10000);
    calibrate();
    EXPECT_EQ(sampleCount, 10000 + 12000);
    EXPECT_FLOAT_EQ(bitTiming.bitLength, 48.0f);
    EXPECT_EQ(logText(), "average flank distance 10 achieved at 10000\n"
                         "average bit length 40\n"
                         "'0': 13 - 30\n"
                         "'1': 3 - 13\n"
                         "average flank distance 12 achieved at 22000\n"
                         "average bit length 48\n"
                         "'0': 15.6 - 36\n"
                         "'1': 3.6 - 15.6\n");
}

} // namespace
