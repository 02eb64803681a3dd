// The WAV source on hand-made files: the chunk walk, the four frame layouts, the fills and
// the end rule, the refusals (directly and as the user meets them), and hostile headers.
#include "driver/options.h"
#include "sources/wav_file_source.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

using namespace velmorin;

namespace {

using Bytes = std::vector<unsigned char>;

void append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// Adds the characters only, without a terminating zero, so a four-letter id takes four bytes.
void append(Bytes& to, const std::string& text)
{
    to.insert(to.end(), text.begin(), text.end());
}

// Lowest byte first: 0x1234 in two bytes becomes 34 12. Bits above the requested bytes are
// dropped, which some callers use to wrap a value to 16 bits.
void appendLe(Bytes& to, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        to.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The id is written as it stands and its length is not checked, so each row must give four
// characters, as in "fmt " with its trailing space.
struct Chunk {
    std::string id;
    Bytes body;
    std::optional<uint32_t> declaredSize = std::nullopt; // a size that lies; default: the body's
    bool padded = true;                                   // a pad byte after an odd body
};

// The 12-byte file header and the chunks, as a writer lays them out.
Bytes riff(const std::vector<Chunk>& chunks)
{
    Bytes body;
    append(body, "WAVE");
    for (const Chunk& c : chunks) {
        append(body, c.id);
        // The declared size leaves out the pad byte. A false size changes only this field; the
        // body is still written in full.
        appendLe(body, c.declaredSize.value_or(static_cast<uint32_t>(c.body.size())), 4);
        append(body, c.body);
        // Padding follows the real body, not the declared size. The value 0xEE is easy to
        // recognise where a pad byte turns up among the expected samples.
        if (c.padded && c.body.size() % 2 == 1)
            body.push_back(0xEE);
    }
    Bytes file;
    append(file, "RIFF");
    // Counts "WAVE" and all the chunks but not the eight bytes of "RIFF" and the size itself,
    // which is why the body is built first.
    appendLe(file, static_cast<uint32_t>(body.size()), 4);
    append(file, body);
    return file;
}

Bytes fmtBody(uint32_t bits, uint32_t channels, uint32_t tag = 1, uint32_t rate = 22050, int extensionBytes = -1)
{
    Bytes b;
    appendLe(b, tag, 2);
    appendLe(b, channels, 2);
    appendLe(b, rate, 4);
    // Both derived fields follow from the arguments: 16 bits, 2 channels and a rate of 44,100 give
    // 176,400 bytes a second and 4 bytes a frame.
    appendLe(b, rate * channels * bits / 8, 4);
    appendLe(b, channels * bits / 8, 2);
    appendLe(b, bits, 2);
    // With -1 the body is the plain 16 bytes. A count of 0 adds just the two-byte length field, 18
    // in all, and 21 gives 39.
    if (extensionBytes >= 0) {
        appendLe(b, static_cast<uint32_t>(extensionBytes), 2);
        b.insert(b.end(), static_cast<size_t>(extensionBytes), 0x55);
    }
    return b;
}

Chunk fmtChunk(uint32_t bits, uint32_t channels)
{
    return {"fmt ", fmtBody(bits, channels)};
}

Chunk dataChunk(const Bytes& body)
{
    return {"data", body};
}

// Every sample handed out, taken as the sample reader takes them: nextSample, then atEnd.
// The value of the call after which atEnd turns true is the file's last sample.
std::vector<int> drain(WavFileSource& source)
{
    std::vector<int> got;
    while (!source.atEnd()) {
        got.push_back(source.nextSample());
        // A source that answers -1 without ever reaching its end would keep this loop going for
        // good, so the first value out of range stops it. ADD_FAILURE is used because ASSERT
        // macros cannot return from a function that has a result.
        if (got.back() < 0 || got.back() > 255) {
            ADD_FAILURE() << "sample " << got.size() << " out of range: " << got.back();
            break;
        }
    }
    return got;
}

// Widened to int so that the comparison could also show a -1, which a byte cannot hold.
std::vector<int> asSamples(const Bytes& bytes)
{
    return std::vector<int>(bytes.begin(), bytes.end());
}

// Asked three times, since the end must be a lasting state: a further nextSample() may neither
// bring back old samples nor clear the end.
void expectStaysAtEnd(WavFileSource& source)
{
    for (int again = 0; again < 3; ++again) {
        EXPECT_EQ(source.nextSample(), -1);
        EXPECT_TRUE(source.atEnd());
    }
}

// ---------------------------------------------------------------------------------------
// Accepted files: which bytes reach the decoder.

struct AcceptedCase {
    const char* title;
    Bytes file;
    std::vector<int> samples;
};

void PrintTo(const AcceptedCase& c, std::ostream* os)
{
    *os << c.title;
}

class WavAccepted : public ::testing::TestWithParam<AcceptedCase> {};

TEST_P(WavAccepted, HandsOutTheExpectedSamples)
{
    const AcceptedCase& c = GetParam();
    ScratchDir dir;
    writeFile(dir / "tape.wav", c.file);
    WavFileSource source;
    // The title and bytes of the row are not needed to read a failure here: the source's own
    // reason goes into the message.
    ASSERT_TRUE(source.open((dir / "tape.wav").c_str())) << source.failureReason();
    EXPECT_STREQ(source.failureReason(), "");
    EXPECT_EQ(drain(source), c.samples);
    expectStaysAtEnd(source);
    EXPECT_TRUE(source.close());
}

// An even number of bytes, so riff() adds no pad and the samples are exactly these six.
const Bytes someAudio = {0x80, 0x01, 0x7F, 0xFF, 0x00, 0x81};

Bytes chunkBytes(const Chunk& c)
{
    // A chunk as it appears in a file, for the rows where chunk bytes become samples.
    Bytes file = riff({c});
    // Drops the 12-byte file header and keeps the chunk's id, size, body and pad.
    return Bytes(file.begin() + 12, file.end());
}

std::vector<int> concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        append(all, p);
    return asSamples(all);
}

Bytes withDroppedTail(const Bytes& file, size_t count)
{
    return Bytes(file.begin(), file.end() - static_cast<std::ptrdiff_t>(count));
}

// Three bytes, so the chunk takes 8 + 3 + 1 = 12 bytes in the file, and all 12 are expected as
// samples where it follows the data.
const Chunk junk = {"junk", {'a', 'b', 'c'}};
const Chunk list25 = {"LIST", Bytes(25, 0x42)};

// Chunks of every size from 0 to 600 bytes, odd and even, then the format and the data.
Bytes afterChunksOfEverySize()
{
    std::vector<Chunk> chunks;
    // Every odd size needs its pad stepped over. One miscounted byte anywhere would put the walk
    // out of step and hide the format chunk at the end.
    for (size_t size = 0; size <= 600; ++size)
        chunks.push_back({"skip", Bytes(size, static_cast<unsigned char>(size))});
    chunks.push_back(fmtChunk(8, 1));
    chunks.push_back(dataChunk(someAudio));
    return riff(chunks);
}

// Samples run from the start of the last data body to the end of the file, whatever size is
// declared, so later chunks come out as samples, headers included. A 16-bit sample becomes its
// high byte with the top bit flipped: 00 00 gives 128, FF FF gives 127, FF 7F gives 255 and 00 80
// gives 0. A last frame that is cut short is dropped. Rows that need an exact odd length switch
// the padding off, or the pad would count as a sample.
INSTANTIATE_TEST_SUITE_P(
    Files, WavAccepted,
    ::testing::Values(
        AcceptedCase{"UsualHeaderMono8", riff({fmtChunk(8, 1), dataChunk(someAudio)}), asSamples(someAudio)},
        AcceptedCase{"Fmt18Bytes", riff({{"fmt ", fmtBody(8, 1, 1, 22050, 0)}, dataChunk(someAudio)}),
                     asSamples(someAudio)},
        AcceptedCase{"FmtWithLongerExtension", riff({{"fmt ", fmtBody(8, 1, 1, 22050, 21)}, dataChunk(someAudio)}),
                     asSamples(someAudio)},
        AcceptedCase{"OddUnknownChunkBeforeData", riff({fmtChunk(8, 1), list25, dataChunk(someAudio)}),
                     asSamples(someAudio)},
        AcceptedCase{"ChunksOfEverySizeBeforeTheData", afterChunksOfEverySize(), asSamples(someAudio)},
        AcceptedCase{"DataBeforeFmt", riff({dataChunk(someAudio), fmtChunk(8, 1)}),
                     concat({someAudio, chunkBytes(fmtChunk(8, 1))})},
        AcceptedCase{"ChunksAfterDataReachTheDecoder", riff({fmtChunk(8, 1), dataChunk(someAudio), junk}),
                     concat({someAudio, chunkBytes(junk)})},
        AcceptedCase{"OddDataThenItsPadAndAChunk", riff({fmtChunk(8, 1), dataChunk({1, 2, 3}), junk}),
                     concat({{1, 2, 3, 0xEE}, chunkBytes(junk)})},
        AcceptedCase{"DeclaredDataSizeLargerThanTheFile",
                     riff({fmtChunk(8, 1), {"data", someAudio, 100000}}), asSamples(someAudio)},
        AcceptedCase{"DeclaredDataSizeAllOnes", riff({fmtChunk(8, 1), {"data", someAudio, 0xFFFFFFFF}}),
                     asSamples(someAudio)},
        AcceptedCase{"DeclaredDataSizeSmallerThanTheBody", riff({fmtChunk(8, 1), {"data", someAudio, 2}}),
                     asSamples(someAudio)},
        AcceptedCase{"EmptyData", riff({fmtChunk(8, 1), dataChunk({})}), {}},
        AcceptedCase{"DataHeaderEndsTheFile", riff({fmtChunk(8, 1), {"data", {}, 5000}}), {}},
        AcceptedCase{"OneSample", riff({fmtChunk(8, 1), {"data", {0x42}, std::nullopt, false}}), {0x42}},
        AcceptedCase{"Mono16TopBitInverted",
                     riff({fmtChunk(16, 1), dataChunk({0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80})}),
                     {128, 127, 255, 0}},
        AcceptedCase{"Mono16PartialLastFrame",
                     riff({fmtChunk(16, 1), {"data", {0x00, 0x10, 0x00, 0x20, 0x00}, std::nullopt, false}}),
                     {0x90, 0xA0}},
        AcceptedCase{"Stereo8FirstChannel", riff({fmtChunk(8, 2), dataChunk({10, 200, 11, 201})}), {10, 11}},
        AcceptedCase{"Stereo8PartialLastFrame", riff({fmtChunk(8, 2), {"data", {10, 200, 11}, std::nullopt, false}}), {10}},
        AcceptedCase{"Stereo16HighByteOfFirstChannel",
                     riff({fmtChunk(16, 2), dataChunk({0x34, 0x12, 0xCD, 0xAB, 0xFF, 0xFF, 0x00, 0x80})}),
                     {0x92, 0x7F}},
        AcceptedCase{"Stereo16PartialLastFrame",
                     riff({fmtChunk(16, 2), {"data", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, std::nullopt, false}}), {0x80}},
        AcceptedCase{"LastFmtAndLastDataCount",
                     riff({fmtChunk(8, 1), dataChunk({1, 2, 3, 4}), fmtChunk(16, 1),
                           dataChunk({0x00, 0x80, 0x00, 0x00})}),
                     {0x00, 0x80}},
        AcceptedCase{"SampleRate8000", riff({{"fmt ", fmtBody(8, 1, 1, 8000)}, dataChunk(someAudio)}),
                     asSamples(someAudio)},
        AcceptedCase{"SampleRate96000", riff({{"fmt ", fmtBody(8, 1, 1, 96000)}, dataChunk(someAudio)}),
                     asSamples(someAudio)},
        AcceptedCase{"SampleRateZero", riff({{"fmt ", fmtBody(8, 1, 1, 0)}, dataChunk(someAudio)}),
                     asSamples(someAudio)},
        // A body that runs past the end of the file ends the walk, but the chunk still counts.
        AcceptedCase{"FmtSizeAllOnesAfterTheData",
                     riff({dataChunk(someAudio), {"fmt ", fmtBody(8, 1), 0xFFFFFFFF}}),
                     concat({someAudio, Bytes{'f', 'm', 't', ' ', 0xFF, 0xFF, 0xFF, 0xFF}, fmtBody(8, 1)})}),
    [](const ::testing::TestParamInfo<AcceptedCase>& info) { return std::string(info.param.title); });

TEST(WavFileSource, SecondChannelOfStereo16NeverMatters)
{
    ScratchDir dir;
    Bytes left;
    // The product passes 65,535 from frame 262 on (262 * 251 = 65,762) and wraps, because only two
    // bytes are written.
    for (int i = 0; i < 300; ++i)
        appendLe(left, static_cast<uint32_t>(i * 251), 2);
    std::vector<int> expected;
    // The odd positions hold the high bytes. Flipping the top bit turns the signed 16-bit sample
    // into an unsigned 8-bit one, so 0x00 becomes 0x80.
    for (size_t i = 1; i < left.size(); i += 2)
        expected.push_back(left[i] ^ 0x80);

    // Silence, all bits set and a changing pattern: averaging the channels or picking the wrong
    // one would alter the result in at least one of them.
    const std::vector<std::function<uint32_t(int)>> secondChannels = {
        [](int) { return 0u; },
        [](int) { return 0xFFFFu; },
        [](int i) { return static_cast<uint32_t>(i * 40503 + 17); },
    };
    for (size_t which = 0; which < secondChannels.size(); ++which) {
        Bytes frames;
        for (size_t i = 0; i < left.size() / 2; ++i) {
            frames.push_back(left[2 * i]);
            frames.push_back(left[2 * i + 1]);
            appendLe(frames, secondChannels[which](static_cast<int>(i)), 2);
        }
        writeFile(dir / "tape.wav", riff({fmtChunk(16, 2), dataChunk(frames)}));
        WavFileSource source;
        ASSERT_TRUE(source.open((dir / "tape.wav").c_str()));
        EXPECT_EQ(drain(source), expected) << "second channel " << which;
    }
}

// ---------------------------------------------------------------------------------------
// Fills of 65,536 frames: every frame handed out, in order, in every layout; the end
// during the call that hands out the last sample.

struct FillCase {
    uint32_t bits;
    uint32_t channels;
    size_t frames;
};

void PrintTo(const FillCase& c, std::ostream* os)
{
    *os << c.bits << " bit, " << c.channels << " channels, " << c.frames << " frames";
}

class WavFills : public ::testing::TestWithParam<FillCase> {};

uint8_t patternSample(size_t frame)
{
    // 13 times the frame number repeats after 256 frames, so by itself a fill handed out twice
    // would go unnoticed. The other two terms prevent that: frame 0 gives 0, while frame 65,536
    // gives 7 + 218 = 225.
    return static_cast<uint8_t>((frame * 13 + frame / 65536 * 7 + frame / 300) & 0xFF);
}

TEST_P(WavFills, EveryFrameOnceAndTheEndOnTheLast)
{
    const FillCase& c = GetParam();
    Bytes frames;
    frames.reserve(c.frames * c.channels * c.bits / 8);
    for (size_t i = 0; i < c.frames; ++i) {
        const uint8_t wanted = patternSample(i);
        for (uint32_t channel = 0; channel < c.channels; ++channel) {
            // The second channel is the complement of the first and so differs from it in every
            // frame; one sample from the wrong channel is enough to fail.
            const uint8_t value = channel == 0 ? wanted : static_cast<uint8_t>(~wanted);
            if (c.bits == 16) {
                frames.push_back(static_cast<uint8_t>(i * 31)); // low byte: never looked at
                // Stored with the top bit flipped, because the source flips it again on reading
                // and then hands out the wanted value.
                frames.push_back(value ^ 0x80);
            } else {
                frames.push_back(value);
            }
        }
    }
    ScratchDir dir;
    // Unpadded, since 65,535 bytes of mono 8-bit audio would otherwise gain a pad byte that counts
    // as one more sample.
    writeFile(dir / "tape.wav", riff({fmtChunk(c.bits, c.channels), {"data", frames, std::nullopt, false}}));

    WavFileSource source;
    ASSERT_TRUE(source.open((dir / "tape.wav").c_str()));
    // A file without frames is at its end straight after open(), before any sample is asked for.
    EXPECT_EQ(source.atEnd(), c.frames == 0);
    for (size_t i = 0; i < c.frames; ++i) {
        ASSERT_FALSE(source.atEnd()) << "at end before frame " << i;
        ASSERT_EQ(source.nextSample(), patternSample(i)) << "frame " << i;
    }
    EXPECT_TRUE(source.atEnd());
    expectStaysAtEnd(source);
}

std::vector<FillCase> fillCases()
{
    std::vector<FillCase> cases;
    for (uint32_t bits : {8u, 16u})
        for (uint32_t channels : {1u, 2u})
            for (size_t frames : {0u, 1u, 65535u, 65536u, 65537u, 131072u, 131075u})
                cases.push_back({bits, channels, frames});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Layouts, WavFills, ::testing::ValuesIn(fillCases()),
                         [](const ::testing::TestParamInfo<FillCase>& info) {
                             const FillCase& c = info.param;
                             // Each test needs a name of its own without spaces, for example
                             // Bits8Channels1Frames0.
                             return "Bits" + std::to_string(c.bits) + "Channels" + std::to_string(c.channels) +
                                    "Frames" + std::to_string(c.frames);
                         });

// ---------------------------------------------------------------------------------------
// Refusals: in the written order, each with its reason; the same rows through the program.

struct RefusalCase {
    const char* title;
    Bytes file;
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.title;
}

// The tests compare these texts word for word, both as failureReason() and in what the program
// writes to its error output.
const char* const notWav = "doesn't appear to be a valid wav file";
const char* const notPcm = "wav file uses unsupported data format";
const char* const badChannels = "wav file neither stereo nor mono";
const char* const badBits = "wav file neither 8 nor 16 bit";
const char* const noFormat = "wav file has no fmt chunk";
const char* const noData = "wav file has no data chunk";

// Takes the file by value, so goodFile itself stays intact. The text must fit between the given
// position and the end, as nothing is inserted.
Bytes withHeaderText(Bytes file, size_t at, const std::string& text)
{
    std::copy(text.begin(), text.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

// Built from someAudio above and used by the table below. Objects at namespace scope are
// initialized in the order they are defined in a file, so these definitions must keep their order.
const Bytes goodFile = riff({fmtChunk(8, 1), dataChunk(someAudio)});

// Where several things are wrong, the row fixes which reason wins: format tag, then channels, then
// bits; and with both chunks absent, the missing format. In the last row the walk steps over a pad
// byte that is not there, so it loses the "f" of "fmt " and reads a size of 0x01000000, far past
// the end of the file.
const std::vector<RefusalCase> refusalCases = {
    {"FloatFormatTag", riff({{"fmt ", fmtBody(32, 1, 3)}, dataChunk(someAudio)}), notPcm},
    {"ExtensibleFormatTag", riff({{"fmt ", fmtBody(16, 2, 0xFFFE, 44100, 22)}, dataChunk(someAudio)}), notPcm},
    {"ThreeChannels", riff({fmtChunk(8, 3), dataChunk(someAudio)}), badChannels},
    {"NoChannels", riff({fmtChunk(8, 0), dataChunk(someAudio)}), badChannels},
    {"Bits24", riff({fmtChunk(24, 1), dataChunk(someAudio)}), badBits},
    {"Bits12", riff({fmtChunk(12, 1), dataChunk(someAudio)}), badBits},
    {"FormatTagCheckedFirst", riff({{"fmt ", fmtBody(24, 3, 3)}, dataChunk(someAudio)}), notPcm},
    {"ChannelsCheckedBeforeBits", riff({fmtChunk(24, 3), dataChunk(someAudio)}), badChannels},
    {"BadFmtAfterAGoodOne", riff({fmtChunk(8, 1), dataChunk(someAudio), fmtChunk(24, 1)}), badBits},
    {"NotRiff", withHeaderText(goodFile, 0, "RIFX"), notWav},
    {"NotWave", withHeaderText(goodFile, 8, "AVI "), notWav},
    {"ShorterThan12Bytes", Bytes(goodFile.begin(), goodFile.begin() + 11), notWav},
    {"EmptyFile", {}, notWav},
    {"NoFmtChunk", riff({list25, dataChunk(someAudio)}), noFormat},
    {"NoDataChunk", riff({fmtChunk(8, 1), list25}), noData},
    {"OnlyTheFileHeader", riff({}), noFormat},
    {"TruncatedFmt", withDroppedTail(riff({fmtChunk(8, 1)}), 5), notWav},
    {"FmtHeaderEndsTheFile", riff({{"fmt ", {}, 16}}), notWav},
    // Hostile sizes: the walk ends where a body would run past the end of the file.
    {"HugeChunkBeforeFmt", riff({{"LIST", Bytes(4, 0), 0xFFFFFFFF}, fmtChunk(8, 1), dataChunk(someAudio)}), noFormat},
    {"HugeFmtBeforeData", riff({{"fmt ", fmtBody(8, 1), 0xFFFFFFFF}, dataChunk(someAudio)}), noData},
    {"UnpaddedOddChunkHidesTheData", riff({{"LIST", Bytes(3, 1), std::nullopt, false}, fmtChunk(8, 1),
                                           dataChunk(someAudio)}), noFormat},
};

class WavRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WavRefused, OpenFailsWithItsReasonAndHoldsNothing)
{
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    writeFile(dir / "tape.wav", c.file);
    WavFileSource source;
    EXPECT_FALSE(source.open((dir / "tape.wav").c_str()));
    EXPECT_STREQ(source.failureReason(), c.reason);
    // After a refusal the source behaves like one that has been read to its end, so a caller that
    // goes on asking gets -1.
    EXPECT_TRUE(source.atEnd());
    EXPECT_EQ(source.nextSample(), -1);

    // The same object opens a good file afterwards, and the old reason is gone.
    writeFile(dir / "good.wav", goodFile);
    // Opened again without a close() in between: a failed open must leave nothing that stands in
    // the way of the next.
    ASSERT_TRUE(source.open((dir / "good.wav").c_str()));
    EXPECT_STREQ(source.failureReason(), "");
    EXPECT_EQ(drain(source), asSamples(someAudio));
}

TEST_P(WavRefused, ProgramSaysNotFoundAndNamesTheReason)
{
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    writeFile(dir / "tape.wav", c.file);
    RunSettings settings;
    // Run inside the scratch directory, so the name on the command line, and therefore in the
    // error text, is just tape.wav.
    settings.workDir = dir.path();
    const ProgramResult r = runVelmorin({"-w", "tape.wav"}, settings);
    EXPECT_EQ(r.status, 1);
    // Standard output carries the same text as for a file that does not exist; only the error
    // output tells the two apart.
    EXPECT_EQ(r.out, "Sample file not found.\n\n" + std::string(bannerText()) + helpText());
    EXPECT_EQ(r.err, "tape.wav: " + std::string(c.reason) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Files, WavRefused, ::testing::ValuesIn(refusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.title); });

TEST(WavFileSource, MissingFileHasNoReason)
{
    ScratchDir dir;
    WavFileSource source;
    EXPECT_FALSE(source.open((dir / "absent.wav").c_str()));
    // An empty reason marks a file that could not be opened, as against one that was read and
    // refused. The program then writes nothing to its error output.
    EXPECT_STREQ(source.failureReason(), "");
    EXPECT_TRUE(source.atEnd());
    EXPECT_EQ(source.nextSample(), -1);

    RunSettings settings;
    settings.workDir = dir.path();
    const ProgramResult r = runVelmorin({"-w", "absent.wav"}, settings);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Sample file not found.\n\n" + std::string(bannerText()) + helpText());
    EXPECT_EQ(r.err, "");
}

// ---------------------------------------------------------------------------------------
// Hostile files.

// A file cut short at every length: refused for what is missing, or handing out exactly
// the data bytes that are there.
TEST(WavFileSource, EveryTruncationIsRefusedOrReadsOnlyTheData)
{
    const Chunk list = {"LIST", Bytes(5, 0x11)};
    const Chunk format = {"fmt ", fmtBody(8, 1, 1, 22050, 0)};
    const Bytes audio = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    const Bytes full = riff({list, format, dataChunk(audio)});
    // The list chunk takes 8 bytes of header, 5 of body and 1 pad, so the format chunk starts at
    // 26, its first 16 body bytes end at 50 and the audio starts at 60.
    const size_t fmtStart = 12 + 8 + 6;
    // Uses 16 although the body has 18 bytes: a cut inside the two-byte extension field still
    // leaves a usable format, so lengths 50 and 51 lack only the data.
    const size_t fmtBodyEnd = fmtStart + 8 + 16;
    const size_t dataBody = fmtStart + 8 + 18 + 8;
    // Checks the offsets above against the file really built, so a change to one chunk cannot
    // quietly shift the limits used below.
    ASSERT_EQ(full.size(), dataBody + audio.size());

    ScratchDir dir;
    for (size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        writeFile(dir / "tape.wav", Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length)));
        WavFileSource source;
        const bool opened = source.open((dir / "tape.wav").c_str());
        // Lengths 0 to 11 have no complete file header, 12 to 33 no complete format header, 34 to
        // 49 a format body cut short, and 50 to 59 no complete data header. From 60 on the file
        // opens.
        const char* expected = length < 12               ? notWav
                               : length < fmtStart + 8   ? noFormat
                               : length < fmtBodyEnd     ? notWav
                               : length < dataBody       ? noData
                                                         : "";
        EXPECT_STREQ(source.failureReason(), expected);
        EXPECT_EQ(opened, *expected == '\0');
        if (opened) {
            // Length 60 leaves no audio bytes and 70 leaves all ten.
            const Bytes present(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(length - dataBody));
            EXPECT_EQ(drain(source), asSamples(present));
        }
    }
}

// Whatever the header says, the samples are a run of the file's own bytes up to its end,
// starting after the first chunk header: nothing from outside the file, nothing before.
TEST(WavFileSource, LyingSizesNeverReadOutsideTheFile)
{
    std::vector<Bytes> files;
    // Sizes below the 16 bytes needed, one just above, and values that would turn negative or wrap
    // in 32-bit arithmetic.
    for (uint32_t fmtSize : {0u, 1u, 8u, 14u, 15u, 17u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu})
        files.push_back(riff({{"fmt ", fmtBody(8, 1), fmtSize}, dataChunk(someAudio)}));
    for (uint32_t dataSize : {0u, 1u, 3u, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu})
        files.push_back(riff({fmtChunk(8, 1), {"data", someAudio, dataSize}, junk}));
    for (uint32_t listSize : {0u, 1u, 2u, 7u, 0xFFFFFFF0u})
        files.push_back(riff({{"LIST", Bytes(7, 'L'), listSize}, fmtChunk(8, 1), dataChunk(someAudio)}));
    // A walk over a great many empty and one-byte chunks.
    std::vector<Chunk> many(20000, Chunk{"nil ", {}});
    for (int i = 0; i < 20000; ++i)
        many.push_back({"odd ", {static_cast<unsigned char>(i)}});
    many.push_back(fmtChunk(8, 1));
    many.push_back(dataChunk(someAudio));
    files.push_back(riff(many));

    ScratchDir dir;
    for (size_t which = 0; which < files.size(); ++which) {
        SCOPED_TRACE("file " + std::to_string(which));
        const Bytes& file = files[which];
        writeFile(dir / "tape.wav", file);
        WavFileSource source;
        // Either outcome is allowed for a false size, but a refusal must name its reason.
        if (!source.open((dir / "tape.wav").c_str())) {
            EXPECT_STRNE(source.failureReason(), "");
            continue;
        }
        const std::vector<int> got = drain(source);
        // The 20 bytes are the file header and one chunk header, which can never be samples. It
        // must be an ASSERT and come first: with more samples than bytes the next line would step
        // back past the start of the file.
        ASSERT_LE(got.size() + 20, file.size());
        // All these files are 8-bit mono, so samples equal file bytes and can be compared with the
        // file's tail directly.
        const std::vector<int> tail(file.end() - static_cast<std::ptrdiff_t>(got.size()), file.end());
        EXPECT_EQ(got, tail);
        expectStaysAtEnd(source);
    }
}

// Offsets beyond 4 GiB: a sparse file whose first chunk steps over almost 4 GiB.
TEST(WavFileSource, ChunksBeyondFourGigabytesAreFound)
{
    ScratchDir dir;
    const auto path = dir / "big.wav";
    Bytes head;
    append(head, "RIFF");
    appendLe(head, 0xFFFFFFFF, 4);
    append(head, "WAVE");
    append(head, "pad ");
    // An even size, so no pad byte follows and the next chunk starts right after the body.
    appendLe(head, 0xFFFFFFF0, 4);
    writeFile(path, head);
    std::error_code ec;
    // 20 + 4,294,967,280 = 4,294,967,300, four bytes beyond 4 GiB. An offset kept in 32 bits would
    // wrap to 4 and miss the chunks there.
    const uintmax_t tailAt = head.size() + 0xFFFFFFF0ull;
    std::filesystem::resize_file(path, tailAt, ec);
    // A file system may refuse a file this large; that says nothing about the source, so the test
    // is skipped instead of failed.
    if (ec)
        GTEST_SKIP() << "no sparse file of 4 GiB here: " << ec.message();
    {
        Bytes tail = riff({fmtChunk(16, 1), dataChunk({0x00, 0x00, 0x00, 0x40})});
        // Only the two chunks are wanted, as the big file already has its own 12-byte header.
        tail.erase(tail.begin(), tail.begin() + 12);
        // Append mode writes after the stretched part. The stream lives in its own block so that
        // it is flushed and closed before the source opens the file.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
        ASSERT_TRUE(out.good());
    }
    WavFileSource source;
    ASSERT_TRUE(source.open(path.c_str())) << source.failureReason();
    // High byte 0x00 becomes 0x80 and 0x40 becomes 0xC0, which shows that the 16-bit format beyond
    // the gap was read and not just the data.
    EXPECT_EQ(drain(source), (std::vector<int>{0x80, 0xC0}));
    source.close();
    std::filesystem::remove(path, ec);
}

} // namespace
