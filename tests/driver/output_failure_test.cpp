// Output that cannot be written, through the program on the bundled recording: each failure is
// said on standard error, standard output stays what it is for that situation, the run goes
// on to the end and ends with status 2. A clean run says nothing on standard error and ends
// with 0.
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::filesystem::path recording = std::filesystem::path(VELMORIN_SOURCE_DIR) / "examples" / "tape.wav";

// The listing of the recording, with what the output steps print after the last block of each
// of its three files.
std::string listing(const std::array<std::string, 3>& after)
{
    return "name\tload\texec\tblock\tlength\tflag (80=last)\n"
           "WELCOME\tffff0e00\tffff8023\t0\ta4\t80\n" +
           after[0] +
           "SPRITES\t3000\t3000\t0\t100\t0\n"
           "SPRITES\t3000\t3000\t1\t100\t0\n"
           "SPRITES\t3000\t3000\t2\tbc\t80\n" +
           after[1] +
           "ADVENTURE\tffff0e00\tffff8023\t0\t100\t1\n"
           "ADVENTURE\tffff0e00\tffff8023\t1\t100\t1\n"
           "ADVENTURE\tffff0e00\tffff8023\t2\t100\t1\n"
           "ADVENTURE\tffff0e00\tffff8023\t3\t100\t1\n"
           "ADVENTURE\tffff0e00\tffff8023\t4\t18\t81\n" +
           after[2];
}

std::string noHostFile(const std::string& name)
{
    return "not adding " + name + " to the disc image: no host file " + name + " (save it with -s)\n";
}

struct FailureCase {
    const char* title;
    std::vector<std::string> options;   // after -w and the recording
    std::vector<std::string> folders;   // made in the empty working directory first
    unsigned long fileSizeLimit;        // 0: none
    std::array<std::string, 3> after;   // standard output after each file
    std::string err;
    int status;
    std::vector<std::string> saved;     // host files that must be there, whole
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.title;
}

class OutputFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OutputFailure, IsSaidAndEndsTheRunWithStatus2)
{
    const FailureCase& c = GetParam();
    ScratchDir dir;
    for (const std::string& folder : c.folders)
        std::filesystem::create_directory(dir / folder);
    std::vector<std::string> args = {"-w", recording.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunSettings settings;
    settings.workDir = dir.path();
    settings.fileSizeLimit = c.fileSizeLimit;

    const ProgramResult r = runVelmorin(args, settings);

    EXPECT_EQ(r.out, listing(c.after));
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status, c.status);
    for (const std::string& name : c.saved)
        EXPECT_EQ(readFile(dir / name), readFile(recording.parent_path() / "files" / name)) << name;
    for (const std::string& folder : c.folders)
        EXPECT_TRUE(std::filesystem::is_empty(dir / folder)) << folder;
}

const std::vector<std::string> everything = {"-s", "-c", "-a", "image.ssd"};
const std::string added[] = {"adding file $.WELCOME\n", "adding file $.SPRITES\n", "adding file $.ADVENTU\n"};

INSTANTIATE_TEST_SUITE_P(
    Rows, OutputFailure,
    ::testing::Values(
        FailureCase{"Clean", everything, {}, 0, {added[0], added[1], added[2]}, "", 0,
                    {"WELCOME", "SPRITES", "ADVENTURE"}},
        // Five blocks of ADVENTURE fail; it is said once, and nothing of it goes to the image.
        FailureCase{"HostFileIsAFolder", everything, {"ADVENTURE"}, 0, {added[0], added[1], ""},
                    "Can't write file ADVENTURE: Is a directory\n", 2, {"WELCOME", "SPRITES"}},
        FailureCase{"CatalogueIsAFolder", {"-c"}, {"__CATALOG__"}, 0, {"", "", ""},
                    "Can't write file __CATALOG__: Is a directory\n", 2, {}},
        FailureCase{"ImageWithoutSave", {"-a", "image.ssd"}, {}, 0, {"", "", ""},
                    noHostFile("WELCOME") + noHostFile("SPRITES") + noHostFile("ADVENTURE"), 2, {}},
        FailureCase{"ImageCannotBeCreated", {"-s", "-a", "nowhere/image.ssd"}, {}, 0,
                    {"Can't find file nowhere/image.ssd\n", "Can't find file nowhere/image.ssd\n",
                     "Can't find file nowhere/image.ssd\n"},
                    "Can't write file nowhere/image.ssd: No such file or directory\n"
                    "Can't write file nowhere/image.ssd: No such file or directory\n"
                    "Can't write file nowhere/image.ssd: No such file or directory\n",
                    2, {"WELCOME", "SPRITES", "ADVENTURE"}},
        // The host files (at most 1048 bytes) fit; the image of 512 bytes and WELCOME's sector
        // does, but no further file.
        FailureCase{"FullDiscForTheImage", {"-s", "-a", "image.ssd"}, {}, 1100,
                    {added[0], "Could not write file $.SPRITES to the disc image\n",
                     "Could not write file $.ADVENTU to the disc image\n"},
                    "Can't write file image.ssd: File too large\nCan't write file image.ssd: File too large\n", 2,
                    {"WELCOME", "SPRITES", "ADVENTURE"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.title); });

} // namespace

namespace {

// The listing itself on a full disc: said on standard error, status 2, and the files asked for
// still written.
TEST(ListingOutput, ThatCannotBeWrittenIsSaid)
{
    ScratchDir dir;
    RunSettings settings;
    settings.workDir = dir.path();
    const std::string command = "exec '" + velmorinBinary().string() + "' -w '" + recording.string() + "' -s >/dev/full";
    const ProgramResult result = runProgram("/bin/sh", {"-c", command}, settings);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Can't write standard output: No space left on device\n");
    for (const char* name : {"WELCOME", "SPRITES", "ADVENTURE"})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;

    const std::string clean = "exec '" + velmorinBinary().string() + "' -w '" + recording.string() + "' >/dev/null";
    const ProgramResult ok = runProgram("/bin/sh", {"-c", clean}, settings);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
}

// A reader of the listing that has gone (`| head -1`): every file, catalogue line and image
// entry is still written, the broken pipe is said, status 2.
TEST(ListingOutput, ToAReaderThatHasGoneIsSaidAndTheFilesAreWritten)
{
    ScratchDir dir;
    RunSettings settings;
    settings.workDir = dir.path();
    settings.readerGone = true;
    const ProgramResult result = runVelmorin({"-w", recording.string(), "-s", "-c", "-a", "img.ssd"}, settings);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "Can't write standard output: Broken pipe\n");
    for (const char* name : {"WELCOME", "SPRITES", "ADVENTURE"})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    const std::string catalogue = readFile(dir / "__CATALOG__");
    EXPECT_EQ(std::count(catalogue.begin(), catalogue.end(), '\n'), 3);
    EXPECT_EQ(static_cast<uint8_t>(readFile(dir / "img.ssd").at(0x105)), 3 * 8) << "three files on the image";
}

// A host file or the catalogue named like the sample file is not written over the recording
// as it is read: said once, the rest of the tape decoded and saved as ever, status 2.
TEST(SampleFile, IsNeverWrittenOver)
{
    struct Case {
        const char* recordingName;
        std::vector<std::string> options;
        std::vector<std::string> saved;
    };
    const Case cases[] = {
        {"ADVENTURE", {"-s", "-c"}, {"WELCOME", "SPRITES"}},
        {"__CATALOG__", {"-s", "-c"}, {"WELCOME", "SPRITES", "ADVENTURE"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordingName);
        ScratchDir dir;
        std::filesystem::copy_file(recording, dir / c.recordingName);
        std::vector<std::string> args = {"-w", c.recordingName};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunSettings settings;
        settings.workDir = dir.path();
        const ProgramResult r = runVelmorin(args, settings);
        EXPECT_EQ(r.out, listing({"", "", ""}));
        EXPECT_EQ(r.err, std::string("Can't write file ") + c.recordingName + ": it is the sample file being read\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(readFile(dir / c.recordingName), readFile(recording));
        for (const std::string& name : c.saved)
            EXPECT_EQ(readFile(dir / name), readFile(recording.parent_path() / "files" / name)) << name;
    }
}

} // namespace
