// The tape-signal generator is the oracle for every decoder test, so its blocks, timing and
// files are checked here against values worked out by hand, and its signal against the decoder.
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>
#include <vector>

using namespace tapegen;

namespace {

std::vector<uint8_t> bytesOf(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Reads back a square-wave signal at 48,000 samples a second, where a 2400 Hz cycle is exactly
// 10 samples high then 10 low and a 1200 Hz cycle 20 and 20: a strict, independent reader of
// cycles, bits and framed bytes.
class SquareReader {
public:
    explicit SquareReader(const std::vector<uint8_t>& samples) : samples(samples) {}

    enum class Kind { high, low, silence, end };
    struct Piece {
        Kind kind;
        size_t samples;
    };

    Piece peek()
    {
        size_t saved = at;
        Piece piece = next();
        at = saved;
        return piece;
    }

    Piece next()
    {
        if (at >= samples.size())
            return {Kind::end, 0};
        if (samples[at] == 128) {
            size_t length = run();
            return {Kind::silence, length};
        }
        const bool startsHigh = samples[at] > 128;
        size_t first = run();
        size_t second = at < samples.size() && (samples[at] > 128) != startsHigh && samples[at] != 128 ? run() : 0;
        if (first == 10 && second == 10)
            return {Kind::high, 20};
        if (first == 20 && second == 20)
            return {Kind::low, 40};
        ADD_FAILURE() << "a cycle of " << first << "+" << second << " samples near sample " << at;
        return {Kind::end, 0};
    }

    int highCycles()  // a run of lead tone
    {
        int count = 0;
        while (peek().kind == Kind::high) {
            next();
            ++count;
        }
        return count;
    }

    int bit()
    {
        Piece piece = next();
        if (piece.kind == Kind::low)
            return 0;
        if (piece.kind == Kind::high && next().kind == Kind::high)
            return 1;
        ADD_FAILURE() << "no bit near sample " << at;
        return -1;
    }

    // A framed byte; stopBit receives the stop bit as rendered.
    int byte(int* stopBit = nullptr)
    {
        EXPECT_EQ(bit(), 0) << "start bit near sample " << at;
        int value = 0;
        for (int i = 0; i < 8; ++i)
            value |= bit() << i;
        int stop = bit();
        if (stopBit)
            *stopBit = stop;
        else
            EXPECT_EQ(stop, 1) << "stop bit near sample " << at;
        return value;
    }

    std::vector<uint8_t> bytes(size_t count)
    {
        std::vector<uint8_t> values;
        for (size_t i = 0; i < count; ++i)
            values.push_back(static_cast<uint8_t>(byte()));
        return values;
    }

    size_t silence()
    {
        Piece piece = next();
        EXPECT_EQ(piece.kind, Kind::silence);
        return piece.samples;
    }

    bool atEnd() const { return at >= samples.size(); }

private:
    size_t run()
    {
        size_t begin = at;
        while (at < samples.size() && samples[at] == samples[begin])
            ++at;
        return at - begin;
    }

    const std::vector<uint8_t>& samples;
    size_t at = 0;
};

SignalSettings squareAt48k()
{
    SignalSettings settings;
    settings.sampleRate = 48000;
    settings.shape = Shape::square;
    return settings;
}

BlockImage handMadeBlock()
{
    BlockImage block;
    block.name = "AB";
    block.load = 0x12345678;
    block.exec = 0xFFFF8023;
    block.blockNumber = 0x0102;
    block.flag = 0x81;
    block.spare[0] = 1, block.spare[1] = 2, block.spare[2] = 3, block.spare[3] = 4;
    block.data = {0x10, 0x20, 0x30};
    return block;
}

} // namespace

// ---- CRC and block images

TEST(TapeCrc, GivesTheXmodemCheckValues)
{
    struct Case {
        std::vector<uint8_t> input;
        uint16_t crc;
    } cases[] = {
        {bytesOf("123456789"), 0x31C3},
        {bytesOf("abc"), 0x9DD6},
        {{}, 0x0000},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0x99CF},
        {std::vector<uint8_t>(256, 0), 0x0000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tapeCrc(c.input.data(), c.input.size()), c.crc) << c.input.size() << " bytes";
    std::vector<uint8_t> ramp(256);
    std::iota(ramp.begin(), ramp.end(), 0);
    EXPECT_EQ(tapeCrc(ramp.data(), ramp.size()), 0x7E55);
}

TEST(BlockImage, LaysOutHeaderAndDataWithCrcsHighByteFirst)
{
    const std::vector<uint8_t> expected = {
        0x2A,                                   // sync
        'A', 'B', 0x00,                         // name and its end
        0x78, 0x56, 0x34, 0x12,                 // load, least significant first
        0x23, 0x80, 0xFF, 0xFF,                 // exec
        0x02, 0x01,                             // block number
        0x03, 0x00,                             // length
        0x81,                                   // flag
        0x01, 0x02, 0x03, 0x04,                 // spare
        0x6F, 0xF5,                             // header CRC over name .. spare, high byte first
        0x10, 0x20, 0x30,                       // data
        0x73, 0xD6,                             // data CRC, high byte first
    };
    EXPECT_EQ(handMadeBlock().bytes(), expected);
}

TEST(BlockImage, EmptyBlockEndsAfterTheHeaderCrc)
{
    BlockImage block;
    block.load = 0xE00;
    block.flag = 0x80;
    const std::vector<uint8_t> expected = {0x2A, 0x00, 0x00, 0x0E, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0x80, 0, 0, 0, 0, 0xF3, 0xEE};
    EXPECT_EQ(block.bytes(), expected);
}

TEST(SplitIntoBlocks, NumbersFullBlocksAndFlagsTheLast)
{
    struct Case {
        size_t size;
        bool locked;
        std::vector<size_t> lengths;
    } cases[] = {
        {0, false, {0}},
        {1, false, {1}},
        {255, true, {255}},
        {256, false, {256}},
        {257, true, {256, 1}},
        {512, false, {256, 256}},
        {700, true, {256, 256, 188}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes" << (c.locked ? ", locked" : ""));
        TapeFile file{"FILE", 0xFFFF1900, 0xFFFF8023, {}, c.locked};
        for (size_t i = 0; i < c.size; ++i)
            file.data.push_back(static_cast<uint8_t>(i * 13 + 5));
        const std::vector<BlockImage> blocks = splitIntoBlocks(file);
        ASSERT_EQ(blocks.size(), c.lengths.size());
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < blocks.size(); ++i) {
            const BlockImage& block = blocks[i];
            EXPECT_EQ(block.blockNumber, i);
            EXPECT_EQ(block.data.size(), c.lengths[i]);
            const uint8_t flag = (i + 1 == blocks.size() ? 0x80 : 0x00) | (c.locked ? 0x01 : 0x00);
            EXPECT_EQ(block.flag, flag) << "block " << i;
            EXPECT_EQ(block.name, "FILE");
            EXPECT_EQ(block.load, 0xFFFF1900u);
            EXPECT_EQ(block.exec, 0xFFFF8023u);
            joined.insert(joined.end(), block.data.begin(), block.data.end());
        }
        EXPECT_EQ(joined, file.data);
    }
}

TEST(ListingLine, FormatsTheFieldsInBareLowerCaseHex)
{
    BlockImage hello;
    hello.name = "HELLO";
    hello.load = 0xFFFF0E00;
    hello.exec = 0xFFFF8023;
    hello.flag = 0x80;
    hello.data.assign(256, 0);
    BlockImage nameless;
    nameless.load = 0x3000;
    nameless.exec = 0x3000;
    nameless.blockNumber = 0x1A;
    nameless.data.assign(10, 0);
    EXPECT_EQ(listingLine(hello), "HELLO\tffff0e00\tffff8023\t0\t100\t80\n");
    EXPECT_EQ(listingLine(hello, true), "HELLO\tffff0e00\tffff8023\t0\t100\t80 Data CRC error!\n");
    EXPECT_EQ(listingLine(nameless), "\t3000\t3000\t1a\ta\t0\n");
    EXPECT_EQ(listingLine(handMadeBlock()), "AB\t12345678\tffff8023\t102\t3\t81\n");
}

// ---- Signal

TEST(SignalWriter, CyclesStartAtTheCentreAndGoUpUnlessInverted)
{
    struct Case {
        Shape shape;
        bool inverted;
        uint8_t first, second, quarter, threeQuarters;  // at samples 0, 1, 5 and 15 of a 20-sample cycle
    } cases[] = {
        {Shape::sine, false, 128, 159, 228, 28},
        {Shape::sine, true, 128, 97, 28, 228},
        {Shape::square, false, 228, 228, 228, 28},
        {Shape::square, true, 28, 28, 28, 228},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.shape == Shape::sine ? "sine" : "square") << (c.inverted ? ", inverted" : ""));
        SignalSettings settings;
        settings.sampleRate = 48000;
        settings.shape = c.shape;
        settings.inverted = c.inverted;
        SignalWriter writer(settings);
        writer.highCycles(3);
        const std::vector<uint8_t>& samples = writer.samples();
        ASSERT_EQ(samples.size(), 60u);
        for (size_t cycle = 0; cycle < 3; ++cycle) {
            EXPECT_EQ(samples[cycle * 20 + 0], c.first);
            EXPECT_EQ(samples[cycle * 20 + 1], c.second);
            EXPECT_EQ(samples[cycle * 20 + 5], c.quarter);
            EXPECT_EQ(samples[cycle * 20 + 15], c.threeQuarters);
        }
    }
}

TEST(SignalWriter, FractionalCyclesDoNotDrift)
{
    struct Case {
        int rate;
        double speed;
        int highCycles, lowCycles;
        size_t samples;
    } cases[] = {
        {44100, 1.0, 8, 0, 147},                // 18.375 samples a cycle
        {44100, 1.0, 0, 4, 147},                // 36.75
        {44100, 1.0, 2400 * 600, 0, 26460000},  // ten minutes of lead tone, to the sample
        {22050, 1.0, 2400, 1200, 44100},
        {48000, 1.0, 1, 1, 60},
        {44100, 1.03, 2400 * 60, 0, 2568933},   // ceil(60 * 44100 / 1.03)
        {44100, 0.97, 0, 1200 * 60, 2727836},   // ceil(60 * 44100 / 0.97)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " samples/s, speed " << c.speed << ", " << c.highCycles
                                        << " high and " << c.lowCycles << " low cycles");
        SignalSettings settings;
        settings.sampleRate = c.rate;
        settings.speed = c.speed;
        SignalWriter writer(settings);
        writer.highCycles(c.highCycles);
        writer.lowCycles(c.lowCycles);
        EXPECT_EQ(writer.samples().size(), c.samples);
    }
}

TEST(SignalWriter, UpwardCrossingsFollowTheIdealCycleStarts)
{
    // After ten minutes of tone the cycle starts must still sit where k / 2400 s puts them.
    SignalSettings settings;  // 44,100, sine
    SignalWriter writer(settings);
    writer.highCycles(2400 * 600);
    const std::vector<uint8_t>& samples = writer.samples();
    for (size_t cycle : {size_t(1), size_t(1000), size_t(2400 * 600 - 1)}) {
        const double ideal = cycle * 44100.0 / 2400.0;
        const size_t firstOfCycle = static_cast<size_t>(std::ceil(ideal));
        EXPECT_LE(samples[firstOfCycle - 1], 128) << "cycle " << cycle;
        EXPECT_GE(samples[firstOfCycle], 128) << "cycle " << cycle;
        EXPECT_GT(samples[firstOfCycle + 1], 128) << "cycle " << cycle;
    }
}

TEST(SignalWriter, LevelsClampInsteadOfWrapping)
{
    SignalSettings settings;
    settings.sampleRate = 48000;
    settings.amplitude = 300;
    settings.dcOffset = 20;
    SignalWriter writer(settings);
    writer.highCycles(1);
    writer.silence(0.001);
    writer.constantLevel(7, 0.001);
    const std::vector<uint8_t>& samples = writer.samples();
    ASSERT_EQ(samples.size(), 20u + 48 + 48);
    EXPECT_EQ(samples[5], 255);
    EXPECT_EQ(samples[15], 0);
    EXPECT_EQ(samples[20], 148) << "silence carries the offset";
    EXPECT_EQ(samples[20 + 48], 7) << "a constant level is raw";
}

TEST(SignalWriter, SeededNoiseIsRepeatableAndHasTheAskedSpread)
{
    auto noisySilence = [](uint32_t seed, double noise) {
        SignalSettings settings;
        settings.noise = noise;
        settings.seed = seed;
        SignalWriter writer(settings);
        writer.silence(2.0);
        return writer.take();
    };
    const std::vector<uint8_t> first = noisySilence(5, 3);
    EXPECT_EQ(first, noisySilence(5, 3));
    EXPECT_NE(first, noisySilence(6, 3));
    EXPECT_EQ(noisySilence(5, 0), std::vector<uint8_t>(88200, 128));

    double sum = 0, squares = 0;
    for (uint8_t sample : first) {
        sum += sample;
        squares += (sample - 128.0) * (sample - 128.0);
    }
    const double mean = sum / first.size();
    const double deviation = std::sqrt(squares / first.size());
    EXPECT_NEAR(mean, 128, 0.05);
    EXPECT_NEAR(deviation, std::sqrt(9 + 1.0 / 12), 0.05);  // the noise plus rounding to whole levels
}

TEST(SignalWriter, FramesBytesWithStartBitLeastSignificantFirstAndStopBit)
{
    SignalWriter writer(squareAt48k());
    writer.byte(0x2A);  // 0 01010100 1
    writer.byte(0xFF);
    writer.byte(0x00);
    SquareReader reader(writer.samples());
    const int expectedBits[] = {0, 0, 1, 0, 1, 0, 1, 0, 0, 1};
    for (int bit : expectedBits)
        EXPECT_EQ(reader.bit(), bit);
    EXPECT_EQ(reader.byte(), 0xFF);
    EXPECT_EQ(reader.byte(), 0x00);
    EXPECT_TRUE(reader.atEnd());
}

// ---- Tape layout and damage

TEST(TapeWriter, PutsLeadToneBlocksTrailerAndGapInTapeOrder)
{
    TapeFile big{"BIG", 0x1900, 0x8023, std::vector<uint8_t>(300, 0x5A), false};
    TapeFile empty{"E", 0xE00, 0, {}, true};
    TapeWriter tape(squareAt48k());
    tape.addFile(big);
    tape.addFile(empty);

    // Tone runs together: a block's trailer and the next block's lead tone read as one run.
    SquareReader reader(tape.samples());
    int tone = 2400;
    for (const TapeFile& file : {big, empty}) {
        for (const BlockImage& block : splitIntoBlocks(file)) {
            EXPECT_EQ(reader.highCycles(), tone) << file.name << " block " << block.blockNumber;
            const std::vector<uint8_t> image = block.bytes();
            EXPECT_EQ(reader.bytes(image.size()), image);
            tone = 120 + 960;
        }
        EXPECT_EQ(reader.highCycles(), 120) << "trailer";
        EXPECT_EQ(reader.silence(), 9600u) << "gap after " << file.name;
        tone = 960;
    }
    EXPECT_TRUE(reader.atEnd());
}

TEST(TapeWriter, RendersEachKindOfDamage)
{
    const BlockImage block = handMadeBlock();
    const std::vector<uint8_t> image = block.bytes();

    {
        SCOPED_TRACE("flipped bytes");
        BlockDamage damage;
        damage.flips = {{3, 0x01}, {25, 0xFF}, {image.size() + 5, 0xFF}};  // the last lies beyond the block
        TapeWriter tape(squareAt48k());
        tape.addBlock(block, damage);
        SquareReader reader(tape.samples());
        EXPECT_EQ(reader.highCycles(), 2400);
        std::vector<uint8_t> expected = image;
        expected[3] ^= 0x01;
        expected[25] ^= 0xFF;
        EXPECT_EQ(reader.bytes(image.size()), expected);
        EXPECT_EQ(reader.highCycles(), 120);
        EXPECT_TRUE(reader.atEnd());
    }
    {
        SCOPED_TRACE("bad stop bit");
        BlockDamage damage;
        damage.badStopBitAt = 4;
        TapeWriter tape(squareAt48k());
        tape.addBlock(block, damage);
        SquareReader reader(tape.samples());
        EXPECT_EQ(reader.highCycles(), 2400);
        for (size_t i = 0; i < image.size(); ++i) {
            int stop = -1;
            EXPECT_EQ(reader.byte(&stop), image[i]) << "byte " << i;
            EXPECT_EQ(stop, i == 4 ? 0 : 1) << "byte " << i;
        }
    }
    {
        SCOPED_TRACE("sync bug fix byte");
        BlockDamage damage;
        damage.syncBugFixByte = true;
        damage.toneAfterFixByte = 0.1;
        TapeWriter tape(squareAt48k());
        tape.addBlock(block, damage);
        SquareReader reader(tape.samples());
        EXPECT_EQ(reader.highCycles(), 2400);
        EXPECT_EQ(reader.byte(), 0xAA);
        EXPECT_EQ(reader.highCycles(), 240);
        EXPECT_EQ(reader.bytes(image.size()), image);
    }
    {
        SCOPED_TRACE("dropout");
        BlockDamage damage;
        damage.dropoutAt = 10;
        damage.dropoutSeconds = 0.25;
        TapeWriter tape(squareAt48k());
        tape.addBlock(block, damage);
        SquareReader reader(tape.samples());
        EXPECT_EQ(reader.highCycles(), 2400);
        EXPECT_EQ(reader.bytes(10), std::vector<uint8_t>(image.begin(), image.begin() + 10));
        EXPECT_EQ(reader.silence(), 12000u);
        EXPECT_EQ(reader.bytes(image.size() - 11), std::vector<uint8_t>(image.begin() + 11, image.end()));
        EXPECT_EQ(reader.highCycles(), 120);
        EXPECT_TRUE(reader.atEnd());
    }
    for (int slip : {1, 2, -1, -2}) {
        SCOPED_TRACE("a slip of " + std::to_string(slip));
        BlockDamage damage;
        damage.slipAt = 6;
        damage.slipBits = slip;
        TapeWriter tape(squareAt48k());
        tape.addBlock(block, damage);
        SquareReader reader(tape.samples());
        EXPECT_EQ(reader.highCycles(), 2400);
        EXPECT_EQ(reader.bytes(6), std::vector<uint8_t>(image.begin(), image.begin() + 6));
        // Byte 6's frame: its bits after the third data bit lost, or the third read again.
        std::vector<int> frame = {0};
        for (int k = 0; k < 8; ++k)
            frame.push_back((image[6] >> k) & 1);
        frame.push_back(1);
        if (slip > 0)
            frame.erase(frame.begin() + 4, frame.begin() + 4 + slip);
        else
            frame.insert(frame.begin() + 4, static_cast<size_t>(-slip), frame[3]);
        for (size_t k = 0; k < frame.size(); ++k)
            EXPECT_EQ(reader.bit(), frame[k]) << "bit " << k;
        EXPECT_EQ(reader.bytes(image.size() - 7), std::vector<uint8_t>(image.begin() + 7, image.end()));
        EXPECT_EQ(reader.highCycles(), 120);
        EXPECT_TRUE(reader.atEnd());
    }
}

// ---- Files

TEST(WriteWav, WritesTheCanonicalHeaderAndSamplesForEachLayout)
{
    const std::vector<uint8_t> samples = {128, 255, 0, 200};
    struct Case {
        int bits, channels;
        uint32_t byteRate;
        uint16_t blockAlign;
    } cases[] = {{8, 1, 22050, 1}, {8, 2, 44100, 2}, {16, 1, 44100, 2}, {16, 2, 88200, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.channels << " channels");
        ScratchDir dir;
        writeWav(dir / "t.wav", samples, {c.bits, c.channels, 22050});
        const std::string file = readFile(dir / "t.wav");
        const uint32_t dataSize = static_cast<uint32_t>(samples.size()) * c.blockAlign;
        ASSERT_EQ(file.size(), 44 + dataSize);
        auto u8 = [&](size_t at) { return static_cast<uint8_t>(file[at]); };
        auto u16 = [&](size_t at) { return static_cast<uint32_t>(u8(at) | u8(at + 1) << 8); };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        EXPECT_EQ(file.substr(0, 4), "RIFF");
        EXPECT_EQ(u32(4), 36 + dataSize);
        EXPECT_EQ(file.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(16), 16u);
        EXPECT_EQ(u16(20), 1u);
        EXPECT_EQ(u16(22), static_cast<uint32_t>(c.channels));
        EXPECT_EQ(u32(24), 22050u);
        EXPECT_EQ(u32(28), c.byteRate);
        EXPECT_EQ(u16(32), c.blockAlign);
        EXPECT_EQ(u16(34), static_cast<uint32_t>(c.bits));
        EXPECT_EQ(file.substr(36, 4), "data");
        EXPECT_EQ(u32(40), dataSize);
        for (size_t i = 0; i < samples.size(); ++i) {
            const size_t frame = 44 + i * c.blockAlign;
            if (c.bits == 8) {
                EXPECT_EQ(u8(frame), samples[i]);
                if (c.channels == 2) {
                    EXPECT_EQ(u8(frame + 1), 255 - samples[i]) << "the second channel is the inverted signal";
                }
            } else {
                const int16_t first = static_cast<int16_t>(u16(frame));
                EXPECT_EQ(first >> 8, samples[i] - 128) << "sample " << i;
                EXPECT_LT(u8(frame), 0x80) << "the low byte stays small";
                if (c.channels == 2) {
                    EXPECT_EQ(static_cast<int16_t>(u16(frame + 2)) >> 8, 127 - samples[i]);
                }
            }
        }
    }
}

TEST(WriteRaw, WritesTheSamplesAsTheyAre)
{
    ScratchDir dir;
    writeRaw(dir / "t.raw", {1, 2, 128, 255, 0});
    EXPECT_EQ(readFile(dir / "t.raw"), std::string("\x01\x02\x80\xFF\x00", 5));
}

// ---- Against the decoder: the signal must list exactly as the blocks say, across settings.

TEST(GeneratedTape, ListsItsBlocksThroughTheDecoder)
{
    std::vector<TapeFile> files = {
        {"HELLO", 0xFFFF0E00, 0xFFFF8023, {}, false},
        {"MY-PROG", 0xFFFF0E00, 0xFFFF8023, std::vector<uint8_t>(28, 0xE5), true},
        {"", 0x3000, 0x3000, std::vector<uint8_t>(10, 0xAA), false},
        {"EMPTY", 0xE00, 0, {}, false},
        {"TENLETTERS", 0x1900, 0x8023, std::vector<uint8_t>(256, 0x00), false},
    };
    for (int i = 0; i < 600; ++i)
        files[0].data.push_back(static_cast<uint8_t>(i * 7 + 3));
    std::string expected = "name\tload\texec\tblock\tlength\tflag (80=last)\n";
    for (const TapeFile& file : files)
        for (const BlockImage& block : splitIntoBlocks(file))
            expected += listingLine(block);

    struct Case {
        int rate;
        Shape shape;
        bool inverted;
        double speed, noise;
    } cases[] = {
        {44100, Shape::sine, false, 1.0, 0},   {22050, Shape::sine, false, 1.0, 0},
        {48000, Shape::square, false, 1.0, 0}, {44100, Shape::sine, true, 1.0, 3},
        {22050, Shape::square, true, 1.03, 3}, {48000, Shape::sine, false, 0.97, 3},
        {44100, Shape::square, false, 1.03, 3}, {22050, Shape::sine, true, 0.97, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << (c.shape == Shape::sine ? " sine" : " square")
                                        << (c.inverted ? " inverted" : "") << " speed " << c.speed << " noise " << c.noise);
        SignalSettings settings;
        settings.sampleRate = c.rate;
        settings.shape = c.shape;
        settings.inverted = c.inverted;
        settings.speed = c.speed;
        settings.noise = c.noise;
        settings.seed = 11;
        TapeWriter tape(settings);
        for (const TapeFile& file : files)
            tape.addFile(file);
        ScratchDir dir;
        writeRaw(dir / "tape.raw", tape.samples());
        const ProgramResult result = runVelmorin({"-r", (dir / "tape.raw").string()});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
}
