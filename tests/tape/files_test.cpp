/*
 * Checks how blocks read from a tape are grouped into files, which blocks are left over as strays,
 * and whether anything counts as damaged or lost. The helpers build blocks in memory, relabel them
 * as damaged or altered, and lay them out in time, since the gaps between blocks matter as well as
 * their headers. The tests pass such a list to assembleFiles, then hand the same list with the
 * resulting files to fileContents, strayBlocks or damagedOrLost. Files and faults refer to blocks
 * by their index in that list, so it must keep its order between these calls.
 */
#include "tape/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

using namespace velmorin::tape;

namespace {

// A block of GAME (or another file) as a reader gives it, placed at a tape time.
Block makeBlock(uint16_t number, bool last, size_t length = 256, std::string name = "GAME", double at = 0)
{
    // The header and data are encoded by blockBytes and read back by parseBlock, so the state,
    // header and bytes agree as they would for a block really read. Helpers that edit the result
    // afterwards change only the parsed fields, not the encoded bytes.
    BlockHeader h;
    h.name = std::move(name);
    h.load = 0x1900;
    h.exec = 0x8023;
    h.number = number;
    h.flag = last ? 0x80 : 0x00;
    std::vector<uint8_t> data(length);
    // The data counts up from a value set by the block number, so neighbouring blocks differ and a
    // block put at the wrong offset shows: block 1 begins at 0x11, block 2 at 0x21. The cast
    // wraps, so block 16 begins at 1 again, like block 0.
    std::iota(data.begin(), data.end(), static_cast<uint8_t>(number * 16 + 1));
    Block b = parseBlock(blockBytes(h, data));
    b.start = at;
    b.end = at + 2;
    return b;
}

// Only the label changes and the bytes stay whole, so a test can still compare the data of a block
// called damaged. For a header CRC error headerOk is cleared too, to keep the two fields
// consistent.
Block damaged(Block b, BlockState state)
{
    b.state = state;
    if (state == BlockState::headerCrcError)
        b.headerOk = false;
    return b;
}

// The machine takes the addresses of block 0 only; protected loaders change the later ones.
Block moved(Block b)
{
    b.header.load = 0x0D80;
    return b;
}

// The blocks one after another: each lasts seconds, with gap from one's end to the next start.
std::vector<Block> spaced(std::vector<Block> blocks, double seconds, double gap)
{
    // The times given by makeBlock are overwritten here. With 2 s blocks and a gap of 8 s, as
    // tape() asks, three blocks lie at 0-2, 10-12 and 20-22 s; the expected times in the tests
    // below come from this.
    double at = 0;
    for (Block& b : blocks) {
        b.start = at;
        b.end = at + seconds;
        at = b.end + gap;
    }
    return blocks;
}

// Far apart, every 10 s.
std::vector<Block> tape(std::initializer_list<Block> blocks)
{
    return spaced(std::vector<Block>(blocks), 2, 8);
}

std::vector<uint16_t> faultNumbers(const TapeFile& f)
{
    std::vector<uint16_t> n;
    for (const FileFault& fault : f.faults)
        n.push_back(fault.number);
    return n;
}

} // namespace

TEST(AssembleFiles, FilesBeginAndEndAsTheTapeSays)
{
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        // One entry for each expected file, in tape order, and complete runs parallel to it. An
        // incomplete file is still listed, under the name its found blocks carry, even when block
        // 0 is missing.
        std::vector<std::string> names;
        std::vector<bool> complete;
    };
    const Case cases[] = {
        {"one file of three blocks", tape({makeBlock(0, false), makeBlock(1, false), makeBlock(2, true, 10)}),
         {"GAME"}, {true}},
        {"two files", tape({makeBlock(0, true, 5, "A"), makeBlock(0, false, 256, "B"), makeBlock(1, true, 1, "B")}),
         {"A", "B"}, {true, true}},
        {"the same file twice", tape({makeBlock(0, true, 5), makeBlock(0, true, 5)}), {"GAME", "GAME"}, {true, true}},
        {"last block missing", tape({makeBlock(0, false), makeBlock(1, false)}), {"GAME"}, {false}},
        {"first block missing", tape({makeBlock(1, false), makeBlock(2, true, 3)}), {"GAME"}, {false}},
        {"a block beyond the last", tape({makeBlock(0, true, 5), makeBlock(1, false)}), {"GAME"}, {false}},
        {"a data CRC error", tape({makeBlock(0, false), damaged(makeBlock(1, true, 3), BlockState::dataCrcError)}),
         {"GAME"}, {false}},
        {"a repaired block counts as good",
         tape({makeBlock(0, false), damaged(makeBlock(1, true, 3), BlockState::repaired)}), {"GAME"}, {true}},
        {"an empty name", tape({makeBlock(0, true, 0, "")}), {""}, {true}},
        {"a loader that moves its last block", tape({makeBlock(0, false), moved(makeBlock(1, true, 3))}), {"GAME"},
         {true}},
        {"a damaged header that fits the file joins it",
         tape({makeBlock(0, false), damaged(makeBlock(1, false), BlockState::headerCrcError), makeBlock(2, true, 3)}),
         {"GAME"}, {false}},
        {"a damaged header that fits no file makes none",
         tape({makeBlock(0, false), damaged(makeBlock(1, false, 256, "GAMF"), BlockState::headerCrcError),
               makeBlock(2, true, 3)}),
         {"GAME"}, {false}},
        {"a later good copy fills the place of a damaged one",
         tape({makeBlock(0, false), damaged(makeBlock(1, true, 3), BlockState::dataCrcError), makeBlock(1, true, 3)}),
         {"GAME"}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto files = assembleFiles(c.blocks);
        // This must stop the test on a mismatch, because the loop below indexes names and complete
        // by the file's position.
        ASSERT_EQ(files.size(), c.names.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].name, c.names[i]);
            EXPECT_EQ(files[i].complete, c.complete[i]);
        }
    }
}

TEST(AssembleFiles, FaultsNameTheBlocksWithTheirTimesAndBytes)
{
    // Block 1 missing, block 2 damaged, block 3 the last.
    const auto blocks = tape({makeBlock(0, false), damaged(makeBlock(2, false), BlockState::dataCrcError),
                              makeBlock(3, true, 0x45)});
    const auto files = assembleFiles(blocks);
    ASSERT_EQ(files.size(), 1u);
    const TapeFile& f = files[0];
    EXPECT_FALSE(f.complete);
    EXPECT_TRUE(f.lastFound);
    // The missing block 1 still takes up 256 bytes, so the last block begins at 768 and the length
    // is 768 + 69 = 837.
    EXPECT_EQ(f.length, 3u * 256 + 0x45);
    EXPECT_EQ(faultNumbers(f), (std::vector<uint16_t>{1, 2}));
    EXPECT_TRUE(f.faults[0].missing);
    EXPECT_DOUBLE_EQ(f.faults[0].start, 2.0);  // after block 0 ended
    EXPECT_EQ(f.faults[0].index, -1);
    EXPECT_FALSE(f.faults[1].missing);
    EXPECT_EQ(f.faults[1].state, BlockState::dataCrcError);
    EXPECT_DOUBLE_EQ(f.faults[1].start, 10.0);
    EXPECT_EQ(f.faults[1].index, 1);  // the damaged copy's place in the list
    // The ranges are begin and end offsets. Missing block 1 covers 256-512 and damaged block 2
    // covers 512-768; as they touch, they are reported as one range.
    EXPECT_EQ(f.untrusted, (std::vector<ByteRange>{{256, 768}}));
    EXPECT_DOUBLE_EQ(f.start, 0.0);
    EXPECT_DOUBLE_EQ(f.end, 22.0);
}

TEST(AssembleFiles, ContentsKeepEveryBlockAtItsOffset)
{
    // Block 0 is absent, so block n sits at index n - 1 in this list. Its place in the contents is
    // filled with 256 zeros, while the damaged block 2 still gives its bytes as read.
    const auto blocks = tape({makeBlock(1, false), damaged(makeBlock(2, false), BlockState::dataCrcError),
                              makeBlock(3, true, 7)});
    const auto files = assembleFiles(blocks);
    ASSERT_EQ(files.size(), 1u);
    const auto bytes = fileContents(files[0], blocks);
    ASSERT_EQ(bytes.size(), 3u * 256 + 7);
    EXPECT_EQ(files[0].faults[0].start, 0.0);  // missing block 0: placed at the next one found
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(bytes[i], 0) << i;
    for (uint16_t n = 1; n <= 3; ++n) {
        const auto data = blocks[n - 1u].data();
        EXPECT_TRUE(std::equal(data.begin(), data.end(), bytes.begin() + 256 * n)) << n;
    }
}

TEST(AssembleFiles, ADamagedHeaderNeitherSwellsAFileNorHidesItsDamage)
{
    Block wild = damaged(makeBlock(1, false), BlockState::headerCrcError);
    // Placed by its number, this block would lie at 60000 * 256, over 15 million bytes into the
    // file.
    wild.header.number = 60000;
    Block other = damaged(makeBlock(1, false, 256, "GAMF"), BlockState::headerCrcError);
    Block superseded = damaged(makeBlock(1, false), BlockState::headerCrcError);
    const auto blocks = tape({makeBlock(0, false), wild, other, superseded, makeBlock(1, false), makeBlock(2, true, 1)});
    const auto files = assembleFiles(blocks);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].complete);
    EXPECT_EQ(files[0].blocks.size(), 3u);
    // The wild number and the foreign name are strays. The damaged copy at index 3 is not, since
    // it fits the file and the good block 1 after it takes its place.
    EXPECT_EQ(strayBlocks(blocks, files), (std::vector<size_t>{1, 2}));
}

namespace {

// Blocks one after another as a loader reads them: 0.9 s of lead tone between them.
std::vector<Block> readOn(std::vector<Block> blocks, double gap = 0.9)
{
    return spaced(std::move(blocks), 2.4, gap);
}

Block loaderBlock(uint16_t number, std::string name, uint8_t flag)
{
    // The flag is set in the parsed header only. Its top bit marks the last block, so 0x83 and
    // 0x87 end a run while 3 and 7 do not.
    Block b = makeBlock(number, false, 256, std::move(name));
    b.header.flag = flag;
    return b;
}

} // namespace

TEST(AssembleFiles, ALoaderThatRenamesAndRenumbersItsBlocksGivesOneNonStandardFile)
{
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        std::vector<bool> nonStandard;
        std::vector<bool> complete;
        // Counts places in the file, not blocks read: blocks 0 and 2 with block 1 lost give 3, and
        // a file B of which only block 1 was found gives 2.
        std::vector<size_t> blockCounts;
    };
    const Case cases[] = {
        {"names with trailing spaces, numbers counting down",
         readOn({loaderBlock(0, "BUSTER", 0), loaderBlock(0xFF, "BUSTER ", 3), loaderBlock(0x1FE, "BUSTER  ", 3),
                 loaderBlock(0x1FD, "BUSTE ", 0x83)}),
         {true}, {true}, {4}},
        {"a standard file, then credits counting up from 0x100 under words",
         readOn({makeBlock(0, false, 256, "JSW"), makeBlock(1, true, 38, "JSW"), loaderBlock(0x100, "  JET ", 7),
                 loaderBlock(0x101, "  SET ", 7), loaderBlock(0x102, " WILLY", 0x87)}),
         {false, true}, {true, true}, {2, 3}},
        {"a run whose last block never came",
         readOn({loaderBlock(0x100, "A", 7), loaderBlock(0x101, "B", 7)}), {true}, {false}, {2}},
        {"a damaged block in the run leaves it damaged",
         readOn({loaderBlock(0x100, "A", 7), damaged(loaderBlock(0x101, "B", 7), BlockState::dataCrcError),
                 loaderBlock(0x102, "C", 0x87)}),
         {true}, {false}, {3}},
        {"a block lost between two files leaves a long gap: two files", readOn({makeBlock(0, false, 256, "A"),
                                                                                 makeBlock(1, true, 10, "B")},
                                                                                3.5),
         {false, false}, {false, false}, {1, 2}},
        {"a block lost within a file: numbered on, the file stays standard",
         readOn({makeBlock(0, false), makeBlock(2, true, 3)}, 3.5), {false}, {false}, {3}},
        {"a block 0 always begins a file", readOn({makeBlock(0, false, 256, "A"), makeBlock(0, true, 3, "B")}),
         {false, false}, {false, true}, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto files = assembleFiles(c.blocks);
        ASSERT_EQ(files.size(), c.nonStandard.size());
        for (size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].nonStandard, c.nonStandard[i]) << i;
            EXPECT_EQ(files[i].complete, c.complete[i]) << i;
            EXPECT_EQ(files[i].blocks.size(), c.blockCounts[i]) << i;
        }
        // None of these cases should leave a stray that counts, so the answer must be true exactly
        // where some file is expected to be incomplete.
        EXPECT_EQ(damagedOrLost(c.blocks, files, strayBlocks(c.blocks, files)),
                  std::any_of(c.complete.begin(), c.complete.end(), [](bool whole) { return !whole; }));
    }
}

TEST(AssembleFiles, ANonStandardFileHoldsItsBlocksInTapeOrderWithNoPadding)
{
    // Numbers are no guide to position here: at 256 bytes a number, 0x1FE would land at offset
    // 130,560. The offsets instead add up the lengths of the blocks before, 0, 256 and 512, and
    // the 50 bytes of the last make 562.
    const auto blocks = readOn({loaderBlock(0, "BUSTER", 0), loaderBlock(0x1FE, "BUSTER ", 3),
                                makeBlock(0x1FD, true, 50, "BUSTE ")});
    const auto files = assembleFiles(blocks);
    ASSERT_EQ(files.size(), 1u);
    const TapeFile& f = files[0];
    EXPECT_EQ(f.blocks, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(f.offsets, (std::vector<uint32_t>{0, 256, 512}));
    EXPECT_EQ(f.length, 562u);
    EXPECT_TRUE(f.faults.empty());
    EXPECT_TRUE(f.untrusted.empty());
    std::vector<uint8_t> expected;
    for (const Block& b : blocks)
        expected.insert(expected.end(), b.data().begin(), b.data().end());
    EXPECT_EQ(fileContents(f, blocks), expected);
    EXPECT_DOUBLE_EQ(f.end, blocks.back().end);
}

TEST(DamagedOrLost, OnlyDamageOrAFileThatMayBeLostCounts)
{
    Block lostHeader = damaged(makeBlock(3, false, 256, "OTHER"), BlockState::headerCrcError);
    Block noise = lostHeader;
    // 64 KiB in blocks of 256 bytes needs only 256 numbers, so a failed header with this one is
    // not evidence of a lost file.
    noise.header.number = 0x4000; // no number a block of 64 KiB can have
    Block fragment = damaged(makeBlock(1, false, 256, "X"), BlockState::headerCrcError);
    // The state is replaced after damaged() has cleared headerOk, so the block is cut short and
    // its header still does not count as whole.
    fragment.state = BlockState::cutShort;
    struct Case {
        const char* what;
        std::vector<Block> blocks;
        bool status2;
        // Parallel to blocks: {false, true} says the second block lies in a loader's stream. That
        // excuses a stray header, but not a file that is itself incomplete. Left empty, it marks
        // no block as in a stream.
        std::vector<bool> inStream = {};
    };
    const Case cases[] = {
        {"every file complete", tape({makeBlock(0, true, 5)}), false},
        {"a whole header that failed its CRC inside a loader's stream",
         tape({makeBlock(0, true, 5), lostHeader}), false, {false, true}},
        {"a damaged file is damaged in a loader's stream too", tape({makeBlock(0, false)}), true, {true}},
        {"a file damaged", tape({makeBlock(0, false)}), true},
        {"a whole header that failed its CRC in no file",
         tape({makeBlock(0, true, 5), lostHeader}), true},
        {"a header that fails with a number no block has", tape({makeBlock(0, true, 5), noise}), false},
        {"a fragment cut short before its header was whole", tape({makeBlock(0, true, 5), fragment}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto files = assembleFiles(c.blocks);
        EXPECT_EQ(damagedOrLost(c.blocks, files, strayBlocks(c.blocks, files), c.inStream), c.status2);
    }
}
