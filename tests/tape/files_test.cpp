#include "tape/files.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace velmorin::tape;

namespace {

// A block of GAME (or another file) as a reader gives it, placed at a tape time.
Block makeBlock(uint16_t number, bool last, size_t length = 256, std::string name = "GAME", double at = 0)
{
    BlockHeader h;
    h.name = std::move(name);
    h.load = 0x1900;
    h.exec = 0x8023;
    h.number = number;
    h.flag = last ? 0x80 : 0x00;
    std::vector<uint8_t> data(length);
    std::iota(data.begin(), data.end(), static_cast<uint8_t>(number * 16 + 1));
    Block b = parseBlock(blockBytes(h, data));
    b.start = at;
    b.end = at + 2;
    return b;
}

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

std::vector<Block> tape(std::initializer_list<Block> blocks)
{
    std::vector<Block> out(blocks);
    for (size_t i = 0; i < out.size(); ++i) {
        out[i].start = 10.0 * static_cast<double>(i);
        out[i].end = out[i].start + 2;
    }
    return out;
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
    EXPECT_EQ(f.length, 3u * 256 + 0x45);
    EXPECT_EQ(faultNumbers(f), (std::vector<uint16_t>{1, 2}));
    EXPECT_TRUE(f.faults[0].missing);
    EXPECT_DOUBLE_EQ(f.faults[0].start, 2.0);  // after block 0 ended
    EXPECT_FALSE(f.faults[1].missing);
    EXPECT_EQ(f.faults[1].state, BlockState::dataCrcError);
    EXPECT_DOUBLE_EQ(f.faults[1].start, 10.0);
    EXPECT_EQ(f.untrusted, (std::vector<ByteRange>{{256, 768}}));
    EXPECT_DOUBLE_EQ(f.start, 0.0);
    EXPECT_DOUBLE_EQ(f.end, 22.0);
}

TEST(AssembleFiles, ContentsKeepEveryBlockAtItsOffset)
{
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
    wild.header.number = 60000;
    Block other = damaged(makeBlock(1, false, 256, "GAMF"), BlockState::headerCrcError);
    Block superseded = damaged(makeBlock(1, false), BlockState::headerCrcError);
    const auto blocks = tape({makeBlock(0, false), wild, other, superseded, makeBlock(1, false), makeBlock(2, true, 1)});
    const auto files = assembleFiles(blocks);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].complete);
    EXPECT_EQ(files[0].blocks.size(), 3u);
    EXPECT_EQ(strayBlocks(blocks, files), (std::vector<size_t>{1, 2}));
}
