// -d writes its reports to the controlling terminal, whatever standard output and
// standard error are redirected to, and without a terminal it is silent and changes
// nothing else.
#include "support/golden.h"
#include "support/golden_names.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

namespace {

// Decodes a stored recording with the built program and compares the terminal, standard output and
// standard error separately with the files kept beside that recording. The tests vary the -d
// option and the presence of a terminal through decode, which runs the program in the fixture's
// scratch folder. Both tests use the same stdout.txt and stderr.txt, which is how they show that
// -d leaves those two streams unchanged.
class DebugConsole : public ::testing::TestWithParam<const char*> {
protected:
    std::filesystem::path recording() const { return goldenDir() / GetParam() / "tape.raw"; }
    std::filesystem::path expected(const char* name) const { return goldenDir() / GetParam() / name; }

    ProgramResult decode(const std::vector<std::string>& options, bool withTerminal) const
    {
        std::vector<std::string> args{"-r", recording().string()};
        args.insert(args.end(), options.begin(), options.end());
        RunSettings settings;
        settings.workDir = dir.path();
        settings.withTerminal = withTerminal;
        return runVelmorin(args, settings);
    }

    // Google Test builds a new fixture for each test and recording, so only decode calls within
    // one test share this folder.
    ScratchDir dir;
};

TEST_P(DebugConsole, ReportsReachTheTerminalOnly)
{
    const ProgramResult r = decode({"-d"}, true);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(matchesGolden(r.terminal, expected("debug.txt")));
    EXPECT_TRUE(matchesGolden(r.out, expected("stdout.txt")));
    EXPECT_TRUE(matchesGolden(r.err, expected("stderr.txt")));
}

TEST_P(DebugConsole, SilentWithoutTheOptionOrWithoutATerminal)
{
    // This run lacks only the option and the next lacks only the terminal, so each condition is
    // tested by itself.
    const ProgramResult plain = decode({}, true);
    EXPECT_EQ(plain.terminal, "");
    const ProgramResult detached = decode({"-d"}, false);
    for (const ProgramResult* r : {&plain, &detached}) {
        EXPECT_EQ(r->status, 0);
        EXPECT_TRUE(matchesGolden(r->out, expected("stdout.txt")));
        EXPECT_TRUE(matchesGolden(r->err, expected("stderr.txt")));
    }
}

INSTANTIATE_TEST_SUITE_P(Recordings, DebugConsole, ::testing::Values("mini-22050", "mini-44100-inverted-damaged"),
                         goldenCaseName);

} // namespace
