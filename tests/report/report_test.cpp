// The report line of a failure and the number forms of the channels.
#include "report/report.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace velmorin;

namespace {

// Equal ends select the "at N" form and different ones the "in [first,last]" form; the rows with 0
// and -5 show that neither zero nor a negative number is taken for a missing position.
TEST(WriteReport, SingleSampleAndRangeForms)
{
    struct Row {
        int32_t first, last;
        const char* expected;
    };
    const Row rows[] = {
        {250, 250, "weak signal at 250\n"},
        {100, 200, "weak signal in [100,200]\n"},
        {0, 0, "weak signal at 0\n"},
        {-5, -5, "weak signal at -5\n"},
    };
    for (const Row& row : rows) {
        GiveUpBlockEx failure("weak signal", row.first);
        // The constructor takes one number and sets both ends to it, so a range exists only once
        // last is overwritten: 100 becomes [100,200].
        failure.last = row.last;
        std::ostringstream channel;
        writeReport(channel, failure);
        EXPECT_EQ(channel.str(), row.expected);
    }
}

TEST(Failures, CarryOneSampleNumberAndCopyTheirText)
{
    GiveUpInputEx end("end of file", 344899);
    EXPECT_EQ(end.first, 344899);
    EXPECT_EQ(end.last, 344899);
    GiveUpInputEx copy = end;
    // Changing the copy must leave the original alone, so each failure has to own its text instead
    // of sharing a buffer.
    copy.text += " (copy)";
    EXPECT_EQ(end.text, "end of file");
    try {
        throw GiveUpBlockEx("expected stop bit (1)", 7);
    } catch (const InputException& failure) {
        EXPECT_EQ(failure.text, "expected stop bit (1)");
        EXPECT_EQ(failure.first, 7);
    }
    // Code that knows only the standard failures still learns the message.
    try {
        throw GiveUpInputEx("end of file", 9);
    } catch (const std::exception& failure) {
        EXPECT_STREQ(failure.what(), "end of file");
    }
}

TEST(DebugLog, AConsoleThatCannotOpenStaysSilent)
{
    std::ofstream debugLog;
    openDebugLog(debugLog, "/nonexistent-folder/console");
    EXPECT_FALSE(debugLog.is_open());
    // A std::ofstream with no open file just sets its error state on output, and throws only if
    // exceptions() was switched on.
    debugLog << "bad start bit at " << 10 << '\n' << std::flush; // must not throw or crash
}

} // namespace
