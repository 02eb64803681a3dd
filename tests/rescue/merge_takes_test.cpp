// Takes of one tape merged into one list of blocks, through the command: two recordings that
// each lost a block make one whole file.
#include "rescue_fixture.h"

#include <gtest/gtest.h>

using namespace velmorin;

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
