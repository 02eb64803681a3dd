// Takes of one tape merged into one list of blocks: the first good copy of every block wins.
#include "rescue/merge_takes.h"
#include "rescue_fixture.h"
#include "tape/files.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

tape::Block block(uint16_t number, bool last, int take, tape::BlockState state = tape::BlockState::ok)
{
    tape::BlockHeader h;
    h.name = "GAME";
    h.load = 0x1900;
    h.exec = 0x8023;
    h.number = number;
    h.flag = last ? 0x80 : 0;
    tape::Block b = tape::parseBlock(tape::blockBytes(h, std::vector<uint8_t>(last ? 10 : 256, uint8_t(number))));
    b.take = take;
    if (state != tape::BlockState::ok) {
        b.state = state;
        b.headerOk = state != tape::BlockState::headerCrcError;
    }
    return b;
}

std::string shape(const std::vector<tape::Block>& blocks)
{
    std::string s;
    for (const tape::Block& b : blocks)
        s += std::to_string(b.header.number) + (tape::isGood(b.state) ? "" : "!") + "/" + std::to_string(b.take) + " ";
    return s;
}

} // namespace

TEST(MergeTakes, TheFirstGoodCopyOfEveryBlockWins)
{
    using S = tape::BlockState;
    struct Case {
        const char* what;
        std::vector<std::vector<tape::Block>> takes;
        std::string merged;
    };
    const Case cases[] = {
        {"one take stands as it is", {{block(0, false, 0), block(1, true, 0, S::dataCrcError)}}, "0/0 1!/0 "},
        {"a good copy replaces a damaged one",
         {{block(0, false, 0), block(1, true, 0, S::dataCrcError)}, {block(0, false, 1), block(1, true, 1)}},
         "0/0 1/1 "},
        {"a good copy is kept over a later one",
         {{block(0, false, 0), block(1, true, 0)}, {block(0, false, 1), block(1, true, 1)}}, "0/0 1/0 "},
        {"a block the first take lacks goes in after the one it followed",
         {{block(0, false, 0), block(2, true, 0)}, {block(1, false, 1), block(2, true, 1)}}, "0/0 1/1 2/0 "},
        {"a later take's damaged copy fills no place that has a copy",
         {{block(0, true, 0, S::dataCrcError)}, {block(0, true, 1, S::cutShort)}}, "0!/0 "},
        {"a later take's damaged header is dropped",
         {{block(0, false, 0)}, {block(1, true, 1, S::headerCrcError)}}, "0/0 "},
        {"an empty first take", {{}, {block(0, true, 1)}}, "0/1 "},
        {"no takes", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(shape(rescue::mergeTakes(c.takes)), c.merged);
    }
}

TEST(MergeTakes, TwoDamagedRecordingsMakeOneWholeFile)
{
    using namespace rescuetest;
    ScratchDir scratch;
    const tapegen::TapeFile file = tapeFile("GAME", 3 * 256, 9);
    const auto blocks = tapegen::splitIntoBlocks(file);
    for (int missing : {0, 2}) {
        tapegen::TapeWriter writer({}, quickLayout());
        for (int n = 0; n < 3; ++n)
            if (n != missing)
                writer.addBlock(blocks[static_cast<size_t>(n)]);
        writer.leadTone(0.2);
        tapegen::writeWav(scratch / ("take" + std::to_string(missing) + ".wav"), writer.samples(), {16, 1, 44100});
    }
    const std::string take0 = (scratch / "take0.wav").string();
    const std::string take2 = (scratch / "take2.wav").string();
    const InProcess alone = rescuetest::rescue({"-q", take0});
    EXPECT_EQ(alone.status, 2);
    const InProcess both = rescuetest::rescue({"-q", "-o", (scratch / "out").string(), take0, take2});
    EXPECT_EQ(both.status, 0) << both.out << both.err;
    EXPECT_EQ(bytesOf(scratch / "out" / "GAME"), file.data);
}
