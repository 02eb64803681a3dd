// CSW recordings read as a square wave a piece at a time: every version and compression, the
// generator's tapes, and damaged files that are refused or end with the reason.
#include "support/run_program.h"
#include "tapegen/convert.h"
#include "tapeimage/csw.h"
#include "tools/tape_files.h"

#include <gtest/gtest.h>

using namespace velmorin;
using namespace tapefiles;

namespace {

// A refusal by open and a failure during reading are kept apart: after the first there are no
// samples, while the second can follow samples that were read correctly.
struct Read {
    std::string error;       // from open
    std::vector<float> samples;
    std::string failure;     // after the end
};

Read readCsw(const std::vector<uint8_t>& file, size_t piece = 4096)
{
    // Declared before the reader, so the reader is destroyed first and lets go of the file before
    // the folder object goes.
    ScratchDir dir;
    writeFile(dir / "tape.csw", file);
    Read result;
    auto reader = tapeimage::CswReader::open((dir / "tape.csw").string(), result.error);
    if (!reader)
        return result;
    std::vector<float> buffer(piece);
    // A read may fill less than the buffer, so just the first n values are taken; 0 means the end,
    // whether the signal is complete or damaged.
    while (size_t n = reader->read(buffer.data(), piece))
        result.samples.insert(result.samples.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(reader->read(buffer.data(), piece), 0u);  // the end lasts
    result.failure = reader->failure();
    return result;
}

// The generator's converter gives the same wave as levels 0x30 and 0xD0.
std::vector<float> fromConverter(const std::vector<uint8_t>& file)
{
    tapegen::CswInfo info;
    std::vector<float> out;
    // 0x30 is 48 and 0xD0 is 208, so the centre 128 separates them and they map to the reader's
    // -0.5 and 0.5.
    for (uint8_t level : tapegen::cswToSamples(file, info))
        out.push_back(level > 128 ? 0.5f : -0.5f);
    return out;
}

} // namespace

TEST(CswReader, GivesTheSquareWaveOfEveryVersionAndCompressionInAnyPieces)
{
    // The lengths sit around the limits of the encoding: 255 is the largest that fits one byte,
    // 300 needs the long form, 70000 needs more than 16 bits, and 0 adds no samples.
    const std::vector<uint32_t> lengths = {3, 1, 300, 2, 255, 70000, 0, 4};
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int major, compression;
        bool startsHigh;
    } cases[] = {
        {"version 2, Z-RLE, with an extension", cswVersion2(44100, lengths, 2, true, std::vector<uint8_t>(102, 0xEE)), 2, 2, true},
        {"version 2, RLE", cswVersion2(44100, lengths, 1, false), 2, 1, false},
        {"version 1", cswVersion1(44100, lengths, true), 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<float> want = fromConverter(c.file);
        // 3 + 1 + 300 + 2 + 255 + 70000 + 0 + 4 = 70565. Checking the converter's count first
        // keeps an empty wave from passing as equal to another empty one.
        ASSERT_EQ(want.size(), 70565u);
        // Pieces of 1 and 7 stop inside pulses, so the reader must carry the rest of a pulse to
        // the next call; 100000 asks for more than the whole signal holds.
        for (size_t piece : {1, 7, 4096, 100000}) {
            SCOPED_TRACE(piece);
            const Read got = readCsw(c.file, piece);
            ASSERT_EQ(got.error, "");
            EXPECT_EQ(got.samples, want);
            EXPECT_EQ(got.failure, "");
        }
        ScratchDir dir;
        writeFile(dir / "t.csw", c.file);
        std::string error;
        auto reader = tapeimage::CswReader::open((dir / "t.csw").string(), error);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->rate(), 44100);
        EXPECT_EQ(reader->info().major, c.major);
        EXPECT_EQ(reader->info().compression, c.compression);
        EXPECT_EQ(reader->info().startsHigh, c.startsHigh);
    }
}

TEST(CswReader, ReadsAGeneratedTapeBackToItsSquareWave)
{
    tapegen::SignalSettings signal;
    signal.shape = tapegen::Shape::square;
    tapegen::TapeWriter tape(signal);
    tape.addFile({"CSW", 0x1900, 0x8023, std::vector<uint8_t>(300, 0x33), false});
    const std::vector<uint8_t>& samples = tape.samples();
    // Run lengths of the levels above and below the centre (silence counts as low).
    std::vector<uint32_t> lengths;
    std::vector<float> want;
    for (size_t i = 0; i < samples.size();) {
        size_t j = i;
        // The first comparison is of a sample with itself, so a run has at least one sample and
        // the outer loop moves on.
        while (j < samples.size() && (samples[j] > 128) == (samples[i] > 128))
            ++j;
        lengths.push_back(static_cast<uint32_t>(j - i));
        want.insert(want.end(), j - i, samples[i] > 128 ? 0.5f : -0.5f);
        i = j;
    }
    // Pulses alternate in level, so the lengths and the level of the first sample are enough to
    // rebuild the whole wave.
    const Read got = readCsw(cswVersion2(44100, lengths, 2, samples[0] > 128));
    EXPECT_EQ(got.samples, want);
    EXPECT_EQ(got.failure, "");
}

TEST(CswReader, RefusesOrEndsADamagedFileWithTheReason)
{
    // In RLE the 300 is a zero byte and a four-byte length. Taking two bytes off the end breaks
    // that length, leaving 5 + 6 + 7 = 18 samples from the pulses before it.
    const std::vector<uint8_t> good = cswVersion2(44100, {5, 6, 7, 300}, 1, false);
    std::vector<uint8_t> badCompression = good;
    badCompression[0x21] = 3;
    std::vector<uint8_t> version3 = good;
    version3[0x17] = 3;
    std::vector<uint8_t> rate0 = good;
    // 44100 is 0xAC44, so the upper two bytes of the four-byte rate are zero already and clearing
    // the lower two makes it 0.
    rate0[0x19] = rate0[0x1A] = 0;
    std::vector<uint8_t> version1Z = cswVersion1(44100, {5}, false);
    version1Z[0x1B] = 2;
    // The version 2 header is 0x34 bytes long. Cut at 0x40, the file keeps 12 of the 40 extension
    // bytes.
    const std::vector<uint8_t> extension = cswVersion2(44100, {5}, 1, false, std::vector<uint8_t>(40, 1));
    const std::vector<uint8_t> zrle = cswVersion2(44100, std::vector<uint32_t>(100, 9), 2, false);
    std::vector<uint8_t> zrleDamaged = zrle;
    // Without an extension the compressed data starts right after the header, at 0x34. The header
    // itself stays good, so open succeeds and the damage shows up as a failure on reading.
    zrleDamaged[0x34] = 0xFF;  // not a zlib header
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        std::string error;     // from open
        size_t samples;
        std::string failure;   // after reading
    } cases[] = {
        {"not CSW", {'R', 'I', 'F', 'F'}, "not a CSW file", 0, ""},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 0x1E), "CSW file ends inside its header", 0, ""},
        {"extension cut short", std::vector<uint8_t>(extension.begin(), extension.begin() + 0x40),
         "CSW file ends inside its header extension", 0, ""},
        {"unknown compression", badCompression, "CSW with unknown compression 3", 0, ""},
        {"version 1 with Z-RLE", version1Z, "CSW version 1 with unknown compression 2", 0, ""},
        {"version 3", version3, "CSW version 3.0 is not read", 0, ""},
        {"rate 0", rate0, "CSW sample rate is 0", 0, ""},
        {"cut inside a long pulse", std::vector<uint8_t>(good.begin(), good.end() - 2), "", 18,
         "CSW pulse data ends inside a long pulse"},
        {"Z-RLE cut short", std::vector<uint8_t>(zrle.begin(), zrle.end() - 30), "", 0, "CSW compressed pulse data ends early"},
        {"Z-RLE damaged", zrleDamaged, "", 0, "CSW compressed pulse data is damaged"},
        {"no pulses", cswVersion2(44100, {}, 1, false), "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Read got = readCsw(c.file);
        EXPECT_EQ(got.error, c.error);
        // How many samples come out before the cut depends on how far the compressed data can be
        // inflated, so the 0 in that row is not compared.
        if (c.what != std::string("Z-RLE cut short")) {
            EXPECT_EQ(got.samples.size(), c.samples);
        }
        EXPECT_EQ(got.failure, c.failure);
    }
}

TEST(CswReader, LyingPulseLengthsStayBounded)
{
    // At one sample a second the bounds are a few thousand samples: a pulse stops at ten
    // seconds, and the whole signal at six hours.
    const Read one = readCsw(cswVersion2(1, {0xFFFFFFFF, 3}, 1, false));
    // The first pulse is held to 10 samples and the second keeps its 3. Shortening a pulse is not
    // reported as a failure.
    EXPECT_EQ(one.samples.size(), 13u);
    EXPECT_EQ(one.failure, "");
    // 3000 pulses of at most 10 samples would give 30000, more than the 21600 samples of six
    // hours, so the limit on the whole signal is reached after 2160 pulses.
    const Read many = readCsw(cswVersion2(1, std::vector<uint32_t>(3000, 0xFFFFFFFF), 2, false));
    EXPECT_EQ(many.samples.size(), 6u * 3600);
    EXPECT_EQ(many.failure, "CSW signal longer than 6 hours: the rest is not read");
}
