// The converters turn other people's tape transcriptions into our samples; these tests build
// the files byte by byte and check the samples, the refusals of damaged files, and that the
// result decodes.
#include "support/run_program.h"
#include "tape_files.h"
#include "tapegen/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace tapegen;
using namespace tapefiles;

namespace {

std::vector<uint8_t> levelsFor(const std::vector<uint32_t>& lengths, bool initialHigh, CswLevels levels = {})
{
    std::vector<uint8_t> samples;
    bool high = initialHigh;
    for (uint32_t length : lengths) {
        samples.insert(samples.end(), length, high ? levels.high : levels.low);
        high = !high;
    }
    return samples;
}

} // namespace

// ---- CSW

TEST(CswToSamples, HoldsAlternatingLevelsForEachPulseInEveryEncoding)
{
    const std::vector<uint32_t> lengths = {3, 1, 300, 2, 255, 70000};
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool initialHigh;
        int major, compression;
    } cases[] = {
        {"version 2, deflated", cswVersion2(44100, lengths, 2, true, {0xEE, 0xEE}), true, 2, 2},
        {"version 2, plain", cswVersion2(44100, lengths, 1, false), false, 2, 1},
        {"version 1", cswVersion1(44100, lengths, true), true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CswInfo info;
        const std::vector<uint8_t> samples = cswToSamples(c.file, info);
        EXPECT_EQ(samples, levelsFor(lengths, c.initialHigh));
        EXPECT_EQ(info.sampleRate, 44100u);
        EXPECT_EQ(info.pulses, lengths.size());
        EXPECT_EQ(info.majorVersion, c.major);
        EXPECT_EQ(info.compression, c.compression);
        EXPECT_EQ(info.initialHigh, c.initialHigh);
    }
    CswInfo info;
    const CswLevels levels{10, 20};
    EXPECT_EQ(cswToSamples(cswVersion2(48000, {4, 4}, 2, false), info, levels), levelsFor({4, 4}, false, levels));
    EXPECT_EQ(info.sampleRate, 48000u);
    EXPECT_EQ(info.encoder, "tests");
}

TEST(CswToSamples, RefusesDamagedFiles)
{
    const std::vector<uint8_t> good = cswVersion2(44100, {5, 6, 7}, 2, true);
    auto changed = [&](const std::function<void(std::vector<uint8_t>&)>& change) {
        std::vector<uint8_t> file = good;
        change(file);
        return file;
    };
    struct Case {
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {{}, "not a CSW file"},
        {changed([](auto& f) { f[3] = 'X'; }), "not a CSW file"},
        {changed([](auto& f) { f[0x17] = 3; }), "version 3 is not supported"},
        {changed([](auto& f) { f[0x21] = 3; }), "unknown compression 3"},
        {changed([](auto& f) { std::memset(&f[0x19], 0, 4); }), "sample rate is 0"},
        {changed([](auto& f) { f.resize(0x30); }), "header ends early"},
        {changed([](auto& f) { f[0x23] = 0xFF; f.resize(0x40); }), "extension ends early"},
        {changed([](auto& f) { f.resize(f.size() - 6); }), "compressed data ends early"},
        {changed([](auto& f) { f.back() ^= 0x55; }), "compressed data is damaged"},  // the checksum no longer fits
        {cswVersion2(44100, {5, 0x12345}, 1, true, {}), "ends inside a long pulse"},
        {cswVersion1(44100, {5}, true), "version 1 with unknown compression 2"},
        {cswVersion2(44100, {0xFFFFFFFF, 0xFFFFFFFF}, 1, true), "longer than"},
    };
    cases[9].file.resize(cases[9].file.size() - 2);  // into the long pulse's four bytes
    cases[10].file[0x1B] = 2;
    for (const Case& c : cases) {
        CswInfo info;
        try {
            cswToSamples(c.file, info);
            ADD_FAILURE() << "accepted; expected: " << c.reason;
        } catch (const ConvertError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

// ---- UEF

TEST(UefToSamples, RendersTapeChunksAsTheSignalWriterWould)
{
    float gapSeconds = 0.05f;
    std::vector<uint8_t> floatGap(4);
    std::memcpy(floatGap.data(), &gapSeconds, 4);
    const std::vector<UefChunk> chunks = {
        {0x0000, {'m', 'e', 0}},                  // origin: no signal
        {0x0110, little16(100)},                  // carrier tone
        {0x0100, {0x2A, 0x41}},                   // tape bytes
        {0x0112, little16(480)},                  // gap of 480 half-cycles of 1200 Hz: 0.2 s
        {0x0116, floatGap},                       // gap in seconds
        {0x0111, {10, 0, 20, 0}},                 // tone, 0xAA, tone
        {0x0104, {7, 'E', 2, 0x03}},              // seven data bits, even parity, two stop bits
        {0x0117, little16(300)},                  // 300 baud from here
        {0x0100, {0x01}},
        {0x0130, {1, 2, 3}},                      // not ours
    };
    SignalSettings settings;
    settings.sampleRate = 22050;
    SignalWriter expected(settings);
    expected.highCycles(100);
    expected.byte(0x2A);
    expected.byte(0x41);
    expected.silence(0.2);
    expected.silence(gapSeconds);
    expected.highCycles(10);
    expected.byte(0xAA);
    expected.highCycles(20);
    for (int bit : {0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1})  // start, 1100000, parity 0, stops
        expected.bit(bit);
    expected.lowCycles(4);  // a 300-baud start bit
    expected.highCycles(8);
    for (int i = 0; i < 7; ++i)
        expected.lowCycles(4);
    expected.highCycles(8);

    for (bool compressed : {false, true}) {
        SCOPED_TRACE(compressed ? "gzip" : "plain");
        const std::vector<uint8_t> image = compressed ? gzipStored(uefImage(chunks)) : uefImage(chunks);
        UefInfo info;
        EXPECT_EQ(uefToSamples(image, settings, info), expected.samples());
        EXPECT_EQ(info.compressed, compressed);
        EXPECT_EQ(info.majorVersion, 0);
        EXPECT_EQ(info.minorVersion, 10);
        EXPECT_FALSE(info.truncated);
        const std::map<uint16_t, int> rendered = {{0x0100, 2}, {0x0104, 1}, {0x0110, 1}, {0x0111, 1},
                                                  {0x0112, 1}, {0x0116, 1}, {0x0117, 1}};
        const std::map<uint16_t, int> skipped = {{0x0000, 1}, {0x0130, 1}};
        EXPECT_EQ(info.rendered, rendered);
        EXPECT_EQ(info.skipped, skipped);
    }
    // gzip members back to back, the file split between them anywhere: one image.
    const std::vector<uint8_t> whole = uefImage(chunks);
    std::vector<uint8_t> members = gzipStored(std::vector<uint8_t>(whole.begin(), whole.begin() + 20));
    const std::vector<uint8_t> rest = gzipStored(std::vector<uint8_t>(whole.begin() + 20, whole.end()));
    members.insert(members.end(), rest.begin(), rest.end());
    UefInfo info;
    EXPECT_EQ(uefToSamples(members, settings, info), expected.samples());
}

TEST(UefToSamples, LeavesOutACutChunkAndKeepsWhatCameBefore)
{
    std::vector<uint8_t> image = uefImage({{0x0110, little16(5)}, {0x0100, {1, 2, 3, 4}}});
    image.resize(image.size() - 1);
    UefInfo info;
    SignalSettings settings;
    SignalWriter expected(settings);
    expected.highCycles(5);
    EXPECT_EQ(uefToSamples(image, settings, info), expected.samples());
    EXPECT_TRUE(info.truncated);
}

TEST(UefToSamples, RefusesWhatIsNotAUefImage)
{
    const std::vector<uint8_t> good = uefImage({{0x0110, little16(5)}});
    std::vector<uint8_t> damagedGzip = gzipStored(good);
    damagedGzip[damagedGzip.size() - 6] ^= 1;  // the CRC no longer fits
    std::vector<uint8_t> cutGzip = gzipStored(good);
    cutGzip.resize(cutGzip.size() - 10);
    struct Case {
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {{}, "not a UEF image"},
        {std::vector<uint8_t>(good.begin(), good.begin() + 9), "not a UEF image"},  // no zero after the magic
        {cswVersion1(44100, {5}, true), "not a UEF image"},
        {gzipStored({'h', 'e', 'l', 'l', 'o', ' ', 't', 'h', 'e', 'r', 'e', '!'}), "not a UEF image"},
        {damagedGzip, "compressed data is damaged"},
        {cutGzip, "compressed data ends early"},
    };
    for (const Case& c : cases) {
        UefInfo info;
        try {
            uefToSamples(c.file, {}, info);
            ADD_FAILURE() << "accepted; expected: " << c.reason;
        } catch (const ConvertError& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

TEST(UefToSamples, ADamagedGapLengthStaysBounded)
{
    // A float gap of 1e30 seconds, or NaN, must neither hang nor eat the memory.
    const float huge = 1e30f;
    const uint32_t nan = 0x7FC00000;
    std::vector<uint8_t> hugeGap(4), nanGap(4);
    std::memcpy(hugeGap.data(), &huge, 4);
    std::memcpy(nanGap.data(), &nan, 4);
    SignalSettings settings;
    settings.sampleRate = 8000;
    UefInfo info;
    const std::vector<uint8_t> samples = uefToSamples(uefImage({{0x0116, hugeGap}, {0x0116, nanGap}}), settings, info);
    EXPECT_EQ(samples.size(), 600u * 8000);
}

TEST(UefToSamples, RendersBlocksTheDecoderLists)
{
    TapeFile file{"UEFTEST", 0xFFFF1900, 0xFFFF8023, std::vector<uint8_t>(300, 0x77), true};
    std::vector<UefChunk> chunks;
    std::string expected = "name\tload\texec\tblock\tlength\tflag (80=last)\n";
    for (const BlockImage& block : splitIntoBlocks(file)) {
        chunks.push_back({0x0110, little16(block.blockNumber == 0 ? 2400 : 960)});
        chunks.push_back({0x0100, block.bytes()});
        chunks.push_back({0x0110, little16(100)});
        chunks.push_back({0x0112, little16(600)});
        expected += listingLine(block);
    }
    UefInfo info;
    ScratchDir dir;
    writeRaw(dir / "tape.raw", uefToSamples(gzipStored(uefImage(chunks)), {}, info));
    const ProgramResult result = runVelmorin({"-r", (dir / "tape.raw").string()});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, expected);
}

// ---- Writing the result

TEST(WriteSamplesFile, NeverLeavesAPartialFileBehind)
{
    ScratchDir dir;
    const std::vector<uint8_t> samples = {1, 2, 3};
    EXPECT_THROW(writeSamplesFile(dir / "tape.txt", samples, {}), ConvertError);
    EXPECT_ANY_THROW(writeSamplesFile(dir / "missing" / "tape.raw", samples, {}));

    // A target that cannot be replaced: the samples never arrive, and no scrap is left.
    std::filesystem::create_directory(dir / "busy.raw");
    writeFile(dir / "busy.raw" / "inside", std::string("x"));
    EXPECT_ANY_THROW(writeSamplesFile(dir / "busy.raw", samples, {}));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "busy.raw"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);

    writeSamplesFile(dir / "tape.raw", samples, {});
    writeSamplesFile(dir / "tape.wav", samples, {8, 1, 22050});
    EXPECT_EQ(readFile(dir / "tape.raw"), std::string("\x01\x02\x03"));
    EXPECT_EQ(readFile(dir / "tape.wav").size(), 44u + 3);
}

TEST(UefToSamples, PlaysASecurityCyclesSinglePulseAsHalfACycle)
{
    // Three cycles, high, low, high, the first and the last a single pulse: half a 2400 Hz
    // cycle, a whole 1200 Hz one from the other level, then half a 2400 Hz one from there.
    const std::vector<uint8_t> image = uefImage({{0x0114, {3, 0, 0, 'P', 'P', 0xA0}}, {0x0110, little16(2)}});
    SignalSettings settings;
    SignalWriter expected(settings);
    expected.halfCycle(true);
    expected.lowCycles(1);
    expected.halfCycle(true);
    expected.highCycles(2);
    UefInfo info;
    const std::vector<uint8_t> samples = uefToSamples(image, settings, info);
    EXPECT_EQ(samples, expected.samples());
    // 1/4800 + 1/1200 + 1/4800 + 2/2400 s of tape.
    EXPECT_NEAR(static_cast<double>(samples.size()) / settings.sampleRate, 1 / 4800.0 * 2 + 1 / 1200.0 + 2 / 2400.0, 1.0 / settings.sampleRate);
    // The first pulse goes up (its 9.2 samples at 44,100 Hz); the low cycle after it down.
    EXPECT_GT(samples[4], 128);
    EXPECT_LT(samples[15], 128);
}
