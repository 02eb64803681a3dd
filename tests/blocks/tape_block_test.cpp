// The block record as readBlock leaves it, in-process on generated recordings read through
// the raw file source.
#include "blocks/listing.h"
#include "blocks/tape_block.h"
#include "decode/calibrate.h"
#include "decode/signal.h"
#include "report/report.h"
#include "sources/raw_file_source.h"
#include "tape_run.h"

#include <gtest/gtest.h>

#include <cstring>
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

    // readBlock's standard output; its standard error goes to lastErrors.
    std::string readListing(TapeBlock& block)
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const auto collect = [this] {
            std::cout.flush();
            lastErrors = ::testing::internal::GetCapturedStderr();
            return ::testing::internal::GetCapturedStdout();
        };
        try {
            readBlock(decoder, block, listing);
        } catch (...) {
            collect();
            throw;
        }
        return collect();
    }

    static void expectName(const TapeBlock& block, const std::string& name)
    {
        signed char expected[11] = {};
        std::memcpy(expected, name.data(), name.size());
        for (int i = 0; i < 11; ++i)
            EXPECT_EQ(block.name[i], expected[i]) << "name byte " << i;
    }

    RawFileSource source;
    Decoder decoder{source};
    TextListing listing{std::cout, std::cerr};
    ScratchDir dir;
    std::string lastErrors;
};

uint16_t headerCrcOf(const BlockImage& image)
{
    const std::vector<uint8_t> bytes = image.bytes();
    const size_t at = bytes.size() - (image.data.empty() ? 0 : image.data.size() + 2) - 2;
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// Every header field as read, the spare bytes in order, the data and both CRCs; a block of
// length 0 after it keeps that data and data CRC; the end of input leaves with ok false.
TEST_F(BlockRecord, HoldsTheBlockAsRead)
{
    const BlockImage withData{"REC", 0x11223344, 0x8899aabb, 7, 0x01, {1, 2, 0xfe, 4}, fileData(50, 21)};
    const BlockImage empty{"RECORD", 0xe00, 0x1f, 8, 0x81, {9, 8, 7, 6}, {}};
    tapegen::TapeWriter tape;
    tape.addBlock(withData);
    tape.addBlock(empty);
    start(tape.samples());

    TapeBlock block;
    EXPECT_EQ(readListing(block), tapegen::listingLine(withData));
    EXPECT_TRUE(block.ok);
    expectName(block, "REC");
    EXPECT_EQ(block.load, 0x11223344u);
    EXPECT_EQ(block.exec, 0x8899aabbu);
    EXPECT_EQ(block.blockNumber, 7);
    EXPECT_EQ(block.length, 50);
    EXPECT_EQ(block.flag, 0x01);
    EXPECT_EQ(std::vector<uint8_t>(block.spare, block.spare + 4), (std::vector<uint8_t>{1, 2, 0xfe, 4}));
    EXPECT_EQ(block.headerCrc, headerCrcOf(withData));
    EXPECT_EQ(block.data, withData.data);
    const uint16_t dataCrc = tapegen::tapeCrc(withData.data.data(), withData.data.size());
    EXPECT_EQ(block.dataCrc, dataCrc);

    EXPECT_EQ(readListing(block), tapegen::listingLine(empty));
    EXPECT_TRUE(block.ok);
    expectName(block, "RECORD");
    EXPECT_EQ(block.exec, 0x1fu);
    EXPECT_EQ(block.length, 0);
    EXPECT_EQ(block.flag, 0x81);
    EXPECT_EQ(std::vector<uint8_t>(block.spare, block.spare + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
    EXPECT_EQ(block.headerCrc, headerCrcOf(empty));
    EXPECT_EQ(block.data, withData.data) << "a block of length 0 keeps the data before it";
    EXPECT_EQ(block.dataCrc, dataCrc);

    EXPECT_THROW(readListing(block), GiveUpInputEx);
    EXPECT_FALSE(block.ok);
}

// The header CRC is stored as read and never checked.
TEST_F(BlockRecord, WrongHeaderCrcChangesNothing)
{
    const BlockImage image{"HDR", 0x1900, 0x1900, 0, 0x80, {0, 0, 0, 0}, fileData(20, 22)};
    const size_t crcLow = image.bytes().size() - image.data.size() - 2 - 1;
    tapegen::BlockDamage damage;
    damage.flips.push_back({crcLow, 0xff});
    tapegen::TapeWriter tape;
    tape.addBlock(image, damage);
    start(tape.samples());

    TapeBlock block;
    EXPECT_EQ(readListing(block), tapegen::listingLine(image));
    EXPECT_TRUE(block.ok);
    EXPECT_EQ(block.headerCrc, headerCrcOf(image) ^ 0xff);
    EXPECT_EQ(block.data, image.data);
}

// Every attempt starts with a cleared name: a short name after an abandoned long one
// carries none of its characters.
TEST_F(BlockRecord, NameClearedForEveryAttempt)
{
    const BlockImage eleven{"ELEVENCHARS", 0x1900, 0x1900, 0, 0x80, {0, 0, 0, 0}, fileData(20, 23)};
    const BlockImage shortName{"NEXT", 0x2000, 0x2000, 0, 0x80, {0, 0, 0, 0}, fileData(20, 24)};
    tapegen::TapeWriter tape;
    tape.addBlock(eleven);
    tape.gap(0.2);
    tape.addBlock(shortName);
    start(tape.samples());

    TapeBlock block;
    EXPECT_EQ(readListing(block), "ELEVENCHARS Bad block!\n" + tapegen::listingLine(shortName));
    EXPECT_EQ(lastErrors.rfind("filename too long at ", 0), 0u) << lastErrors;
    EXPECT_TRUE(block.ok);
    expectName(block, "NEXT");
}

} // namespace
