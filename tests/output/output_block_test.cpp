// The output steps for every decoded block: host files growing block by block, the gap
// report, catalogue lines and the length test before a file goes to the disc image.
#include "output/output_block.h"
#include "output/output_fixture.h"
#include "support/lines_sink.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

using namespace outputtest;

// Feeds hand-made tape blocks to outputBlock in a scratch folder and checks the host files,
// catalogue, disc image and messages that result. Blocks go in one at a time in tape order, and
// block 0 starts a host file while later ones append to it. The block flagged 0x80 ends the file
// and sets off the catalogue line and the disc-image step. One settings object is passed along
// with the blocks and carries state between them: outputBlock marks failures in it and moves its
// image name on when an image is full. Parameterised suites derived from this fixture cover gaps,
// name clashes with the image and unwritable output.
class OutputBlock : public InScratchDir {
protected:
    // Feeds the blocks in order and returns what was said.
    Console feed(const std::vector<tape::Block>& blocks)
    {
        // Must exist before the first block goes in, so that the output is captured; take() comes
        // before out and err are read.
        Console console;
        for (const tape::Block& block : blocks)
            outputBlock(block, settings, consoleMessages());
        console.take();
        return console;
    }

    // Lives for one test and is changed by outputBlock, so a second feed in the same test goes on
    // from the state the first one left.
    OutputSettings settings;
};

// A file of count full blocks and a last one of lastLength bytes.
std::vector<tape::Block> fileBlocks(const std::string& name, int count, size_t lastLength, uint8_t lastFlag = 0x80)
{
    // Blocks 0 to count - 1 hold 256 bytes each and block number count ends the file, so a count
    // of 3 with 0x45 gives four blocks and 0x345 bytes. A count of 0 gives a file of one block.
    std::vector<tape::Block> blocks;
    for (int i = 0; i < count; ++i)
        blocks.push_back(makeBlock(name, static_cast<uint16_t>(i), 0, pattern(256, static_cast<uint8_t>(i))));
    blocks.push_back(makeBlock(name, static_cast<uint16_t>(count), lastFlag, pattern(lastLength, 0x80)));
    return blocks;
}

std::string joined(const std::vector<tape::Block>& blocks)
{
    // Block data in feeding order without headers, which is what a host file holds when its blocks
    // were appended as they came.
    std::string bytes;
    for (const tape::Block& block : blocks)
        bytes += asText(block.data());
    return bytes;
}

TEST_F(OutputBlock, OneBlockFileIsSavedCataloguedAndAdded)
{
    // The first three values are saveFiles, writeCatalog and imageName; the tests below use the
    // same order.
    settings = {true, true, "image.ssd", -1, {}, {}, {}};
    const tape::Block block = makeBlock("HELLO", 0, 0x80, pattern(0x2c), 0xffff0e00, 0xffff8023);
    const Console console = feed({block});

    EXPECT_EQ(read("HELLO"), asText(block.data()));
    EXPECT_EQ(read("__CATALOG__"), "\"HELLO\"            ffff0e00 ffff8023   2c    0\"HELLO\"\n");
    EXPECT_EQ(console.out, "adding file $.HELLO\n");
    EXPECT_EQ(console.err, "");
    EXPECT_FALSE(settings.failures.any);
    const DfsDisc disc = readDisc(read("image.ssd"));
    ASSERT_EQ(namesOf(disc), std::vector<std::string>{"$.HELLO"});
    EXPECT_EQ(fileOnDisc(disc, disc.entries[0]), asText(block.data()));
}

// What the steps say goes to the sink passed in, as notes and problems, and nowhere else.
TEST_F(OutputBlock, MessagesGoToTheSinkAlone)
{
    settings = {true, false, "image.ssd", -1, {}, {}, {}};
    LinesSink messages;
    Console console;
    // GAME jumps from block 0 to a last block 2, so its host file has 256 + 5 = 261 bytes where
    // block 2 implies 2 * 256 + 5 = 517. It is refused, and NEXT after it is still added.
    for (const tape::Block& block : {makeBlock("GAME", 0, 0, pattern(256)), makeBlock("GAME", 2, 0x80, pattern(5)),
                                     makeBlock("NEXT", 0, 0x80, pattern(5))})
        outputBlock(block, settings, messages);
    console.take();

    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "");
    EXPECT_EQ(messages.problems, std::vector<std::string>{"Missing block(s) 1 to 1"});
    EXPECT_EQ(messages.notes, (std::vector<std::string>{"not adding corrupt file GAME", "adding file $.NEXT"}));
}

// A reader hands on blocks cut short too (the classic reader, every attempt that named a
// block): none of them is saved, catalogued or added, not even a last block's header.
TEST_F(OutputBlock, BlocksCutShortAreNotWritten)
{
    settings = {true, true, "image.ssd", -1, {}, {}, {}};
    tape::Block cut = makeBlock("CUT", 0, 0x80, pattern(100));
    // Takes the end of the data away but leaves the header, so the block still has its name and
    // its last-block flag. Parsing again is what sets the state to cutShort.
    cut.bytes.resize(cut.bytes.size() - 40);
    cut = tape::parseBlock(cut.bytes);
    ASSERT_EQ(cut.state, tape::BlockState::cutShort);
    const Console console = feed({cut});

    EXPECT_FALSE(exists("CUT"));
    EXPECT_FALSE(exists("__CATALOG__"));
    EXPECT_FALSE(exists("image.ssd"));
    EXPECT_EQ(console.out + console.err, "");
    EXPECT_FALSE(settings.failures.any);
}

// A block read whole is written as read, whatever its CRCs say: velmorin never checks the
// header CRC and saves data whose CRC failed (its listing says so).
TEST_F(OutputBlock, DamagedBlocksReadWholeAreWrittenAsRead)
{
    settings.saveFiles = true;
    tape::Block header = makeBlock("HDR", 0, 0, pattern(256, 1));
    // The byte just before the data belongs to the header CRC, so this spoils the check and leaves
    // name, number and data as they were.
    header.bytes[header.dataOffset() - 1] ^= 0x40;
    header = tape::parseBlock(header.bytes);
    tape::Block data = makeBlock("HDR", 1, 0x80, pattern(7, 2));
    data.bytes[data.dataOffset() + 3] ^= 0x01;
    data = tape::parseBlock(data.bytes);
    // Without these two checks the test could pass on blocks that were not damaged at all.
    ASSERT_EQ(header.state, tape::BlockState::headerCrcError);
    ASSERT_EQ(data.state, tape::BlockState::dataCrcError);
    feed({header, data});

    std::string expected = asText(pattern(256, 1)) + asText(pattern(7, 2));
    // Byte 3 of the second block lands at 256 + 3 = 259 in the host file, and the flipped bit must
    // still be there: the data is neither repaired nor dropped.
    expected[256 + 3] = static_cast<char>(expected[256 + 3] ^ 0x01);
    EXPECT_EQ(read("HDR"), expected);
}

// Block numbers as they arrive (the last one flagged as the end of the file), with -s and -a.
struct GapCase {
    const char* title;
    std::vector<uint16_t> numbers;
    std::string err;
    bool added;
};

void PrintTo(const GapCase& c, std::ostream* os)
{
    *os << c.title;
}

class Gaps : public OutputBlock, public ::testing::WithParamInterface<GapCase> {};

TEST_P(Gaps, AreReportedAndNotFilled)
{
    const GapCase& c = GetParam();
    settings = {true, false, "image.ssd", -1, {}, {}, {}};
    std::vector<tape::Block> blocks;
    for (size_t i = 0; i < c.numbers.size(); ++i) {
        // The last block gets the end flag and 0x45 bytes, the others are full, so the length a
        // file should have follows from its last number.
        const bool last = i + 1 == c.numbers.size();
        blocks.push_back(makeBlock("GAME", c.numbers[i], last ? 0x80 : 0, pattern(last ? 0x45 : 256, c.numbers[i])));
    }
    const Console console = feed(blocks);

    EXPECT_EQ(console.err, c.err);
    EXPECT_EQ(read("GAME"), joined(blocks)) << "every block appended as it came, nothing filled in";
    EXPECT_EQ(console.out, c.added ? "adding file $.GAME\n" : "not adding corrupt file GAME\n");
    EXPECT_EQ(exists("image.ssd"), c.added);
    EXPECT_EQ(settings.failures.any, !c.added) << "a file left off the image fails the run";
}

// With 0, 1, 3 the host file has 2 * 256 + 69 = 581 bytes, but a last block 3 implies 3 * 256 + 69
// = 837, so it is refused. With 0, 1, 1, 2 no number is skipped and nothing is reported, yet the
// repeated block makes 837 bytes where 581 are due, so the length test refuses that file too. A
// file that starts above block 0 counts the blocks from 0 as missing.
INSTANTIATE_TEST_SUITE_P(
    Rows, Gaps,
    ::testing::Values(GapCase{"Complete", {0, 1, 2}, "", true},
                      GapCase{"OneMissing", {0, 1, 3}, "Missing block(s) 2 to 2\n", false},
                      GapCase{"FourMissing", {0, 5}, "Missing block(s) 1 to 4\n", false},
                      GapCase{"RunStartsInTheMiddle", {3, 4}, "Missing block(s) 0 to 2\n", false},
                      GapCase{"SecondBlockFirst", {1}, "Missing block(s) 0 to 0\n", false},
                      GapCase{"BlockDecodedTwice", {0, 1, 1, 2}, "", false},
                      GapCase{"TwoGaps", {0, 2, 5}, "Missing block(s) 1 to 1\nMissing block(s) 3 to 4\n", false}),
    ByTitle());

TEST_F(OutputBlock, BlockZeroStartsTheHostFileAfresh)
{
    settings.saveFiles = true;
    // Longer than anything the tape gives, so old bytes would show at the end if block 0 overwrote
    // the file without cutting it first.
    writeFile(dir / "GAME", std::string(5000, 'x'));
    std::vector<tape::Block> blocks = {makeBlock("GAME", 0, 0, pattern(256, 1)), makeBlock("GAME", 1, 0, pattern(256, 2))};
    // A second block 0 arrives before the first run has seen an end flag. The half-finished file
    // is dropped, 256 + 10 bytes remain, and no gap is reported for the restart.
    const std::vector<tape::Block> again = fileBlocks("GAME", 1, 10);
    blocks.insert(blocks.end(), again.begin(), again.end());
    const Console console = feed(blocks);

    EXPECT_EQ(read("GAME"), joined(again));
    EXPECT_EQ(console.err, "");
}

TEST_F(OutputBlock, NamesThatMapAlikeShareOneHostFile)
{
    settings.saveFiles = true;
    // Both names become A~B. The second block has number 1, so it is appended and does not start
    // the file again.
    feed({makeBlock("A*B", 0, 0, pattern(256, 1)), makeBlock("A?B", 1, 0x80, pattern(3, 2))});
    EXPECT_EQ(read("A~B"), asText(pattern(256, 1)) + asText(pattern(3, 2)));
}

TEST_F(OutputBlock, AllDotNameStaysInTheWorkingDirectory)
{
    settings.saveFiles = true;
    // Used unchanged, this name would mean the parent directory.
    feed({makeBlock("..", 0, 0x80, pattern(20))});
    EXPECT_EQ(read("~~"), asText(pattern(20)));
}

TEST_F(OutputBlock, EmptyLastBlockStillEndsTheFile)
{
    settings = {true, true, "image.ssd", -1, {}, {}, {}};
    // The last block has number 2 and no data, so the length is 2 * 256 + 0 = 512, shown as 200 in
    // the catalogue because its numbers are hexadecimal.
    std::vector<tape::Block> blocks = fileBlocks("DATA", 2, 0);
    const Console console = feed(blocks);

    EXPECT_EQ(read("DATA").size(), 512u);
    EXPECT_EQ(read("__CATALOG__"), "\"DATA\"                 1900     8023  200    0\"DATA\"\n");
    EXPECT_EQ(console.out, "adding file $.DATA\n");
}

TEST_F(OutputBlock, EmptyFileOfOneBlock)
{
    settings = {true, true, "image.ssd", -1, {}, {}, {}};
    // A single last block without data must still create the host file, and its length of 0 passes
    // the test for the image.
    const Console console = feed({makeBlock("EMPTY", 0, 0x80, {}, 0xe00, 0)});

    EXPECT_TRUE(exists("EMPTY"));
    EXPECT_EQ(read("EMPTY"), "");
    EXPECT_EQ(read("__CATALOG__"), "\"EMPTY\"                 e00        0    0    0\"EMPTY\"\n");
    EXPECT_EQ(console.out, "adding file $.EMPTY\n");
}

TEST_F(OutputBlock, CatalogueLinesOfTheTwoExamples)
{
    settings.writeCatalog = true;
    std::vector<tape::Block> blocks = fileBlocks("GAME", 3, 0x45);
    // Flag 0x81 is the end flag 0x80 plus bit 0, which shows as L in the catalogue. The line opens
    // with the tape name and closes with the host name, where the dash has become a tilde.
    blocks.push_back(makeBlock("MY-PROG", 0, 0x81, pattern(0x1c), 0xffff0e00, 0xffff8023));
    const Console console = feed(blocks);

    EXPECT_EQ(read("__CATALOG__"),
              "\"GAME\"         " "   " "     1900" "     8023" "  345" "    0" "\"GAME\"\n"
              "\"MY-PROG\"      " " L " " ffff0e00" " ffff8023" "   1c" "    0" "\"MY~PROG\"\n");
    EXPECT_FALSE(exists("GAME")) << "-c alone saves nothing";
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "");
}

TEST_F(OutputBlock, CatalogueIsAppendedToAcrossRuns)
{
    settings.writeCatalog = true;
    // Lines already in the catalogue must survive, unlike a host file, which block 0 starts again.
    writeFile(dir / "__CATALOG__", std::string("earlier line\n"));
    feed({makeBlock("X", 0, 0x80, pattern(1))});
    EXPECT_EQ(read("__CATALOG__"), "earlier line\n\"X\"                    1900     8023    1    0\"X\"\n");
}

TEST_F(OutputBlock, EmptyTapeNameIsCataloguedButNotSaved)
{
    settings = {true, true, "image.ssd", -1, {}, {}, {}};
    const Console console = feed({makeBlock("", 0, 0x80, pattern(10), 0x3000, 0x3000)});

    EXPECT_EQ(read("__CATALOG__"), "\"\"             " "   " "     3000" "     3000" "    a" "    0" "\"\"\n");
    EXPECT_EQ(console.out, "") << "no host file, so the disc-image step ends in silence";
    EXPECT_EQ(console.err, "") << "a file without a name has no host file to fail";
    EXPECT_FALSE(settings.failures.any);
    EXPECT_FALSE(exists("image.ssd"));
}

TEST_F(OutputBlock, BlocksBeforeTheLastGiveNoCatalogueLineNorImage)
{
    settings = {true, true, "image.ssd", -1, {}, {}, {}};
    // Flag 0x01 on the second block lacks the end bit 0x80, so the file stays open and neither
    // step runs.
    const Console console = feed({makeBlock("GAME", 0, 0, pattern(256)), makeBlock("GAME", 1, 0x01, pattern(256))});
    EXPECT_FALSE(exists("__CATALOG__"));
    EXPECT_FALSE(exists("image.ssd"));
    EXPECT_EQ(console.out, "");
}

TEST_F(OutputBlock, ImageWithoutSaveTakesTheHostFileLeftBefore)
{
    settings.imageName = "image.ssd";
    const std::vector<tape::Block> blocks = fileBlocks("GAME", 1, 0x10);
    // With saving off the image step reads whatever GAME is in the folder. Its 256 + 16 = 272
    // bytes match what the last block implies, so it is accepted.
    writeFile(dir / "GAME", joined(blocks));
    const Console console = feed(blocks);

    EXPECT_EQ(console.out, "adding file $.GAME\n");
    const DfsDisc disc = readDisc(read("image.ssd"));
    ASSERT_EQ(disc.entries.size(), 1u);
    EXPECT_EQ(fileOnDisc(disc, disc.entries[0]), joined(blocks));
}


TEST_F(OutputBlock, ShortHostFileLeftBeforeIsRefused)
{
    settings.imageName = "image.ssd";
    // 100 bytes where the last block implies 272.
    writeFile(dir / "GAME", std::string(100, 'g'));
    const Console console = feed(fileBlocks("GAME", 1, 0x10));
    EXPECT_EQ(console.out, "not adding corrupt file GAME\n");
    EXPECT_FALSE(exists("image.ssd"));
}

TEST_F(OutputBlock, CorruptFileIsNamedByItsTapeName)
{
    settings = {true, false, "image.ssd", -1, {}, {}, {}};
    // The host file here is MY~PROG, but the message must show the name as it was on the tape.
    const Console console =
        feed({makeBlock("MY-PROG", 0, 0, pattern(256)), makeBlock("MY-PROG", 2, 0x80, pattern(3))});
    EXPECT_EQ(console.out, "not adding corrupt file MY-PROG\n");
}

// A directory or a pipe that happens to carry the host file's name: nothing is saved,
// nothing is added, the run does not wait on the pipe, and it says so.
TEST_F(OutputBlock, HostNameTakenByADirectoryOrPipe)
{
    settings = {true, true, "image.ssd", -1, {}, {}, {}};
    std::filesystem::create_directory(dir / "GAME");
    // Opening a pipe for writing normally waits for a reader, and there is none here, so a plain
    // open would hang the test.
    ASSERT_EQ(mkfifo((dir / "PIPE").c_str(), 0644), 0);
    std::vector<tape::Block> blocks = fileBlocks("GAME", 1, 5);
    const std::vector<tape::Block> pipe = fileBlocks("PIPE", 0, 5);
    blocks.insert(blocks.end(), pipe.begin(), pipe.end());
    const Console console = feed(blocks);

    EXPECT_TRUE(std::filesystem::is_directory(dir / "GAME"));
    EXPECT_TRUE(std::filesystem::is_fifo(dir / "PIPE"));
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "Can't write file GAME: Is a directory\nCan't write file PIPE: Operation not permitted\n");
    EXPECT_TRUE(settings.failures.any);
    EXPECT_FALSE(exists("image.ssd"));
    const std::string catalogue = read("__CATALOG__");
    EXPECT_EQ(std::count(catalogue.begin(), catalogue.end(), '\n'), 2) << "the catalogue lines are written all the same";
}

// A tape file named like the disc image would cut the image and lose the files on it.
class TapeFileNamedLikeTheImage : public OutputBlock, public ::testing::WithParamInterface<const char*> {};

TEST_P(TapeFileNamedLikeTheImage, LeavesTheImageAlone)
{
    // Saving starts off, so the first feed builds the image from the GAME file below, whose 300
    // bytes equal the 256 + 44 that the blocks imply.
    settings = {false, false, GetParam(), -1, {}, {}, {}};
    writeFile(dir / "GAME", asText(pattern(300)));
    feed(fileBlocks("GAME", 1, 44));
    const std::string image = read("image.ssd");

    settings.saveFiles = true;
    settings.writeCatalog = true;
    // Two blocks are refused but the message comes once. The ./image.ssd row names the same file
    // in another spelling, so comparing the names as text would not be enough to protect it.
    const Console console = feed(fileBlocks("image.ssd", 1, 10));
    EXPECT_EQ(read("image.ssd"), image);
    EXPECT_EQ(console.out, "not saving file image.ssd over the disc image\n");
    EXPECT_TRUE(settings.failures.any);
    EXPECT_TRUE(exists("__CATALOG__"));
}

INSTANTIATE_TEST_SUITE_P(ImageNames, TapeFileNamedLikeTheImage, ::testing::Values("image.ssd", "./image.ssd"));

// The image that filled and was stepped away from still holds its 31 files: a later tape file
// of its name is not saved over it.
TEST_F(OutputBlock, NoHostFileIsSavedOverAnImageSteppedAwayFrom)
{
    settings.saveFiles = true;
    settings.imageName = "image.ssd";
    std::vector<tape::Block> tape;
    // A DFS catalogue holds 31 files, so the 32nd goes to a new image and imageName changes from
    // image.ssd to jmage.ssd.
    for (int i = 0; i < 32; ++i) {
        const std::vector<tape::Block> file = fileBlocks("F" + std::to_string(i), 0, 10);
        tape.insert(tape.end(), file.begin(), file.end());
    }
    feed(tape);
    ASSERT_EQ(settings.imageName, "jmage.ssd");
    const std::string full = read("image.ssd");
    ASSERT_EQ(readDisc(full).entries.size(), 31u);
    ASSERT_FALSE(settings.failures.any);

    // The current image is now jmage.ssd, so a check against that name alone would let this file
    // overwrite the full one.
    const Console console = feed(fileBlocks("image.ssd", 0, 10));
    EXPECT_EQ(read("image.ssd"), full);
    EXPECT_EQ(console.out, "not saving file image.ssd over the disc image\n");
    EXPECT_TRUE(settings.failures.any);
}

// Output asked for that cannot be written: said on standard error once for each file and
// run, standard output as it always was, decoding goes on, and the run counts as failed.
struct UnwritableCase {
    const char* title;
    OutputSettings settings;
    std::vector<std::string> folders; // made in the working directory first
    rlim_t fileSizeLimit;             // 0: none
    std::string out;
    std::string err;
    std::vector<std::string> written; // files that must hold what the tape gave
};

void PrintTo(const UnwritableCase& c, std::ostream* os)
{
    *os << c.title;
}

class Unwritable : public OutputBlock, public ::testing::WithParamInterface<UnwritableCase> {};

// GAME of three blocks, then NEXT of one.
std::vector<tape::Block> twoFiles()
{
    std::vector<tape::Block> blocks = fileBlocks("GAME", 2, 0x10);
    blocks.push_back(makeBlock("NEXT", 0, 0x80, pattern(0x20, 9)));
    return blocks;
}

TEST_P(Unwritable, IsSaidOnceAndFailsTheRun)
{
    const UnwritableCase& c = GetParam();
    // Works on a copy, so failures noted during one row do not reach the shared constants or the
    // next row.
    settings = c.settings;
    for (const std::string& folder : c.folders)
        std::filesystem::create_directory(dir / folder);
    const std::vector<tape::Block> blocks = twoFiles();
    Console console;
    {
        // The limit can only be set up when a row asks for one, hence the optional. The inner
        // scope ends it before the console is taken and the files are read back.
        std::optional<FileSizeLimit> limit;
        if (c.fileSizeLimit != 0)
            limit.emplace(c.fileSizeLimit);
        for (const tape::Block& block : blocks)
            outputBlock(block, settings, consoleMessages());
    }
    console.take();

    EXPECT_EQ(console.out, c.out);
    EXPECT_EQ(console.err, c.err);
    // In these rows a message on standard error and a failed run go together, so one expected
    // value settles both.
    EXPECT_EQ(settings.failures.any, !c.err.empty());
    // The last block is the whole of NEXT, and the ones before it make up GAME.
    const std::vector<tape::Block> game(blocks.begin(), blocks.end() - 1);
    for (const std::string& name : c.written)
        EXPECT_EQ(read(name), name == "GAME" ? joined(game) : joined({blocks.back()})) << name;
    for (const std::string& folder : c.folders)
        EXPECT_TRUE(std::filesystem::is_directory(dir / folder)) << folder;
}

const OutputSettings saving{true, false, "", -1, {}, {}, {}};
const OutputSettings cataloguing{false, true, "", -1, {}, {}, {}};
const OutputSettings imaging{false, false, "image.ssd", -1, {}, {}, {}};
const OutputSettings everything{true, true, "image.ssd", -1, {}, {}, {}};

// GAME has three blocks and the catalogue gets two lines, yet each failed target is reported once.
// In the FullDisc row GAME stops at the limit of 300 bytes, as two blocks already need 512, while
// the 32 bytes of NEXT fit. When GAME cannot be saved with the image also asked for, the image
// step passes over it without a second message and still adds NEXT.
INSTANTIATE_TEST_SUITE_P(
    Rows, Unwritable,
    ::testing::Values(
        UnwritableCase{"Clean", everything, {}, 0, "adding file $.GAME\nadding file $.NEXT\n", "", {"GAME", "NEXT"}},
        UnwritableCase{"HostFileIsAFolder", saving, {"GAME"}, 0, "", "Can't write file GAME: Is a directory\n",
                       {"NEXT"}},
        UnwritableCase{"HostFileIsAFolderWithImage", everything, {"GAME"}, 0, "adding file $.NEXT\n",
                       "Can't write file GAME: Is a directory\n", {"NEXT"}},
        UnwritableCase{"CatalogueIsAFolder", cataloguing, {"__CATALOG__"}, 0, "",
                       "Can't write file __CATALOG__: Is a directory\n", {}},
        UnwritableCase{"ImageWithoutSave", imaging, {}, 0, "",
                       "not adding GAME to the disc image: no host file GAME (save it with -s)\n"
                       "not adding NEXT to the disc image: no host file NEXT (save it with -s)\n",
                       {}},
        // GAME's second and third blocks pass the limit; NEXT is small enough.
        UnwritableCase{"FullDisc", saving, {}, 300, "", "Can't write file GAME: File too large\n", {"NEXT"}}),
    ByTitle());

TEST_F(OutputBlock, ImageWithoutSaveNamesTheHostFileItLacks)
{
    settings.imageName = "image.ssd";
    // The message gives both names: the tape name for the file that was left out, and the host
    // name for the file to look for in the folder.
    const Console console = feed(fileBlocks("MY-PROG", 0, 0x10));
    EXPECT_EQ(console.out, "");
    EXPECT_EQ(console.err, "not adding MY-PROG to the disc image: no host file MY~PROG (save it with -s)\n");
    EXPECT_FALSE(exists("image.ssd"));
}

} // namespace
