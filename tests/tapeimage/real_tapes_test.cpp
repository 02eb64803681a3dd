// The real UEF and CSW transcriptions in the shared folder, where it exists: every image reads
// without error, the standard ones give complete files of good blocks, and every CSW reads to
// its end.
#include "support/real_tapes.h"
#include "tape/compare.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using namespace velmorin;

TEST(RealTapes, UefImagesReadAndTheStandardOnesGiveCompleteFiles)
{
    const std::vector<fs::path> files = testsupport::realTapes("uef");
    if (files.empty())
        GTEST_SKIP() << testsupport::noRealTapes("real UEF images");
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const tapeimage::UefImage image = tapeimage::readUefFile(path.string());
        ASSERT_EQ(image.error, "");
        EXPECT_FALSE(image.blocks.empty());
        for (const std::string& note : image.notes)
            EXPECT_EQ(note.find("unknown chunk"), std::string::npos) << note;
        // Written again by our writer and read back: the same blocks.
        std::string error;
        const tapeimage::UefImage again = tapeimage::readUef(tapeimage::uefBytes(image.blocks, {"test", true}, error));
        ASSERT_EQ(again.blocks.size(), image.blocks.size());
        for (size_t i = 0; i < image.blocks.size(); ++i) {
            EXPECT_EQ(again.blocks[i].bytes, image.blocks[i].bytes) << i;
            EXPECT_EQ(again.blocks[i].state, image.blocks[i].state) << i;
            EXPECT_EQ(again.blocks[i].baud, image.blocks[i].baud) << i;
        }
        if (path.filename().string().find("DoctorWho") != std::string::npos) {
            // Copy protection: bytes that switch between 300 and 1200 baud one at a time are
            // no standard blocks and are noted; the standard blocks between them are good.
            size_t good = 0;
            for (const tape::Block& block : image.blocks)
                good += block.state == tape::BlockState::ok;
            EXPECT_GT(good, 90u);
            ASSERT_FALSE(image.notes.empty());
            EXPECT_NE(image.notes[0].find("outside any block"), std::string::npos);
            continue;
        }
        // Every block good, and every file's blocks numbered 0, 1, 2, ... up to its last.
        uint16_t expected = 0;
        for (const tape::Block& block : image.blocks) {
            ASSERT_EQ(block.state, tape::BlockState::ok) << block.header.name << " " << block.header.number;
            EXPECT_EQ(block.header.number, expected) << block.header.name;
            expected = block.header.lastBlock() ? 0 : static_cast<uint16_t>(block.header.number + 1);
            EXPECT_GT(block.leadSeconds, 0);
        }
        EXPECT_EQ(expected, 0) << "the last file ends without its last block";
    }
}

TEST(RealTapes, CswRecordingsReadToTheirEnd)
{
    const std::vector<fs::path> files = testsupport::realTapes("csw");
    if (files.empty())
        GTEST_SKIP() << testsupport::noRealTapes("real CSW recordings");
    std::vector<float> buffer(65536);
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        std::string error;
        auto reader = tapeimage::CswReader::open(path.string(), error);
        ASSERT_TRUE(reader) << error;
        EXPECT_GE(reader->rate(), 44100);
        size_t samples = 0;
        while (size_t n = reader->read(buffer.data(), buffer.size()))
            samples += n;
        EXPECT_EQ(reader->failure(), "");
        EXPECT_GT(samples / reader->rate(), 200);  // minutes of tape, not a fragment
    }
}

TEST(RealTapes, EveryUefWrittenAgainKeepsTheSameBitsBetweenTheSameTonesAndSilences)
{
    std::vector<fs::path> files = testsupport::realTapes("uef");
    const std::vector<fs::path> archive = testsupport::realTapes("archive");
    files.insert(files.end(), archive.begin(), archive.end());
    if (files.empty())
        GTEST_SKIP() << "no real UEF images in " << testsupport::realTapesDir();
    for (const fs::path& path : files) {
        if (path.extension() != ".uef")
            continue;
        SCOPED_TRACE(path.filename().string());
        const tapeimage::UefImage image = tapeimage::readUefFile(path.string());
        ASSERT_EQ(image.error, "");
        EXPECT_EQ(image.failure, "");
        std::string error;
        const std::vector<uint8_t> written = tapeimage::uefBytes(image.timeline, {"test", true}, error);
        ASSERT_EQ(error, "");
        const tapeimage::UefImage again = tapeimage::readUef(written);
        ASSERT_EQ(again.error, "");
        EXPECT_EQ(tape::differences(tape::tapeBits(image.timeline), tape::tapeBits(again.timeline)), "");
        EXPECT_NEAR(again.seconds, image.seconds, 0.01);
        ASSERT_EQ(again.blocks.size(), image.blocks.size());
        for (size_t i = 0; i < image.blocks.size(); ++i) {
            EXPECT_EQ(again.blocks[i].bytes, image.blocks[i].bytes) << i;
            EXPECT_NEAR(again.blocks[i].start, image.blocks[i].start, 0.01) << i;
        }
    }
}
