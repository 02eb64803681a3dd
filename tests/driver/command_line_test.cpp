// The command line as a user meets it: every row runs the built program.
#include "driver/options.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

// Argument lists are run through the built program, and its exit status, standard output and
// standard error are compared exactly. Those rows all end with status 1 before anything is
// decoded. Command lines that are accepted go straight to parseCommandLine inside the test process
// instead, so the settings they produce can be read from RunOptions without starting a sound-card
// or file run.
const std::string usage = std::string(bannerText()) + helpText();

struct CommandLineCase {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* title;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const CommandLineCase& c, std::ostream* os)
{
    *os << c.title;
}

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, AnswersExactly)
{
    const CommandLineCase& c = GetParam();
    // The rows that expect a missing file rely on this folder holding neither tape.raw nor a file
    // called -x.
    ScratchDir dir;
    RunSettings settings;
    settings.workDir = dir.path();
    const ProgramResult r = runVelmorin(c.args, settings);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

// Built from usage, so it must stay below it: constants in one source file are initialised in the
// order they are defined.
const std::string notFound = "Sample file not found.\n\n" + usage;

// Only the first letter after the dash picks the option, so -wav is -w and lacks its name. In
// {"-r", "-x"} the -x is consumed as the file name, giving the not-found text instead of an
// unknown switch.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Values(
        CommandLineCase{"NoArgument", {}, 1, usage, ""},
        CommandLineCase{"UnknownAfterValidOptions", {"-s", "-c", "-x"}, 1, usage, "unknown switch -x\n"},
        CommandLineCase{"LoneDash", {"-"}, 1, usage, "unknown switch -\n"},
        CommandLineCase{"DoubleDash", {"--"}, 1, usage, "unknown switch --\n"},
        CommandLineCase{"Digit", {"-1"}, 1, usage, "unknown switch -1\n"},
        CommandLineCase{"UpperCase", {"-S"}, 1, usage, "unknown switch -S\n"},
        CommandLineCase{"HelpStopsTheScan", {"-s", "-h", "-r", "tape.raw"}, 1, usage, ""},
        CommandLineCase{"QuestionMark", {"-?", "-x"}, 1, usage, ""},
        CommandLineCase{"MissingFile", {"-r", "tape.raw"}, 1, notFound, ""},
        CommandLineCase{"LettersAfterTheOption", {"-rx", "tape.raw"}, 1, notFound, ""},
        CommandLineCase{"SaveAndCatalogWords", {"-save", "-cat", "-s-", "-c-", "-r", "tape.raw"}, 1, notFound, ""},
        CommandLineCase{"NameTakenWhateverItBegins", {"-r", "-x"}, 1, notFound, ""},
        CommandLineCase{"MissingNameAfterR", {"-r"}, 1, usage, "option -r needs a file name\n"},
        CommandLineCase{"MissingNameAfterA", {"-s", "-a"}, 1, usage, "option -a needs a file name\n"},
        CommandLineCase{"MissingNameAfterW", {"-wav"}, 1, usage, "option -w needs a file name\n"}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.title); });

TEST(CommandLineParse, OverridesAndSwitches)
{
    struct Row {
        std::vector<const char*> args;
        SourceKind source;
        std::string sampleName;
        bool save, catalog;
        std::string image;
    };
    // The last row stores a pointer into this string, so it must outlive rows.
    const std::string longName(200, 'n');
    // Later options win: -i after -r restores the sound card yet keeps the sample name. A dash
    // right after the letter switches off, even in -c-x, while -cx switches on.
    const std::vector<Row> rows = {
        {{"velmorin", "-r", "tape.raw", "-i"}, SourceKind::soundCard, "tape.raw", false, false, ""},
        {{"velmorin", "-w", "a.wav", "-r", "b.raw"}, SourceKind::rawFile, "b.raw", false, false, ""},
        {{"velmorin", "tape.raw"}, SourceKind::soundCard, "", false, false, ""},
        {{"velmorin", "-s", "-s-"}, SourceKind::soundCard, "", false, false, ""},
        {{"velmorin", "-save", "-cat"}, SourceKind::soundCard, "", true, true, ""},
        {{"velmorin", "-c", "-cx", "-c-x"}, SourceKind::soundCard, "", false, false, ""},
        {{"velmorin", "-a", ""}, SourceKind::soundCard, "", false, false, ""},
        {{"velmorin", "-a", "disc.ssd", "-a", "other.ssd"}, SourceKind::soundCard, "", false, false, "other.ssd"},
        {{"velmorin", "-r", longName.c_str()}, SourceKind::rawFile, longName, false, false, ""},
    };
    for (const Row& row : rows) {
        // Fresh options for each row, so no setting carries over from the one before.
        RunOptions options;
        const ParseResult result = parseCommandLine(static_cast<int>(row.args.size()), row.args.data(), options);
        SCOPED_TRACE(row.args.size() > 1 ? row.args[1] : "");
        EXPECT_EQ(result.status, ParseStatus::run);
        EXPECT_EQ(options.source, row.source);
        EXPECT_EQ(options.sampleName, row.sampleName);
        EXPECT_EQ(options.output.saveFiles, row.save);
        EXPECT_EQ(options.output.writeCatalog, row.catalog);
        EXPECT_EQ(options.output.imageName, row.image);
    }
}

} // namespace
