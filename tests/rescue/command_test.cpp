// The rescue command as a program: its exit statuses, refusals and their reasons.
#include "rescue_fixture.h"

#include <gtest/gtest.h>

using namespace rescuetest;

namespace {

// GoogleTest builds a new fixture object for each test, so every test starts from its own freshly
// written recordings and may add or damage files without affecting the others.
class RescueCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        writeTape(scratch / "good.wav", {tapeFile("GAME", 300, 1)});
        // Block 1 of 3 never reached the tape.
        tapegen::TapeWriter writer({}, quickLayout());
        // The data must be long enough to give at least three blocks, because blocks[2] is read
        // below without a check on the size.
        const auto blocks = tapegen::splitIntoBlocks(tapeFile("HOLE", 600, 2));
        writer.addBlock(blocks[0]);
        writer.addBlock(blocks[2]);
        writer.leadTone(0.2);
        tapegen::writeWav(scratch / "damaged.wav", writer.samples(), {16, 1, 44100});
        // A valid WAV with no signal in it: the program can read it but finds no block, which has
        // to give status 2 and not the 1 of an unreadable file.
        tapegen::SignalWriter quiet;
        quiet.silence(1.0);
        tapegen::writeWav(scratch / "silence.wav", quiet.samples(), {8, 1, 44100});
        // Five thousand letters have no WAV header, so this file can be read only as raw samples,
        // when --raw-rate supplies the rate that a header would have held.
        writeFile(scratch / "junk.bin", std::string(5000, 'x'));
    }
    ScratchDir scratch;
};

} // namespace

// Status 0 means all was recovered, or that help or version was asked for. Status 2 means that
// something was read but the result is incomplete, as with one good take beside an absent one.
// Status 1 means that no recording could be read or the command line was refused.
TEST_F(RescueCommand, ExitStatusSaysWhetherTheTapeCameBackWhole)
{
    const std::string good = (scratch / "good.wav").string();
    const std::string damaged = (scratch / "damaged.wav").string();
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        // An empty message is found at position 0 of any text, so rows with "" check the status
        // alone and do not demand that standard error is empty.
        const char* message; // in standard error
    };
    // The rows on clashing files spell one path in two ways, such as "./damaged.wav" and
    // "sub/../out", so comparing the arguments as plain text would miss them. Neither "sub" nor
    // "out" exists in that test, so the comparison must also work for files not yet made.
    const Case cases[] = {
        {"a whole tape", {good}, 0, ""},
        {"a missing block", {damaged}, 2, ""},
        {"silence: no block", {(scratch / "silence.wav").string()}, 2, ""},
        {"one take of two unreadable", {good, (scratch / "absent.wav").string()}, 2, "No such file"},
        {"nothing readable", {(scratch / "absent.wav").string()}, 1, "No such file"},
        {"junk without --raw-rate", {(scratch / "junk.bin").string()}, 1, "--raw-rate"},
        {"no RECORDING", {}, 1, "no RECORDING"},
        {"an unknown option", {"--bogus", good}, 1, "unknown option --bogus"},
        {"an unknown short option", {"-x", good}, 1, "unknown option -x"},
        {"an option without its value", {good, "--ssd"}, 1, "--ssd needs a value"},
        {"--catalog without -o", {"--catalog", good}, 1, "--catalog needs -o"},
        {"--uef-gzip without --uef", {"--uef-gzip", good}, 1, "--uef-gzip needs --uef"},
        {"--report without a name", {"--report=", good}, 1, "--report needs a file name"},
        {"a rate below 8 kHz", {"--raw-rate", "4000", good}, 1, "--raw-rate takes"},
        {"a rate that is no number", {"--raw-rate", "44k", good}, 1, "not '44k'"},
        {"an unknown channel", {"--channel", "centre", good}, 1, "auto, left, right or mix"},
        {"an unknown decoder", {"--decoder", "magic", good}, 1, "--decoder takes robust, classic"},
        {"--live with a RECORDING", {"--live", good}, 1, "--live takes no RECORDING"},
        {"--device without --live", {"--device", "hw:0", good}, 1, "--device needs --live"},
        {"--keep-audio without --live", {"--keep-audio", "take.wav", good}, 1, "--keep-audio needs --live"},
        {"--uef over the RECORDING", {good, "--uef", good}, 1, "--uef names the RECORDING"},
        {"--report over the second take, by another path",
         {good, damaged, "--report", (scratch / "." / "damaged.wav").string()}, 1, "--report names the RECORDING"},
        {"--uef and --ssd the same new file",
         {good, "--uef", (scratch / "out").string(), "--ssd", (scratch / "sub" / ".." / "out").string()}, 1,
         "--ssd and --uef name the same file"},
        {"help", {"--help"}, 0, ""},
        {"version", {"--version"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramResult r = runRescue(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // Status 1 is shared by unreadable recordings and usage errors, and only the latter have
        // to mention --help. The message texts tell them apart; anything naming --raw-rate is
        // exempt, which covers the junk file and also the refused rate of 4000.
        if (c.status == 1 && r.err.find("could not be read") == std::string::npos &&
            r.err.find("No such file") == std::string::npos && r.err.find("--raw-rate") == std::string::npos) {
            EXPECT_NE(r.err.find("--help"), std::string::npos) << "a usage error points to the help";
        }
    }
}

TEST_F(RescueCommand, HelpAndVersionGoToStandardOutput)
{
    const ProgramResult help = runRescue({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: velmorin-rescue [OPTIONS] RECORDING..."), std::string::npos);
    for (const char* option : {"--output", "--catalog", "--ssd", "--uef", "--uef-gzip", "--json", "--report", "--raw-rate",
                               "--channel", "--decoder", "--quiet", "--help", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    const ProgramResult version = runRescue({"--version"});
    // The version macro must expand to a string literal, since it is joined to its neighbours at
    // compile time.
    EXPECT_EQ(version.out, "velmorin-rescue " VELMORIN_PROJECT_VERSION "\n");
    EXPECT_TRUE(version.err.empty());
}

// The tape itself is good in every row, so status 2 here comes from the failed output alone.
TEST_F(RescueCommand, AnOutputThatCannotBeWrittenIsSaidAndGivesStatusTwo)
{
    const std::string good = (scratch / "good.wav").string();
    // A folder takes the name that the rescued file GAME would get. Its parent "out" serves a
    // second time, as a report target that is itself a folder.
    std::filesystem::create_directories(scratch / "out" / "GAME");
    writeFile(scratch / "plain", "a file where the folder should be");
    std::filesystem::create_directories(scratch / "disc.ssd");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Held as std::string because the expected texts contain scratch paths known only at run
        // time. The "cannot make the folder: " row stops before the system's reason, which is thus
        // left open.
        std::string message;
    };
    const Case cases[] = {
        {"a folder where the file goes", {"-o", (scratch / "out").string(), good},
         (scratch / "out" / "GAME").string() + ": cannot write: a folder is in the way"},
        {"a file where the folder goes", {"-o", (scratch / "plain").string(), good},
         (scratch / "plain").string() + ": cannot make the folder: "},
        {"a folder where the disc image goes", {"--ssd", (scratch / "disc.ssd").string(), good},
         (scratch / "disc.ssd").string() + ": cannot write: Is a directory"},
        {"a folder where the report goes", {"--report", (scratch / "out").string(), good},
         (scratch / "out").string() + ": cannot write: Is a directory"},
        {"a report in a folder that is not there", {"--report", (scratch / "none" / "tape.html").string(), good},
         (scratch / "none" / "tape.html").string() + ": cannot write: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramResult r = runRescue(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("velmorin-rescue: " + c.message), std::string::npos) << r.err;
        // Every line about an output in one form: the program, the path, the reason.
        std::istringstream lines(r.err);
        // rfind with start position 0 can match only at the beginning of the line, so this tests
        // for a prefix. A stray line without program name and path fails even when the expected
        // message is present too.
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(line.rfind("velmorin-rescue: " + scratch.path().string(), 0), 0u) << line;
    }
    // The one entry is the GAME folder made above; a partial or temporary file left in "out" by
    // any of the runs would raise the count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch / "out"), {}), 1)
        << "a report not written leaves nothing beside it";
}

// Standard error is compared whole, not searched, so a separate line for each of the three files
// would fail the test. The count in brackets stands in for them.
TEST_F(RescueCommand, ADiscImageThatCannotBeWrittenIsSaidOnceForAllItsFiles)
{
    writeTape(scratch / "three.wav", {tapeFile("ONE", 10, 1), tapeFile("TWO", 10, 2), tapeFile("THREE", 10, 3)});
    const std::string image = (scratch / "none" / "disc.ssd").string();
    const ProgramResult r = runRescue({"--ssd", image, (scratch / "three.wav").string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velmorin-rescue: " + image + ": cannot write: No such file or directory (3 files not added)\n");

    const std::string junk = (scratch / "junk.ssd").string();
    writeFile(junk, std::string(1024, '\xff'));
    const ProgramResult notAnImage = runRescue({"--ssd", junk, (scratch / "three.wav").string()});
    EXPECT_EQ(notAnImage.status, 2);
    EXPECT_EQ(notAnImage.err, "velmorin-rescue: " + junk +
                                  ": not a usable disc image (nothing on it is changed) (3 files not added)\n");
    // The refused image must keep its old bytes, as the message promises, so the program has to
    // judge the content before it writes anything there.
    EXPECT_EQ(readFile(junk), std::string(1024, '\xff'));
}

// One file is run twice to show what the rate changes: status 1 without it, as nothing could be
// read, and status 2 with it, as the samples were read but held no blocks.
TEST_F(RescueCommand, RefusalsNameTheRecordingAndTheReason)
{
    const ProgramResult r = runRescue({(scratch / "junk.bin").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find((scratch / "junk.bin").string() + ": "), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << "no listing heading when nothing could be read";
    // With a rate it is read as raw samples: no tape in it, but read.
    const ProgramResult raw = runRescue({"--raw-rate", "44100", (scratch / "junk.bin").string()});
    EXPECT_EQ(raw.status, 2) << raw.err;
    EXPECT_NE(raw.out.find("no blocks found"), std::string::npos);
}
