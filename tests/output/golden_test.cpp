// The two golden recordings decoded with -s -c -a image.ssd in an empty folder, the tape
// one folder up: every output file, standard output and standard error as expected.
#include "support/golden.h"
#include "support/run_program.h"

#include <set>

#include <gtest/gtest.h>

namespace {

// Runs the program on a recording inside a scratch folder and compares what it prints and writes
// with the stored results, one test per recording. The files are checked in both directions: the
// expected ones are looked up in the working folder and compared by content, then the two sets of
// names are compared, so an extra output file fails the test too.
class GoldenOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenOutput, MatchesEveryFile)
{
    const std::filesystem::path recording = goldenDir() / GetParam();
    const std::filesystem::path expected = recording / "with-s-c-a";
    ScratchDir dir;
    // The tape lies beside the working folder, not in it, so it does not turn up among the files
    // the run made.
    std::filesystem::copy_file(recording / "tape.raw", dir / "tape.raw");
    const std::filesystem::path work = dir / "work";
    std::filesystem::create_directory(work);

    RunSettings settings;
    settings.workDir = work;
    const ProgramResult r = runVelmorin({"-r", "../tape.raw", "-s", "-c", "-a", "image.ssd"}, settings);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(matchesGolden(r.out, expected / "stdout.txt"));
    EXPECT_TRUE(matchesGolden(r.err, expected / "stderr.txt"));

    std::set<std::string> expectedFiles;
    for (const auto& entry : std::filesystem::directory_iterator(expected)) {
        const std::string name = entry.path().filename().string();
        // The two streams were compared above; in the set they would be demanded as files of the
        // working folder.
        if (name == "stdout.txt" || name == "stderr.txt" || entry.path().extension() == ".actual")
            continue;
        expectedFiles.insert(name);
        const std::filesystem::path made = work / name;
        // Stops the test here, because the next check reads the file.
        ASSERT_TRUE(std::filesystem::exists(made)) << name << " was not written";
        EXPECT_TRUE(matchesGolden(readFile(made), entry.path())) << name;
    }
    std::set<std::string> madeFiles;
    for (const auto& entry : std::filesystem::directory_iterator(work))
        madeFiles.insert(entry.path().filename().string());
    EXPECT_EQ(madeFiles, expectedFiles);
}

INSTANTIATE_TEST_SUITE_P(Recordings, GoldenOutput, ::testing::Values("mini-22050", "mini-44100-inverted-damaged"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             std::string name;
                             // GoogleTest does not accept dashes in test names, so mini-22050
                             // becomes mini_22050.
                             for (const char* p = info.param; *p; ++p)
                                 name += *p == '-' ? '_' : *p;
                             return name;
                         });

} // namespace
