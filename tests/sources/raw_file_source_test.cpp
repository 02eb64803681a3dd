// The raw source's end-of-input contract: every byte handed out, atEnd true during the call
// that hands out the last one, -1 from then on.
#include "sources/raw_file_source.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

// The factor 7 is odd, so any 256 bytes in a run of one i / 256 differ from each other, and the
// byte 256 places on is one higher: bytes[0] is 0, bytes[256] is 1. Byte 73 is 511 & 0xFF = 255,
// which must come out as 255 and not as the end mark -1.
std::vector<unsigned char> patternBytes(size_t count)
{
    std::vector<unsigned char> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

class RawFileLength : public ::testing::TestWithParam<size_t> {};

TEST_P(RawFileLength, HandsOutEveryByteAndEndsOnTheLast)
{
    const size_t length = GetParam();
    ScratchDir dir;
    const auto bytes = patternBytes(length);
    writeFile(dir / "tape.raw", bytes);

    RawFileSource source;
    ASSERT_TRUE(source.open((dir / "tape.raw").c_str()));
    EXPECT_EQ(source.atEnd(), length == 0);
    for (size_t i = 0; i < length; ++i) {
        // Asserting before each read pins the change of atEnd to the last nextSample call; ASSERT
        // also stops at the first wrong sample instead of reporting thousands.
        ASSERT_FALSE(source.atEnd()) << "at end before sample " << i + 1;
        ASSERT_EQ(source.nextSample(), bytes[i]) << "sample " << i + 1;
    }
    EXPECT_TRUE(source.atEnd());
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(source.nextSample(), -1);
        EXPECT_TRUE(source.atEnd());
    }
    EXPECT_TRUE(source.close());
}

// 65536 and 131072 put the end exactly on a multiple of 65536, their neighbours just beside one; 0
// skips the loop.
INSTANTIATE_TEST_SUITE_P(Lengths, RawFileLength, ::testing::Values(0u, 1u, 2u, 65535u, 65536u, 65537u, 100000u, 131072u));

TEST(RawFileSource, MissingFileDoesNotOpenAndHoldsNothing)
{
    ScratchDir dir;
    RawFileSource source;
    EXPECT_FALSE(source.open((dir / "absent.raw").c_str()));
    // An empty reason tells a missing file from a refused one.
    EXPECT_STREQ(source.failureReason(), "");
    EXPECT_TRUE(source.atEnd());
    EXPECT_EQ(source.nextSample(), -1);
}

TEST(RawFileSource, AFolderIsRefusedWithItsReason)
{
    ScratchDir dir;
    RawFileSource source;
    EXPECT_FALSE(source.open(dir.path().c_str()));
    EXPECT_STREQ(source.failureReason(), "is a folder, not a sample file");
    EXPECT_TRUE(source.atEnd());

    RunSettings settings;
    settings.workDir = dir.path();
    const ProgramResult r = runVelmorin({"-r", "."}, settings);
    EXPECT_EQ(r.status, 1);
    // Searching from position 0 backwards matches only at the start, so the text that follows is
    // left unchecked.
    EXPECT_EQ(r.out.rfind("Sample file not found.\n\n", 0), 0u);
    EXPECT_EQ(r.err, ".: is a folder, not a sample file\n");
}

TEST(RawFileSource, APipeIsRead)
{
    RunSettings settings;
    // A constant level holds no wave to list, so silence on both streams with status 0 shows the
    // pipe was accepted.
    settings.standardInput = std::string(1000, '\x80');
    const ProgramResult r = runVelmorin({"-r", "/dev/stdin"}, settings);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

} // namespace
