// Generated tapes decoded by the program with the output options: what lands in the working
// directory must be the files that were put on tape.
#include "output/output_fixture.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <cstdio>

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

using namespace outputtest;

// Builds tapes in memory, runs the decoder program on them and compares what it leaves behind with
// what went onto the tape. The fixture writes the samples beside a work folder and starts the
// program inside that folder, so the files found there are the program's own. Expected catalogue
// lines and host names are worked out by the helpers here, and the disc image is read back through
// the independent DFS reader. Runs made by one test share the work folder, so a later run sees the
// host files of an earlier one.
std::vector<uint8_t> bytesFrom(size_t count, uint8_t seed)
{
    return pattern(count, seed);
}

// The host name rule for the plain names used here: '-' and '*' become '~'.
std::string hostNameOf(std::string name)
{
    for (char& c : name)
        if (c == '-' || c == '*')
            c = '~';
    return name;
}

std::string catalogueLine(const tapegen::TapeFile& file)
{
    char line[128];
    const std::string quoted = '"' + file.name + '"';
    // The quoted name is padded to 15 columns and the numbers are in hex, right-aligned: 700 bytes
    // print as 2bc after two spaces. The last column holds the host name, so MY-PROG appears
    // twice, the second time as MY~PROG.
    std::snprintf(line, sizeof line, "%-15s%s%9x%9x%5zx%5x\"%s\"\n", quoted.c_str(), file.locked ? " L " : "   ",
                  file.load, file.exec, file.data.size(), 0, hostNameOf(file.name).c_str());
    return line;
}

class TapeOutput : public ::testing::Test {
protected:
    ProgramResult decode(const tapegen::TapeWriter& tape, const std::vector<std::string>& options)
    {
        tapegen::writeRaw(dir / "tape.raw", tape.samples());
        std::vector<std::string> args = {"-r", "../tape.raw"};
        args.insert(args.end(), options.begin(), options.end());
        RunSettings settings;
        settings.workDir = work;
        return runVelmorin(args, settings);
    }

    std::string made(const std::string& name) const { return readFile(work / name); }
    bool madeExists(const std::string& name) const { return std::filesystem::exists(work / name); }

    void SetUp() override { std::filesystem::create_directory(work); }

    ScratchDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    std::filesystem::path work = dir / "work";
};

// The sizes sit around the 256-byte block: none, less than one, exactly one, one byte over two
// (513), and two and a part (700). Two entries share the name X.GAME, and the tests depend on the
// order, since they pick entries by index.
const std::vector<tapegen::TapeFile> tapeFiles = {
    {"PROGRAM", 0xFFFF0E00, 0xFFFF8023, bytesFrom(700, 3), false},
    {"MY-PROG", 0xFFFF0E00, 0xFFFF8023, bytesFrom(28, 9), true},
    {"NOTHING", 0x3000, 0x3000, {}, false},
    {"X.GAME", 0x1900, 0x8023, bytesFrom(256, 5), false},
    {"X.GAME", 0x2000, 0x2000, bytesFrom(513, 7), false},
};

TEST_F(TapeOutput, MultiFileTapeLandsOnHostFilesCatalogueAndImage)
{
    tapegen::TapeWriter tape;
    std::string listing = "name\tload\texec\tblock\tlength\tflag (80=last)\n";
    std::string catalogue;
    // A name without a directory goes under $. The second X.GAME is expected as Y.GAME, since
    // X.GAME is already in the image.
    const std::vector<std::string> dfsNames = {"$.PROGRAM", "$.MY-PROG", "$.NOTHING", "X.GAME", "Y.GAME"};
    for (size_t i = 0; i < tapeFiles.size(); ++i) {
        tape.addFile(tapeFiles[i]);
        for (const tapegen::BlockImage& block : tapegen::splitIntoBlocks(tapeFiles[i]))
            listing += tapegen::listingLine(block);
        listing += "adding file " + dfsNames[i] + "\n";
        catalogue += catalogueLine(tapeFiles[i]);
    }
    const ProgramResult r = decode(tape, {"-s", "-c", "-a", "image.ssd"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(made("__CATALOG__"), catalogue);
    EXPECT_EQ(made("PROGRAM"), asText(tapeFiles[0].data));
    EXPECT_EQ(made("MY~PROG"), asText(tapeFiles[1].data));
    EXPECT_EQ(made("NOTHING"), "");
    EXPECT_EQ(made("X.GAME"), asText(tapeFiles[4].data)) << "the second X.GAME started the host file afresh";

    const DfsDisc disc = readDisc(made("image.ssd"));
    EXPECT_EQ(disc.sectors, 800u);
    ASSERT_EQ(disc.entries.size(), tapeFiles.size());
    for (size_t i = 0; i < tapeFiles.size(); ++i) {
        const DfsEntry& entry = disc.entries[tapeFiles.size() - 1 - i]; // newest first
        const tapegen::TapeFile& file = tapeFiles[i];
        EXPECT_EQ(entry.name, dfsNames[i]);
        // Only the low 18 bits of an address are compared: 0xFFFF0E00 on tape is 0x30E00 in the
        // disc catalogue.
        EXPECT_EQ(entry.load, file.load & 0x3FFFF) << entry.name;
        EXPECT_EQ(entry.exec, file.exec & 0x3FFFF) << entry.name;
        EXPECT_FALSE(entry.locked) << "the disc copy is never locked";
        EXPECT_EQ(fileOnDisc(disc, entry), asText(file.data)) << entry.name;
    }
}

// Blocks of one four-block file GAME as they are put on tape.
struct DamagedFileCase {
    // Becomes part of the test's name through ByTitle, so it must be unique among the rows and
    // hold only letters, digits or underscores.
    const char* title;
    std::vector<uint16_t> blocks;
    std::string err;
};

void PrintTo(const DamagedFileCase& c, std::ostream* os)
{
    *os << c.title;
}

class DamagedFile : public TapeOutput, public ::testing::WithParamInterface<DamagedFileCase> {};

TEST_P(DamagedFile, IsSavedAsDecodedButNotAdded)
{
    const DamagedFileCase& c = GetParam();
    const std::vector<tapegen::BlockImage> blocks =
        tapegen::splitIntoBlocks({"GAME", 0x1900, 0x8023, bytesFrom(3 * 256 + 0x45, 1), false});
    tapegen::TapeWriter tape;
    std::string expected;
    for (uint16_t n : c.blocks) {
        tape.addBlock(blocks[n]);
        // Data is gathered in tape order, so a block that comes twice is expected twice in the
        // host file and a missing one leaves no gap: {0, 1, 3} gives 256 + 256 + 69 = 581 bytes.
        expected += asText(blocks[n].data);
    }
    const ProgramResult r = decode(tape, {"-s", "-a", "image.ssd"});

    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find(tapegen::listingLine(blocks[3]) + "not adding corrupt file GAME\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(made("GAME"), expected);
    EXPECT_FALSE(madeExists("image.ssd"));
}

INSTANTIATE_TEST_SUITE_P(Rows, DamagedFile,
                         ::testing::Values(DamagedFileCase{"BlockMissing", {0, 1, 3}, "Missing block(s) 2 to 2\n"},
                                           DamagedFileCase{"BlockTwice", {0, 1, 1, 2, 3}, ""},
                                           DamagedFileCase{"TapeStartsLate", {2, 3}, "Missing block(s) 0 to 1\n"}),
                         ByTitle());

TEST_F(TapeOutput, ImageAloneTakesHostFilesOfAnEarlierRun)
{
    tapegen::TapeWriter tape;
    tape.addFile(tapeFiles[0]);
    tape.addFile(tapeFiles[1]);
    const ProgramResult saving = decode(tape, {"-s"});
    ASSERT_EQ(saving.status, 0);
    // Without this check an image left by the first run could pass for the work of the second.
    ASSERT_FALSE(madeExists("image.ssd"));

    const ProgramResult adding = decode(tape, {"-a", "image.ssd"});
    EXPECT_NE(adding.out.find("adding file $.PROGRAM\n"), std::string::npos) << adding.out;
    EXPECT_NE(adding.out.find("adding file $.MY-PROG\n"), std::string::npos) << adding.out;
    const DfsDisc disc = readDisc(made("image.ssd"));
    ASSERT_EQ(namesOf(disc), (std::vector<std::string>{"$.MY-PROG", "$.PROGRAM"}));
    EXPECT_EQ(fileOnDisc(disc, disc.entries[1]), asText(tapeFiles[0].data));
    EXPECT_EQ(fileOnDisc(disc, disc.entries[0]), asText(tapeFiles[1].data));
}

} // namespace
