// The two recordings with outputs from an independent decoder: listing, standard error and
// every debug line, byte for byte.
#include "support/golden.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

class GoldenRecording : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenRecording, ListingAndReports)
{
    const std::filesystem::path dir = goldenDir() / GetParam();
    const std::string tape = (dir / "tape.raw").string();
    ScratchDir work;
    RunSettings settings;
    settings.workDir = work.path();

    const ProgramResult plain = runVelmorin({"-r", tape}, settings);
    EXPECT_EQ(plain.status, 0);
    EXPECT_TRUE(matchesGolden(plain.out, dir / "stdout.txt"));
    EXPECT_TRUE(matchesGolden(plain.err, dir / "stderr.txt"));

    // The test terminal is raw, so the debug lines arrive as written.
    settings.withTerminal = true;
    const ProgramResult debug = runVelmorin({"-r", tape, "-d"}, settings);
    EXPECT_EQ(debug.status, 0);
    EXPECT_TRUE(matchesGolden(debug.terminal, dir / "debug.txt"));
    EXPECT_TRUE(matchesGolden(debug.out, dir / "stdout.txt"));
    EXPECT_TRUE(matchesGolden(debug.err, dir / "stderr.txt"));
    EXPECT_TRUE(std::filesystem::is_empty(work.path())) << "a listing run writes no files";
}

INSTANTIATE_TEST_SUITE_P(Recordings, GoldenRecording, ::testing::Values("mini-22050", "mini-44100-inverted-damaged"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace
