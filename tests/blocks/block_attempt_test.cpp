// The attempt and the tape block that readBlock hands on, in-process on generated recordings
// read through the raw file source.
#include "blocks/block_reader.h"
#include "blocks/listing.h"
#include "decode/calibrate.h"
#include "decode/signal.h"
#include "report/report.h"
#include "sources/raw_file_source.h"
#include "tape_run.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace velmorin;

namespace {

using blocktest::fileData;
using tapegen::BlockImage;

class BlockRecord : public ::testing::Test {
protected:
    void TearDown() override { source.close(); }

    // Opens the recording and calibrates on its first lead tone, as the main loop does.
    void start(const std::vector<uint8_t>& samples)
    {
        tapegen::writeRaw(dir / "tape.raw", samples);
        ASSERT_TRUE(source.open((dir / "tape.raw").string().c_str()));
        calibrate(decoder);
    }

    // readBlock's standard output; its standard error goes to lastErrors, its blocks to blocks.
    std::string readListing()
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto collect = [this] {
            std::cout.flush();
            lastErrors = ::testing::internal::GetCapturedStderr();
            return ::testing::internal::GetCapturedStdout();
        };
        try {
            readBlock(decoder, attempt, listing, blocks);
        } catch (...) {
            collect();
            throw;
        }
        return collect();
    }

    // The block readBlock handed on last.
    const tape::Block& last() const { return blocks.blocks.back(); }

    RawFileSource source;
    ClassicDecoder decoder{source};
    TextListing listing{std::cout, std::cerr};
    ScratchDir dir;
    std::string lastErrors;
    BlockAttempt attempt;
    tape::BlockList blocks;
};

uint16_t headerCrcOf(const BlockImage& image)
{
    const std::vector<uint8_t> bytes = image.bytes();
    const size_t at = bytes.size() - (image.data.empty() ? 0 : image.data.size() + 2) - 2;
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Every header field as read, the spare bytes in order, the data and both CRCs, the bytes
// from the sync byte as on tape; a block of length 0 ends with its header; the end of input
// passes through and hands on nothing.
TEST_F(BlockRecord, HoldsTheBlockAsRead)
{
    const BlockImage withData{"REC", 0x11223344, 0x8899aabb, 7, 0x01, {1, 2, 0xfe, 4}, fileData(50, 21)};
    const BlockImage empty{"RECORD", 0xe00, 0x1f, 8, 0x81, {9, 8, 7, 6}, {}};
    tapegen::TapeWriter tape;
    tape.addBlock(withData);
    tape.addBlock(empty);
    start(tape.samples());

    EXPECT_EQ(readListing(), tapegen::listingLine(withData));
    ASSERT_EQ(blocks.blocks.size(), 1u);
    EXPECT_EQ(attempt.status, AttemptStatus::complete);
    const tape::BlockHeader& h = last().header;
    EXPECT_EQ(h.name, "REC");
    EXPECT_EQ(h.load, 0x11223344u);
    EXPECT_EQ(h.exec, 0x8899aabbu);
    EXPECT_EQ(h.number, 7);
    EXPECT_EQ(h.length, 50);
    EXPECT_EQ(h.flag, 0x01);
    EXPECT_EQ(std::vector<uint8_t>(h.spare, h.spare + 4), (std::vector<uint8_t>{1, 2, 0xfe, 4}));
    EXPECT_EQ(h.headerCrc, headerCrcOf(withData));
    EXPECT_EQ(std::vector<uint8_t>(last().data().begin(), last().data().end()), withData.data);
    EXPECT_EQ(last().dataCrc, tapegen::tapeCrc(withData.data.data(), withData.data.size()));
    EXPECT_EQ(last().bytes, withData.bytes());
    EXPECT_EQ(attempt.bytes, withData.bytes());
    EXPECT_EQ(last().state, tape::BlockState::ok);

    EXPECT_EQ(readListing(), tapegen::listingLine(empty));
    ASSERT_EQ(blocks.blocks.size(), 2u);
    const tape::BlockHeader& e = last().header;
    EXPECT_EQ(e.name, "RECORD");
    EXPECT_EQ(e.exec, 0x1fu);
    EXPECT_EQ(e.length, 0);
    EXPECT_EQ(e.flag, 0x81);
    EXPECT_EQ(std::vector<uint8_t>(e.spare, e.spare + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(e.headerCrc, headerCrcOf(empty));
    EXPECT_TRUE(last().data().empty());
    EXPECT_EQ(last().bytes, empty.bytes());
    EXPECT_EQ(last().state, tape::BlockState::ok);

    EXPECT_THROW(readListing(), GiveUpInputEx);
    EXPECT_EQ(attempt.status, AttemptStatus::underWay);
    EXPECT_EQ(blocks.blocks.size(), 2u);
}

// The header CRC is kept as read and never checked by the reader: the listing and the data
// are as for a good header; the tape block says its header failed.
TEST_F(BlockRecord, WrongHeaderCrcChangesNothing)
{
    const BlockImage image{"HDR", 0x1900, 0x1900, 0, 0x80, {0, 0, 0, 0}, fileData(20, 22)};
    const size_t crcLow = image.bytes().size() - image.data.size() - 2 - 1;
    tapegen::BlockDamage damage;
    damage.flips.push_back({crcLow, 0xff});
    tapegen::TapeWriter tape;
    tape.addBlock(image, damage);
    start(tape.samples());

    EXPECT_EQ(readListing(), tapegen::listingLine(image));
    EXPECT_EQ(attempt.status, AttemptStatus::complete);
    ASSERT_EQ(blocks.blocks.size(), 1u);
    EXPECT_EQ(last().header.headerCrc, headerCrcOf(image) ^ 0xff);
    EXPECT_EQ(std::vector<uint8_t>(last().data().begin(), last().data().end()), image.data);
    EXPECT_EQ(last().state, tape::BlockState::headerCrcError);
}

// Every attempt starts with a cleared name: a short name after an abandoned long one
// carries none of its characters, and the long one is no block.
TEST_F(BlockRecord, NameClearedForEveryAttempt)
{
    const BlockImage eleven{"ELEVENCHARS", 0x1900, 0x1900, 0, 0x80, {0, 0, 0, 0}, fileData(20, 23)};
    const BlockImage shortName{"NEXT", 0x2000, 0x2000, 0, 0x80, {0, 0, 0, 0}, fileData(20, 24)};
    tapegen::TapeWriter tape;
    tape.addBlock(eleven);
    tape.gap(0.2);
    tape.addBlock(shortName);
    start(tape.samples());

    EXPECT_EQ(readListing(), "ELEVENCHARS Bad block!\n" + tapegen::listingLine(shortName));
    EXPECT_EQ(lastErrors.rfind("filename too long at ", 0), 0u) << lastErrors;
    EXPECT_EQ(attempt.status, AttemptStatus::complete);
    EXPECT_EQ(attempt.name(), "NEXT");
    ASSERT_EQ(blocks.blocks.size(), 1u);
    EXPECT_EQ(last().header.name, "NEXT");
}

} // namespace
