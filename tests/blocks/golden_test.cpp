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

// A mismatch leaves the actual output in the build folder, named in the failure, and
// writes nothing into the source tree.
TEST(GoldenFiles, AMismatchLeavesItsOutputInTheBuildFolder)
{
    const std::filesystem::path expected = goldenDir() / "mini-22050" / "stdout.txt";
    const std::filesystem::path left = actualOutputPath(expected);
    EXPECT_EQ(left, std::filesystem::path(VELMORIN_BUILD_DIR) / "golden-actual" / "tests" / "golden" / "mini-22050" /
                        "stdout.txt.actual");
    std::filesystem::remove(left);

    const ::testing::AssertionResult result = matchesGolden("not the listing\n", expected);
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find(left.string()), std::string::npos) << result.message();
    EXPECT_EQ(readFile(left), "not the listing\n");
    EXPECT_FALSE(std::filesystem::exists(expected.string() + ".actual"));
    std::filesystem::remove(left);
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
