// Takes of one tape merged into one list of blocks, through the command: two recordings that
// each lost a block make one whole file; tape images and recordings of a protected tape make
// one tape with all its stretches; the exit status the same whatever the order of the takes.
#include "rescue_fixture.h"
#include "tape/compare.h"
#include "tapegen/convert.h"
#include "tapegen/protected.h"
#include "tapeimage/uef.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace velmorin;

TEST(MergeTakes, TwoDamagedRecordingsMakeOneWholeFile)
{
    using namespace rescuetest;
    ScratchDir scratch;
    // 768 bytes split into three blocks of 256, numbered 0 to 2, so a take can lose its first or
    // its last block and still hold the other two.
    const tapegen::TapeFile file = tapeFile("GAME", 3 * 256, 9);
    const auto blocks = tapegen::splitIntoBlocks(file);
    // take0.wav holds blocks 1 and 2, take2.wav holds blocks 0 and 1. Block 1 is in both, so the
    // merge must also use it just once for the saved file to match.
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
    // Shows that one take is not enough by itself: the missing block 0 gives status 2, so the 0
    // expected below can come only from combining the takes.
    const InProcess alone = rescuetest::rescue({"-q", take0});
    EXPECT_EQ(alone.status, 2);
    const InProcess both = rescuetest::rescue({"-q", "-o", (scratch / "out").string(), take0, take2});
    EXPECT_EQ(both.status, 0) << both.out << both.err;
    EXPECT_EQ(bytesOf(scratch / "out" / "GAME"), file.data);
}

namespace {

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes)
{
    // The stream is a temporary, closed at the end of this statement, so the bytes are on disc
    // before a rescue run opens the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Gives an empty string when both tapes hold the same bits, otherwise a text that the failed
// expectation prints. Comparing the timelines' bits, not the files' bytes, lets two UEFs that are
// written differently still count as the same tape.
std::string sameTape(const std::filesystem::path& original, const std::filesystem::path& copy)
{
    const tapeimage::UefImage a = tapeimage::readUefFile(original.string());
    const tapeimage::UefImage b = tapeimage::readUefFile(copy.string());
    // An output that cannot be read must fail the test with its own reason, not be compared as
    // whatever timeline the reader left.
    if (!b.error.empty())
        return b.error;
    return tape::differences(tape::tapeBits(a.timeline), tape::tapeBits(b.timeline));
}

} // namespace

TEST(MergeTakes, TapeImagesAndRecordingsOfAProtectedTapeMakeItWhole)
{
    // The protected tape as a UEF, as a copy of it, and played as audio (which the decoder gives
    // as blocks): in any mix and order, the UEF written is the tape, stretch for stretch.
    using namespace rescuetest;
    ScratchDir scratch;
    const std::vector<uint8_t> uef = tapegen::protectedTapeUef();
    writeBytes(scratch / "tape.uef", uef);
    writeBytes(scratch / "copy.uef", uef);
    tapegen::UefInfo info;
    tapegen::writeWav(scratch / "tape.wav", tapegen::uefToSamples(uef, {}, info), {16, 1, 44100});
    const std::string image = (scratch / "tape.uef").string(), copy = (scratch / "copy.uef").string(),
                      audio = (scratch / "tape.wav").string(), out = (scratch / "out.uef").string();
    // Audio comes both second and first, so the result may not depend on which kind of take is
    // read first.
    const std::vector<std::vector<std::string>> runs = {{image, copy}, {image, audio}, {audio, image}};
    for (const std::vector<std::string>& takes : runs) {
        SCOPED_TRACE(takes[0] + " " + takes[1]);
        // Each run writes to the same path, so the comparison below relies on this run having
        // replaced the UEF of the run before.
        std::vector<std::string> args = {"-q", "--uef", out};
        args.insert(args.end(), takes.begin(), takes.end());
        const InProcess run = rescuetest::rescue(args);
        // Only status 1 is ruled out, the one that refused runs end with. Status 2 passes too,
        // because what this test judges is the UEF.
        EXPECT_NE(run.status, 1) << run.err;
        EXPECT_EQ(sameTape(scratch / "tape.uef", out), "");
    }
}

TEST(MergeTakes, ExitStatusOwnsToDamageByOneRuleWhateverTheOrderOfTheTakes)
{
    // A standard file, then either a loader's stream with a header-like run of bytes in it
    // (its CRC fails: the stream's own bytes), or another file whose header a take read damaged.
    using namespace rescuetest;
    ScratchDir scratch;
    const tapegen::TapeFile game = tapeFile("GAME", 300, 3);
    // The data depends only on the block's number and length, so the same block built for two
    // takes is identical in both. Flag 0x80 marks a file's last block.
    auto blockBytes = [](const std::string& name, uint16_t number, size_t length, uint8_t flag) {
        tape::BlockHeader h;
        h.name = name;
        h.number = number;
        h.length = static_cast<uint16_t>(length);
        h.flag = flag;
        return tape::blockBytes(h, pattern(length, static_cast<uint8_t>(number + 1)));
    };
    enum class After { stream, damagedHeader, cleanHeader };
    auto write = [&](const std::string& name, After after) {
        tape::Timeline t;
        t.addTone(12000);
        // GAME is 300 bytes: a full block of 256, then 44 in the block flagged as last. It is
        // whole in every take, so only what follows it can change the status.
        t.addBytes(blockBytes("GAME", 0, 256, 0));
        t.addTone(2160);
        t.addBytes(blockBytes("GAME", 1, 44, 0x80));
        t.addTone(2400);
        t.addSilence(1);
        if (after == After::stream) {
            std::vector<uint8_t> stream(2000, 0x5A);
            std::vector<uint8_t> fake = blockBytes("LDR", 0, 16, 0x80);
            // The bit is flipped in the finished bytes, after the CRC was worked out, so the
            // header no longer agrees with its CRC.
            fake[2] ^= 0x04;
            // Lands at byte 600 of 2000, with stream bytes on both sides and no tone directly
            // before it, unlike a real block.
            std::copy(fake.begin(), fake.end(), stream.begin() + 600);
            t.addTone(6000);
            t.addBytes(stream);
        } else {
            std::vector<uint8_t> other = blockBytes("OTHER", 0, 32, 0x80);
            // One flipped bit is the sole difference between the damaged and the clean take. Here
            // the header follows a tone of its own, as a real block's does, so it counts as a file
            // that may be lost.
            if (after == After::damagedHeader)
                other[3] ^= 0x20;
            t.addTone(12000);
            t.addBytes(other);
        }
        t.addTone(2400);
        std::string error;
        writeBytes(scratch / name, tapeimage::uefBytes(t, {}, error));
        return (scratch / name).string();
    };
    const std::string stream = write("stream.uef", After::stream), streamCopy = write("stream2.uef", After::stream);
    const std::string damaged = write("damaged.uef", After::damagedHeader);
    const std::string clean = write("clean.uef", After::cleanHeader);
    struct Case {
        const char* what;
        std::vector<std::string> takes;
        int status;
    };
    // Two takes agreeing on the same damaged header do not clear it: the status stays 2 until a
    // take supplies the file whole.
    const Case cases[] = {
        {"a header-like run inside a loader's stream", {stream}, 0},
        {"the stream in two takes", {stream, streamCopy}, 0},
        {"a whole header that failed its CRC: a file that may be lost", {damaged}, 2},
        {"the damaged header's file whole in the other take", {damaged, clean}, 0},
        {"the damaged header in two takes", {damaged, write("damaged2.uef", After::damagedHeader)}, 2},
    };
    for (const Case& c : cases) {
        // For a case with one take, reversing changes nothing and the second pass simply repeats
        // the first.
        for (int order = 0; order < 2; ++order) {
            std::vector<std::string> takes = c.takes;
            if (order)
                std::reverse(takes.begin(), takes.end());
            SCOPED_TRACE(std::string(c.what) + (order ? ", the other way round" : ""));
            std::vector<std::string> args = {"-q"};
            args.insert(args.end(), takes.begin(), takes.end());
            const InProcess run = rescuetest::rescue(args);
            EXPECT_EQ(run.status, c.status) << run.out << run.err;
        }
    }
}
