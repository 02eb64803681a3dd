// What a listing sink learns of every attempt at a block, in-process through the classic
// decoding's entry point: the parts as they arrive, the finished record, how the attempt
// ended and where it lay on the recording.
#include "blocks/classic_decoding.h"
#include "blocks/listing.h"
#include "sources/memory_source.h"
#include "tape/tape.h"
#include "tape_run.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace velmorin;

namespace {

using blocktest::fileData;
using blocktest::listingHeader;
using tapegen::BlockImage;
using tapegen::TapeWriter;

// Every attempt as the sink was told it, and the block it made, when it made one.
struct Attempt {
    BlockAttempt attempt;
    std::string echoedName;
    std::vector<std::pair<BlockPart, uint32_t>> fields;
    std::string failure; // empty when there was none
    int32_t failureAt = 0;
    bool handedOn = false;
    tape::Block block;
};

// The listing and the block stream of one decoding; a block arrives just after the end of
// its attempt.
class GatheringSink final : public ListingSink, public tape::BlockSink {
public:
    void heading() override { ++headings; }
    void nameCharacter(char c) override { current.echoedName += c; }
    void field(BlockPart part, uint32_t value) override { current.fields.emplace_back(part, value); }
    void attemptEnded(const BlockAttempt& attempt, const InputException* failure) override
    {
        current.attempt = attempt;
        if (failure) {
            current.failure = failure->text;
            current.failureAt = failure->first;
        }
        attempts.push_back(std::move(current));
        current = Attempt{};
    }
    void block(tape::Block&& block) override
    {
        ASSERT_FALSE(attempts.empty());
        ASSERT_FALSE(attempts.back().handedOn);
        attempts.back().handedOn = true;
        attempts.back().block = std::move(block);
    }

    int headings = 0;
    std::vector<Attempt> attempts;

private:
    Attempt current;
};

std::vector<uint8_t> dataOf(const tape::Block& block)
{
    return std::vector<uint8_t>(block.data().begin(), block.data().end());
}

tapegen::SignalSettings squareAt44100()
{
    tapegen::SignalSettings settings;
    settings.shape = tapegen::Shape::square;
    return settings;
}

// Lead tone, the block byte by byte, trailer and gap; the end of every byte is returned.
std::vector<size_t> addStaged(TapeWriter& tape, const BlockImage& block)
{
    const tapegen::TapeLayout layout;
    tape.leadTone(layout.leadSeconds);
    std::vector<size_t> ends = blocktest::renderBytes(tape.signal(), block.bytes());
    tape.leadTone(layout.trailerSeconds);
    tape.gap(layout.gapSeconds);
    return ends;
}

GatheringSink decode(const std::vector<uint8_t>& samples)
{
    MemorySource source(samples);
    GatheringSink sink;
    decodeBlocks(source, sink, sink);
    return sink;
}

// Good blocks: every field as it arrived and in the record, the data and its CRC as read,
// the place from the sync byte's start bit to the sample after the data CRC's stop bit; the
// input's end in the last hunt is an attempt cut short that reached nothing.
TEST(ListingSink, EveryBlockWithItsPartsRecordAndPlace)
{
    const tapegen::TapeFile file{"SINKS", 0x1900, 0x8023, fileData(300, 21), true};
    const std::vector<BlockImage> images = tapegen::splitIntoBlocks(file);
    TapeWriter tape(squareAt44100());
    std::vector<std::vector<size_t>> ends;
    for (const BlockImage& image : images)
        ends.push_back(addStaged(tape, image));
    const std::vector<uint8_t> samples = tape.samples();

    const GatheringSink sink = decode(samples);
    EXPECT_EQ(sink.headings, 1);
    ASSERT_EQ(sink.attempts.size(), images.size() + 1);
    const double bitLength = 44100 / 1200.0;
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        const BlockImage& image = images[i];
        const Attempt& a = sink.attempts[i];
        const BlockAttempt& t = a.attempt;
        const tape::Block& b = a.block;
        EXPECT_EQ(t.status, AttemptStatus::complete);
        EXPECT_TRUE(a.handedOn);
        EXPECT_EQ(t.reached, BlockPart::data);
        EXPECT_EQ(t.bytes.front(), 0x2A);
        EXPECT_EQ(a.failure, "");
        EXPECT_EQ(a.echoedName, image.name);
        EXPECT_EQ(t.name(), image.name);
        EXPECT_EQ(b.header.name, image.name);
        const std::vector<std::pair<BlockPart, uint32_t>> fields = {
            {BlockPart::load, image.load},
            {BlockPart::exec, image.exec},
            {BlockPart::blockNumber, image.blockNumber},
            {BlockPart::length, static_cast<uint32_t>(image.data.size())},
            {BlockPart::flag, image.flag},
        };
        EXPECT_EQ(a.fields, fields);
        EXPECT_EQ(b.header.load, image.load);
        EXPECT_EQ(b.header.exec, image.exec);
        EXPECT_EQ(b.header.number, image.blockNumber);
        EXPECT_EQ(b.header.flag, image.flag);
        ASSERT_EQ(b.header.length, image.data.size());
        EXPECT_EQ(dataOf(b), image.data);
        EXPECT_EQ(b.dataCrc, tape::tapeCrc(image.data));
        EXPECT_FALSE(t.dataCrcFailed);
        EXPECT_EQ(b.state, tape::BlockState::ok);
        // The sync byte is ten bits long and ends where its stop bit ends.
        EXPECT_NEAR(t.firstSample, static_cast<double>(ends[i][0]) - 10 * bitLength, 3.0);
        EXPECT_EQ(t.lastSample, static_cast<int32_t>(ends[i].back() + 1));
        EXPECT_EQ(b.startSample, t.firstSample);
        EXPECT_EQ(b.endSample, t.lastSample);
    }
    const Attempt& last = sink.attempts.back();
    EXPECT_EQ(last.attempt.status, AttemptStatus::cutShort);
    EXPECT_EQ(last.attempt.reached, BlockPart::none);
    EXPECT_FALSE(last.handedOn);
    EXPECT_EQ(last.failure, "end of file");
    EXPECT_EQ(last.failureAt, static_cast<int32_t>(samples.size()));
    EXPECT_EQ(last.attempt.lastSample, static_cast<int32_t>(samples.size()));
    EXPECT_GT(last.attempt.firstSample, sink.attempts[images.size() - 1].attempt.lastSample - 1);
}

// Each way an attempt can end, told with its reason, how far it got and what it held.
TEST(ListingSink, DamagedAttemptsSayHowAndWhereTheyEnded)
{
    const BlockImage block{"DAMAGE", 0x1900, 0x8023, 0, 0x80, {0, 0, 0, 0}, fileData(100, 22)};
    const size_t nameAt = 1;
    const size_t dataAt = nameAt + block.name.size() + 1 + 4 + 4 + 2 + 2 + 1 + 4 + 2;
    struct Row {
        const char* title;
        tapegen::BlockDamage damage;
        size_t cutAfterByte; // the recording ends 20 samples into this byte; 0: not cut
        std::vector<AttemptStatus> statuses;
        BlockPart reached;   // of the attempt at the block itself
        std::string failure;
        std::string name;
    };
    tapegen::BlockDamage flip;
    flip.flips.push_back({dataAt + 7, 0x10});
    tapegen::BlockDamage badStop;
    badStop.badStopBitAt = static_cast<int>(nameAt + 3);
    tapegen::BlockDamage fixByte;
    fixByte.syncBugFixByte = true;
    const Row rows[] = {
        {"data CRC error", flip, 0, {AttemptStatus::complete, AttemptStatus::cutShort}, BlockPart::data, "", "DAMAGE"},
        // The fourth name character's stop bit fails, so three were read; the recalibration
        // after it meets the end, in no attempt.
        {"bad stop bit in the name", badStop, 0, {AttemptStatus::abandoned}, BlockPart::sync,
         "expected stop bit (1)", "DAM"},
        {"sync bug fix byte", fixByte, 0,
         {AttemptStatus::wrongSync, AttemptStatus::complete, AttemptStatus::cutShort}, BlockPart::data, "", "DAMAGE"},
        {"end of input in the data", {}, dataAt + 50, {AttemptStatus::cutShort}, BlockPart::header, "end of file",
         "DAMAGE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        TapeWriter tape(squareAt44100());
        tape.addBlock(block, row.damage);
        std::vector<uint8_t> samples = tape.samples();
        if (row.cutAfterByte != 0) {
            TapeWriter staged(squareAt44100());
            const std::vector<size_t> ends = addStaged(staged, block);
            samples = staged.samples();
            samples.resize(ends[row.cutAfterByte - 1] + 20);
        }
        const GatheringSink sink = decode(samples);
        std::vector<AttemptStatus> statuses;
        for (const Attempt& a : sink.attempts)
            statuses.push_back(a.attempt.status);
        ASSERT_EQ(statuses, row.statuses);

        const Attempt& a = sink.attempts[row.statuses.front() == AttemptStatus::wrongSync ? 1 : 0];
        EXPECT_EQ(a.attempt.reached, row.reached);
        EXPECT_EQ(a.failure, row.failure);
        EXPECT_EQ(a.attempt.name(), row.name);
        EXPECT_EQ(a.echoedName, row.name);
        EXPECT_LT(a.attempt.firstSample, a.attempt.lastSample);
        if (!row.failure.empty()) {
            EXPECT_LE(a.failureAt, a.attempt.lastSample);
        }
        if (row.damage.syncBugFixByte) {
            EXPECT_EQ(sink.attempts[0].attempt.bytes, std::vector<uint8_t>{0xAA});
            EXPECT_FALSE(sink.attempts[0].handedOn);
        }
        // Every attempt that named a block makes one: whole, or cut short where it broke off
        // with the fields it read whole.
        ASSERT_TRUE(a.handedOn);
        EXPECT_EQ(a.block.header.name, row.name);
        EXPECT_EQ(a.block.state == tape::BlockState::cutShort, a.attempt.status != AttemptStatus::complete);
        if (row.reached == BlockPart::header) {
            EXPECT_TRUE(a.block.headerOk);
            EXPECT_EQ(a.block.header.load, block.load);
            EXPECT_EQ(a.block.header.length, block.data.size());
            EXPECT_EQ(a.block.bytes.size(), dataAt) << "the header read whole, the data broken off left out";
        }
        if (!row.damage.flips.empty()) {
            EXPECT_TRUE(a.attempt.dataCrcFailed);
            EXPECT_EQ(a.block.state, tape::BlockState::dataCrcError);
            EXPECT_EQ(a.block.dataCrc, tape::tapeCrc(block.data)) << "the CRC as read";
            EXPECT_EQ(dataOf(a.block)[7], block.data[7] ^ 0x10) << "the data as read";
        }
    }
}

// A block with an empty name counts from its zero byte, as a named one does from its first
// character: broken off after it, it is handed on cut short with the fields it read whole, so
// that the bytes it holds reach the tape; broken off in that zero byte, it is a sync byte and
// no more.
TEST(ListingSink, AnEmptyNameMakesABlockFromItsZeroByte)
{
    const BlockImage block{"", 0x1900, 0x8023, 1, 0x80, {0, 0, 0, 0}, fileData(100, 25)};
    const size_t zeroAt = 1;
    const size_t dataAt = zeroAt + 1 + 4 + 4 + 2 + 2 + 1 + 4 + 2;
    struct Row {
        const char* title;
        size_t badStopBitAt;
        BlockPart reached;
        bool handedOn;
    };
    const Row rows[] = {
        {"broken off in the load address", zeroAt + 2, BlockPart::name, true},
        {"broken off in the data", dataAt + 30, BlockPart::header, true},
        {"broken off in the zero byte", zeroAt, BlockPart::sync, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        TapeWriter tape(squareAt44100());
        tapegen::BlockDamage damage;
        damage.badStopBitAt = static_cast<int>(row.badStopBitAt);
        tape.addBlock(block, damage);
        const GatheringSink sink = decode(tape.samples());
        ASSERT_FALSE(sink.attempts.empty());
        const Attempt& a = sink.attempts.front();
        EXPECT_EQ(a.attempt.status, AttemptStatus::abandoned);
        EXPECT_EQ(a.attempt.reached, row.reached);
        EXPECT_EQ(a.failure, "expected stop bit (1)");
        ASSERT_EQ(a.handedOn, row.handedOn);
        if (!row.handedOn)
            continue;
        EXPECT_EQ(a.block.header.name, "");
        EXPECT_EQ(a.block.state, tape::BlockState::cutShort);
        EXPECT_EQ(a.block.startSample, a.attempt.firstSample);
        EXPECT_EQ(a.block.endSample, a.attempt.lastSample);
        if (row.reached == BlockPart::header) {
            EXPECT_TRUE(a.block.headerOk);
            EXPECT_EQ(a.block.header.load, block.load);
            EXPECT_EQ(a.block.header.number, block.blockNumber);
            EXPECT_EQ(a.block.header.length, block.data.size());
            EXPECT_EQ(a.block.bytes.size(), dataAt) << "the header read whole, the data broken off left out";
        }
    }
}

// The text listing through the entry point is the program's standard output, byte for byte,
// on a tape with good, damaged and cut blocks.
TEST(ListingSink, TextListingInProcessIsTheProgramsListing)
{
    const tapegen::TapeFile file{"TEXT", 0xffff0e00, 0xffff8023, fileData(600, 23), false};
    const std::vector<BlockImage> images = tapegen::splitIntoBlocks(file);
    TapeWriter tape;
    tapegen::BlockDamage flip;
    flip.flips.push_back({30, 0x01});
    tapegen::BlockDamage badStop;
    badStop.badStopBitAt = 3;
    tape.addBlock(images[0], flip);
    tape.addBlock(images[1], badStop);
    tape.addBlock(images[2]);
    std::vector<uint8_t> samples = tape.samples();
    samples.resize(samples.size() - 2000); // into the last block's trailer

    MemorySource source(samples);
    std::ostringstream out, errors;
    TextListing listing(out, errors);
    tape::BlockList blocks;
    decodeBlocks(source, listing, blocks);

    const auto program = blocktest::decodeRecording(samples);
    EXPECT_EQ(out.str(), program.result.out);
    EXPECT_EQ(errors.str(), program.result.err);
    EXPECT_NE(out.str().find(" Bad block!"), std::string::npos);
    EXPECT_NE(out.str().find(" Data CRC error!"), std::string::npos);
}

} // namespace
