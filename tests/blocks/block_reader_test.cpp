// The block reader end to end: generated recordings through the built program, with the
// listing and the reports expected from what was rendered.
#include "decode/renderings.h"
#include "tape_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

namespace {

using blocktest::decodeRecording;
using blocktest::fileData;
using blocktest::listing;
using blocktest::listingHeader;
using blocktest::partialLine;
using blocktest::renderBytes;
using tapegen::BlockImage;
using tapegen::TapeFile;
using tapegen::TapeWriter;

// Offsets in BlockImage::bytes(): the sync byte, the name and its zero, then the header.
struct Offsets {
    explicit Offsets(const BlockImage& block) : name(1), load(name + block.name.size() + 1) {}
    size_t name;
    size_t load;
    size_t exec() const { return load + 4; }
    size_t data() const { return load + 4 + 4 + 2 + 2 + 1 + 4 + 2; }
};

tapegen::SignalSettings squareAt44100()
{
    tapegen::SignalSettings settings;
    settings.shape = tapegen::Shape::square;
    return settings;
}

const TapeFile first{"FIRST", 0x1900, 0x8023, fileData(40, 11), false};
const TapeFile next{"NEXT", 0xffff0e00, 0xffff8023, fileData(300, 12), false};

// Lead tone, the block rendered byte by byte, trailer and the gap after a file, as
// TapeWriter lays them out; the end of every byte is returned.
std::vector<size_t> addStaged(TapeWriter& tape, const std::vector<uint8_t>& bytes)
{
    const tapegen::TapeLayout layout;
    tape.leadTone(layout.leadSeconds);
    std::vector<size_t> ends = renderBytes(tape.signal(), bytes);
    tape.leadTone(layout.trailerSeconds);
    tape.gap(layout.gapSeconds);
    return ends;
}

// ---------------------------------------------------------------------------------------

class TapeOfSeveralFiles : public ::testing::TestWithParam<decodetest::Rendering> {};

// Single and many blocks, a 10-character name, an empty name, an empty file, a locked
// file, addresses with their top bits set: every block listed exactly, nothing else said.
TEST_P(TapeOfSeveralFiles, ListsEveryBlock)
{
    const tapegen::SignalSettings settings = decodetest::settingsFor(GetParam());
    const std::vector<TapeFile> files = {
        {"ONE", 0x1900, 0x8023, fileData(10, 1), false},
        {"TENLETTERS", 0xffff0e00, 0xffff8023, fileData(300, 2), false},
        {"BIG", 0x3000, 0x3000, fileData(1300, 3), false},
        {"", 0x2000, 0x2000, fileData(10, 4), false},
        {"EMPTY", 0xe00, 0, {}, false},
        {"MY~PROG", 0x1234, 0x5678, fileData(28, 5), true},
        {"EXACT", 0x7000, 0x7000, fileData(512, 6), false},
    };
    TapeWriter tape(settings);
    std::string expected = listingHeader;
    for (const TapeFile& file : files) {
        tape.addFile(file);
        expected += listing(file);
    }
    const auto run = decodeRecording(tape.samples());
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, expected);
    EXPECT_EQ(run.result.err, "");
}

INSTANTIATE_TEST_SUITE_P(RatesPolaritiesShapes, TapeOfSeveralFiles, decodetest::allRenderings(),
                         decodetest::renderingName);

// ---------------------------------------------------------------------------------------

// A flipped data byte: the block is listed with " Data CRC error!" and counts, the file's
// next block and the next file follow; the debug console shows both CRCs.
TEST(DamagedBlocks, DataCrcErrorIsReportedAndTheBlockCounts)
{
    const TapeFile hello{"HELLO", 0xffff0e00, 0xffff8023, fileData(300, 7), false};
    const std::vector<BlockImage> blocks = tapegen::splitIntoBlocks(hello);
    TapeWriter tape;
    tape.addFile(first);
    tape.addBlock(blocks[0]);
    tapegen::BlockDamage damage;
    damage.flips.push_back({Offsets(blocks[1]).data() + 7, 0x10});
    tape.addBlock(blocks[1], damage);
    tape.gap(0.2);
    tape.addFile(next);

    const std::string expected = listingHeader + listing(first) + tapegen::listingLine(blocks[0]) +
                                 tapegen::listingLine(blocks[1], true) + listing(next);
    const auto plain = decodeRecording(tape.samples());
    EXPECT_EQ(plain.result.out, expected);
    EXPECT_EQ(plain.result.err, "");

    std::vector<uint8_t> flipped = blocks[1].data;
    flipped[7] ^= 0x10;
    char line[80];
    std::snprintf(line, sizeof line, "data crc failed (read %x, calculated %x)\n",
                  unsigned{tapegen::tapeCrc(blocks[1].data.data(), blocks[1].data.size())},
                  unsigned{tapegen::tapeCrc(flipped.data(), flipped.size())});
    const auto debug = decodeRecording(tape.samples(), {"-d"}, true);
    EXPECT_EQ(debug.result.out, expected);
    EXPECT_NE(debug.result.terminal.find(line), std::string::npos) << debug.result.terminal;
}

// Eleven name characters: all echoed, the line ends " Bad block!", the report names the
// sample of the eleventh; after recalibrating on the next lead tone the next file is read.
TEST(DamagedBlocks, FilenameTooLong)
{
    TapeWriter tape(squareAt44100());
    tape.addFile(first);
    const BlockImage eleven{"ELEVENCHARS", 0x1900, 0x1900, 0, 0x80, {0, 0, 0, 0}, fileData(20, 8)};
    const std::vector<size_t> ends = addStaged(tape, eleven.bytes());
    tape.addFile(next);

    const auto run = decodeRecording(tape.samples());
    EXPECT_EQ(run.result.status, 0);
    EXPECT_EQ(run.result.out, listingHeader + listing(first) + "ELEVENCHARS Bad block!\n" + listing(next));
    EXPECT_EQ(run.result.err, "filename too long at " + std::to_string(ends[11] + 1) + "\n");
}

// A stretch of silence in place of a data byte loses the framing: the line ends
// " Bad block!" after all its fields, the report lies between the dropout and the end of
// the block, and the file's next block is listed after recalibration.
TEST(DamagedBlocks, DropoutInTheData)
{
    const TapeFile drop{"DROP", 0x1900, 0x1900, fileData(300, 9), false};
    const std::vector<BlockImage> blocks = tapegen::splitIntoBlocks(drop);
    const std::vector<uint8_t> bytes = blocks[0].bytes();
    const size_t lost = Offsets(blocks[0]).data() + 100;

    TapeWriter tape(squareAt44100());
    tape.addFile(first);
    tape.leadTone(tapegen::TapeLayout().leadSeconds);
    renderBytes(tape.signal(), blocktest::head(bytes, lost));
    const size_t dropoutStart = tape.samples().size();
    tape.signal().silence(0.05);
    renderBytes(tape.signal(), blocktest::tail(bytes, lost + 1));
    const size_t blockEnd = tape.samples().size();
    tape.leadTone(tapegen::TapeLayout().trailerSeconds);
    tape.addBlock(blocks[1]);
    tape.gap(0.2);
    tape.addFile(next);

    const auto run = decodeRecording(tape.samples());
    EXPECT_EQ(run.result.out, listingHeader + listing(first) + partialLine(blocks[0]) + " Bad block!\n" +
                                  tapegen::listingLine(blocks[1]) + listing(next));
    std::smatch match;
    const std::regex report("(expected start bit \\(0\\)|expected stop bit \\(1\\)) at ([0-9]+)\n");
    ASSERT_TRUE(std::regex_match(run.result.err, match, report)) << run.result.err;
    const size_t at = std::stoul(match[2].str());
    EXPECT_GT(at, dropoutStart);
    EXPECT_LE(at, blockEnd + 1);
}

// A bad stop bit in the third byte of the execution address is swallowed: the address keeps
// its two low bytes and the header goes on one byte early. Block number = exec byte 3 and
// block number low byte (312), length = block number high byte and length low byte (2000),
// flag = length high byte (0). The 0x2000 data bytes run into the trailer tone, where two
// '1's in a row give up the block at the sample where the trailer begins.
TEST(DamagedBlocks, BadStopBitInTheExecutionAddress)
{
    const BlockImage block{"STOPBIT", 0x1900, 0x12345678, 3, 0, {0, 0, 0, 0}, fileData(32, 10)};
    const std::vector<uint8_t> bytes = block.bytes();
    const size_t third = Offsets(block).exec() + 2;

    TapeWriter tape(squareAt44100());
    tape.addFile(first);
    tape.leadTone(tapegen::TapeLayout().leadSeconds);
    tapegen::SignalWriter& signal = tape.signal();
    renderBytes(signal, blocktest::head(bytes, third));
    signal.bit(0);
    for (int b = 0; b < 8; ++b)
        signal.bit((bytes[third] >> b) & 1);
    signal.bit(0);
    renderBytes(signal, blocktest::tail(bytes, third + 1));
    const size_t blockEnd = tape.samples().size();
    tape.leadTone(tapegen::TapeLayout().trailerSeconds);
    tape.gap(0.2);
    tape.addFile(next);

    const auto run = decodeRecording(tape.samples());
    EXPECT_EQ(run.result.out,
              listingHeader + listing(first) + "STOPBIT\t1900\t5678\t312\t2000\t0 Bad block!\n" + listing(next));
    EXPECT_EQ(run.result.err, "expected start bit (0) at " + std::to_string(blockEnd + 1) + "\n");
}

// 0xAA in the lead tone, with tone after it: reported on the debug console, the block after
// it read without a calibration in between. Any other wrong sync byte loses that block only.
TEST(DamagedBlocks, SyncBytes)
{
    struct Row {
        const char* title;
        bool fixByte;
        uint8_t syncMask;
        bool listed;
        std::string debugLine;
    };
    const Row rows[] = {
        {"0xAA in the lead tone", true, 0, true, "sync bug fix byte (&AA) found"},
        {"0x55 in place of 0x2A", false, 0x2A ^ 0x55, false, "bad sync byte 55"},
        {"0x2B in place of 0x2A", false, 0x2A ^ 0x2B, false, "bad sync byte 2b"},
    };
    const TapeFile odd{"SYNC", 0x1900, 0x1900, fileData(64, 13), false};
    const BlockImage block = tapegen::splitIntoBlocks(odd).front();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        TapeWriter tape;
        tape.addFile(first);
        tapegen::BlockDamage damage;
        damage.syncBugFixByte = row.fixByte;
        if (row.syncMask != 0)
            damage.flips.push_back({0, row.syncMask});
        tape.addBlock(block, damage);
        tape.gap(0.2);
        tape.addFile(next);

        const std::string expected =
            listingHeader + listing(first) + (row.listed ? tapegen::listingLine(block) : "") + listing(next);
        const auto run = decodeRecording(tape.samples(), {"-d"}, true);
        EXPECT_EQ(run.result.out, expected);
        EXPECT_EQ(run.result.err, "");
        const std::vector<std::string> debug = blocktest::lines(run.result.terminal);
        const auto found = std::find(debug.begin(), debug.end(), row.debugLine);
        ASSERT_NE(found, debug.end()) << run.result.terminal;
        if (row.fixByte) {
            ASSERT_NE(found + 1, debug.end());
            EXPECT_EQ(found[1].rfind("bit flank sign is ", 0), 0u) << "no calibration after &AA: " << found[1];
        }
    }
}

// The samples ending inside a block: the listing line stops where decoding stopped, without
// a line feed, and the run ends quietly. Inside the execution address the bytes read so
// far are listed (or the previous block's address, when none was read), and the end of
// input then leaves from the block number: that read meets the end once more, one sample
// number later.
TEST(DamagedBlocks, EndOfInputInsideABlock)
{
    const BlockImage block{"TRUNC", 0x1900, 0x12345678, 0, 0x80, {0, 0, 0, 0}, fileData(100, 14)};
    const Offsets at(block);
    struct Row {
        const char* title;
        size_t cutInByte; // the recording ends 20 samples into this byte; 0: in the lead tone
        std::string partial;
        size_t endReportedAfter; // samples beyond the recording's size
    };
    const Row rows[] = {
        {"in the lead tone", 0, "", 0},
        {"in the third name character", at.name + 2, "TR", 0},
        {"in the first byte of the execution address", at.exec(), "TRUNC\t1900\t8023", 1},
        {"in the third byte of the execution address", at.exec() + 2, "TRUNC\t1900\t5678", 1},
        {"in the last byte of the execution address", at.exec() + 3, "TRUNC\t1900\t345678", 1},
        {"in the data", at.data() + 50, partialLine(block), 0},
        {"in the data CRC", at.data() + 101, partialLine(block), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        TapeWriter tape;
        tape.addFile(first);
        const std::vector<size_t> ends = addStaged(tape, block.bytes());
        std::vector<uint8_t> samples = tape.samples();
        const auto lead = static_cast<size_t>(tapegen::TapeLayout().leadSeconds * 44100);
        samples.resize(row.cutInByte == 0 ? ends[0] - lead / 2 : ends[row.cutInByte - 1] + 20);

        const auto run = decodeRecording(samples, {"-d"}, true);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.out, listingHeader + listing(first) + row.partial);
        EXPECT_EQ(run.result.err, "");
        const std::string end = "end of file at " + std::to_string(samples.size() + row.endReportedAfter) + "\n";
        ASSERT_GE(run.result.terminal.size(), end.size());
        EXPECT_EQ(run.result.terminal.substr(run.result.terminal.size() - end.size()), end);
    }
}

// The debug console changes nothing on standard output and standard error, over a noisy
// recording with failures of every kind; its lines reach the terminal only, and without
// a terminal -d is silent.
TEST(DebugConsole, SameOutputWithAndWithoutIt)
{
    tapegen::SignalSettings settings;
    settings.noise = 8;
    settings.seed = 5;
    TapeWriter tape(settings);
    tape.addFile(first);
    const TapeFile hello{"HELLO", 0xffff0e00, 0xffff8023, fileData(600, 15), false};
    const std::vector<BlockImage> blocks = tapegen::splitIntoBlocks(hello);
    tapegen::BlockDamage crc;
    crc.flips.push_back({Offsets(blocks[0]).data() + 3, 0x01});
    tape.addBlock(blocks[0], crc);
    tapegen::BlockDamage dropout;
    dropout.dropoutAt = Offsets(blocks[1]).data() + 30;
    dropout.dropoutSeconds = 0.03;
    tape.addBlock(blocks[1], dropout);
    tape.addBlock(blocks[2]);
    tape.gap(0.2);
    tape.addBlock(BlockImage{"ELEVENCHARS", 0x1900, 0x1900, 0, 0x80, {0, 0, 0, 0}, fileData(20, 16)});
    tape.gap(0.2);
    tape.addFile(next);

    const auto plain = decodeRecording(tape.samples());
    EXPECT_EQ(plain.result.status, 0);
    EXPECT_NE(plain.result.out.find(" Data CRC error!"), std::string::npos) << plain.result.out;
    EXPECT_NE(plain.result.out.find(" Bad block!"), std::string::npos) << plain.result.out;
    EXPECT_NE(plain.result.err, "");

    struct Row {
        const char* title;
        std::vector<std::string> args;
        bool withTerminal;
        bool debugLines;
    };
    const Row rows[] = {
        {"-d without a terminal", {"-d"}, false, false},
        {"-d on a terminal", {"-d"}, true, true},
        {"no -d on a terminal", {}, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        const auto run = decodeRecording(tape.samples(), row.args, row.withTerminal);
        EXPECT_EQ(run.result.status, 0);
        EXPECT_EQ(run.result.out, plain.result.out);
        EXPECT_EQ(run.result.err, plain.result.err);
        if (row.debugLines) {
            const std::string& terminal = run.result.terminal;
            EXPECT_EQ(terminal.rfind("average flank distance ", 0), 0u) << terminal;
            EXPECT_NE(terminal.find("data crc failed (read "), std::string::npos);
            EXPECT_NE(terminal.find("filename too long at "), std::string::npos);
            const std::string end = "end of file at " + std::to_string(run.samples) + "\n";
            EXPECT_EQ(terminal.substr(terminal.size() - std::min(terminal.size(), end.size())), end);
        } else {
            EXPECT_EQ(run.result.terminal, "");
        }
    }
}

} // namespace
