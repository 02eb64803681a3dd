// The robust decoder on generated tapes under a table of conditions, against the classic
// decoder, on signals that hold no tape, at 300 baud, and on the real transcriptions.
#include "tape_trials.h"

#include "support/crc_syndromes.h"
#include "support/run_program.h"
#include "tape/repair.h"
#include "tapegen/convert.h"

#include "support/real_tapes.h"
#include "takes/takes.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>

#if defined(__SANITIZE_ADDRESS__)
#define VELMORIN_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORIN_UNDER_ASAN 1
#endif
#endif

namespace fs = std::filesystem;
using velmorin::robust::Decoder;
using velmorin::robust::Options;
using velmorin::robust::SignalState;
using velmorin::tape::Block;
using velmorin::tape::BlockState;
using velmorin::tape::isGood;

namespace {

constexpr double quiet = 1e9;  // no noise

std::vector<float> asFloats(const std::vector<uint8_t>& samples)
{
    std::vector<float> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = (static_cast<float>(samples[i]) - 128.0f) / 100.0f;
    return out;
}

std::string listing(const Block& b)
{
    char line[160];
    std::snprintf(line, sizeof line, "\t%x\t%x\t%x\t%x\t%x", static_cast<unsigned>(b.header.load), static_cast<unsigned>(b.header.exec),
                  static_cast<unsigned>(b.header.number), static_cast<unsigned>(b.header.length), static_cast<unsigned>(b.header.flag));
    return b.header.name + line;
}

// The listing lines the classic decoder gives without complaint, for a raw recording.
std::multiset<std::string> classicCleanLines(const fs::path& raw)
{
    const ProgramResult r = runVelmorin({"-r", raw.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::multiset<std::string> lines;
    std::istringstream in(r.out);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        if (line.find(" Data CRC error!") == std::string::npos && line.find(" Bad block!") == std::string::npos)
            lines.insert(line);
    }
    return lines;
}

std::multiset<std::string> goodLines(const std::vector<Block>& blocks)
{
    std::multiset<std::string> lines;
    for (const Block& b : blocks)
        if (isGood(b.state))
            lines.insert(listing(b));
    return lines;
}

// Every line of the classic decoder's is among the robust decoder's good blocks.
std::vector<std::string> missing(const std::multiset<std::string>& classic, const std::multiset<std::string>& robust)
{
    std::vector<std::string> lost;
    std::multiset<std::string> left = robust;
    for (const std::string& line : classic) {
        auto it = left.find(line);
        if (it == left.end())
            lost.push_back(line);
        else
            left.erase(it);
    }
    return lost;
}

struct Condition {
    const char* name;
    tapegen::SignalSettings signal;
    tapegen::Channel channel;
    bool repair = true;
    int baud = 1200;
};

Condition make(const char* name, double snr, bool repair, void (*change)(Condition&) = nullptr)
{
    Condition c{name, {}, {}, repair, 1200};
    c.channel.snrDb = snr;
    if (change)
        change(c);
    return c;
}

// A file whose bytes follow a simple pattern, i * step + offset.
tapegen::TapeFile patternFile(const char* name, uint32_t load, size_t size, int step, int offset)
{
    tapegen::TapeFile file;
    file.name = name;
    file.load = load;
    file.data.resize(size);
    for (size_t i = 0; i < file.data.size(); ++i)
        file.data[i] = static_cast<uint8_t>(static_cast<int>(i) * step + offset);
    return file;
}

// The blocks on tape between short gaps, as the generator lays them out, with damage done to
// block `damaged`.
std::vector<float> withDamage(const std::vector<tapegen::BlockImage>& images, size_t damaged, const tapegen::BlockDamage& damage)
{
    tapegen::SignalSettings settings;
    settings.floats = true;
    tapegen::TapeWriter writer(settings);
    writer.gap(0.2);
    for (size_t i = 0; i < images.size(); ++i)
        writer.addBlock(images[i], i == damaged ? damage : tapegen::BlockDamage{});
    writer.gap(0.2);
    return writer.floats();
}

// The blocks with lead tones as a tape has them, with bits of block `damaged` flipped, each
// (byte, bit) read at 0.15 of the tone: wrong, but weak, as noise may turn a bit.
std::vector<float> withWeakFlips(const std::vector<tapegen::BlockImage>& images, size_t damaged,
                                 const std::vector<std::pair<size_t, int>>& flips)
{
    tapegen::SignalSettings settings;
    settings.floats = true;
    tapegen::TapeWriter writer(settings);
    auto& signal = writer.signal();
    signal.silence(0.3);
    std::vector<std::pair<size_t, size_t>> weak;
    for (size_t n = 0; n < images.size(); ++n) {
        auto bytes = images[n].bytes();
        if (n == damaged)
            for (const auto& [byte, bit] : flips)
                bytes[byte] ^= static_cast<uint8_t>(1u << bit);
        signal.leadTone(n == 0 ? 1.0 : 0.4);
        for (size_t i = 0; i < bytes.size(); ++i) {
            const size_t before = signal.floats().size();
            signal.byte(bytes[i]);
            const size_t length = signal.floats().size() - before;
            for (const auto& [byte, bit] : flips)
                if (n == damaged && i == byte) {
                    // The bit's slot, after the start bit: a tenth of the frame each.
                    weak.emplace_back(before + length * static_cast<size_t>(bit + 1) / 10,
                                      before + length * static_cast<size_t>(bit + 2) / 10);
                }
        }
        signal.leadTone(0.05);
    }
    signal.silence(0.3);
    std::vector<float> samples = signal.takeFloats();
    for (const auto& [from, to] : weak)
        for (size_t k = from; k < to; ++k)
            samples[k] *= 0.15f;
    return samples;
}

} // namespace

// The goals: every file byte-exact under each condition at the SNR given (wideband, against
// the tone's sine amplitude), over several noise seeds, and no block wrongly good.
TEST(RobustConditions, EveryFileByteExact)
{
    const Condition cases[] = {
        make("0 dB with repair", 0, true),
        make("2 dB without repair", 2, false),
        make("speed 0.90", 2, true, [](Condition& c) { c.signal.speed = 0.90; }),
        make("speed 1.10", 2, true, [](Condition& c) { c.signal.speed = 1.10; }),
        make("flutter 3 % at 5 Hz", 2, true, [](Condition& c) { c.signal.flutterDepth = 0.03, c.signal.flutterRate = 5; }),
        make("hum 0.3", 2, true, [](Condition& c) { c.channel.humLevel = 0.3; }),
        make("DC 0.5", 2, true, [](Condition& c) { c.channel.dc = 0.5; }),
        make("head low-pass 3 kHz", 2.5, true, [](Condition& c) { c.channel.lowPassHz = 3000; }),
        make("clipped at half the tone", 6, true, [](Condition& c) { c.channel.clip = 0.5; }),
        make("-48 dBFS", 2, true, [](Condition& c) { c.channel.levelDb = -48; }),
        make("upside down", 2, true, [](Condition& c) { c.signal.inverted = true; }),
        make("square wave", 2, true, [](Condition& c) { c.signal.shape = tapegen::Shape::square; }),
        make("11025 Hz", 8, true, [](Condition& c) { c.signal.sampleRate = 11025; }),
        make("22050 Hz", 4, true, [](Condition& c) { c.signal.sampleRate = 22050; }),
        make("48000 Hz", 2, true, [](Condition& c) { c.signal.sampleRate = 48000; }),
        make("96000 Hz", 2, true, [](Condition& c) { c.signal.sampleRate = 96000; }),
        make("300 baud", 0, true, [](Condition& c) { c.baud = 300; }),
        make("clean", quiet, true),
    };
    for (const Condition& c : cases) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            const auto files = trials::someFiles(seed, 2);
            tapegen::Channel channel = c.channel;
            channel.seed = seed * 7919;
            const auto rec = trials::record(files, c.signal, channel, c.baud);
            Options options;
            options.repair = c.repair;
            const auto blocks = trials::decode(rec.samples, rec.sampleRate, options);
            const auto s = trials::score(files, blocks);
            EXPECT_EQ(s.recovered, s.files) << c.name << ", seed " << seed;
            EXPECT_EQ(s.falseBlocks, 0) << c.name << ", seed " << seed;
            if (!c.repair) {
                EXPECT_EQ(s.repaired, 0) << c.name;
            }
            for (const Block& b : blocks) {
                if (isGood(b.state)) {
                    EXPECT_EQ(b.baud, c.baud) << c.name;
                }
            }
        }
    }
}

// Below the goals the decoder loses blocks, but a block it calls good is the block recorded.
TEST(RobustNeverWrong, NoWrongBlockDownToMinus4dB)
{
    for (double snr : {-1.0, -2.0, -3.0, -4.0}) {
        for (uint32_t seed = 1; seed <= 2; ++seed) {
            const auto files = trials::someFiles(seed + 10, 3);
            tapegen::Channel channel;
            channel.snrDb = snr;
            channel.seed = seed * 104729;
            const auto rec = trials::record(files, {}, channel);
            const auto s = trials::score(files, trials::decode(rec.samples, rec.sampleRate));
            EXPECT_EQ(s.falseBlocks, 0) << snr << " dB, seed " << seed;
            EXPECT_EQ(s.wrongComplete, 0) << snr << " dB, seed " << seed;
        }
    }
}

// Signals that hold no tape give no good block: noise, silence, steady tones, chords and
// sweeps, steps, and arbitrary values.
TEST(RobustNeverWrong, NoBlocksFromSignalsWithoutTape)
{
    constexpr int rate = 44100;
    constexpr size_t length = rate * 20;
    const double pi = std::acos(-1.0);
    struct Case {
        const char* name;
        std::function<float(size_t, uint64_t&, double&)> sample;
    };
    auto uniform = [](uint64_t& s) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        return static_cast<double>(s >> 11) / 9007199254740992.0 * 2 - 1;
    };
    const Case cases[] = {
        {"white noise", [&](size_t, uint64_t& s, double&) { return static_cast<float>(uniform(s)); }},
        {"digital silence", [](size_t, uint64_t&, double&) { return 0.0f; }},
        {"faint noise on DC", [&](size_t, uint64_t& s, double&) { return static_cast<float>(0.3 + 1e-4 * uniform(s)); }},
        {"lead tone alone", [&](size_t i, uint64_t&, double&) { return static_cast<float>(std::sin(2 * pi * 2400 * i / rate)); }},
        {"1200 Hz alone", [&](size_t i, uint64_t&, double&) { return static_cast<float>(std::sin(2 * pi * 1200 * i / rate)); }},
        {"both tones at once", [&](size_t i, uint64_t&, double&) { return static_cast<float>(std::sin(2 * pi * 1200 * i / rate) + std::sin(2 * pi * 2400 * i / rate + 1)); }},
        {"a chord", [&](size_t i, uint64_t&, double&) {
             double t = static_cast<double>(i) / rate, v = 0;
             for (double f : {440.0, 554.37, 659.25, 880.0, 2349.3})
                 v += std::sin(2 * pi * f * t) * (0.6 + 0.4 * std::sin(2 * pi * 0.7 * t + f));
             return static_cast<float>(v / 3);
         }},
        {"melody of tone bursts", [&](size_t i, uint64_t&, double&) {
             const double t = static_cast<double>(i) / rate;
             const int note = static_cast<int>(t * 8);
             const double f = 300 * std::pow(2.0, (note * 7 % 24) / 12.0);
             return static_cast<float>(std::sin(2 * pi * f * t));
         }},
        {"sweep 500 to 5000 Hz", [&](size_t i, uint64_t&, double&) {
             const double t = static_cast<double>(i) / rate;
             return static_cast<float>(std::sin(2 * pi * (500 * t + 4500 * t * t / 40)));
         }},
        {"lead tone with noise bursts", [&](size_t i, uint64_t& s, double&) {
             const double t = static_cast<double>(i) / rate;
             return static_cast<float>(std::sin(2 * pi * 2400 * t) + (static_cast<int>(t * 3) % 2 ? 2 * uniform(s) : 0));
         }},
        {"2400 Hz switching to 1200 Hz at random", [&](size_t i, uint64_t& s, double& phase) {
             // A tone that changes at random every bit or so, its phase running on.
             const bool low = ((i / 37) * 0x9E3779B97F4A7C15ull + s) >> 63;
             phase += (low ? 1200.0 : 2400.0) / rate;
             return static_cast<float>(std::sin(2 * pi * phase));
         }},
    };
    for (const Case& c : cases) {
        for (uint64_t seed : {1ull, 99ull}) {
            std::vector<float> samples(length);
            uint64_t state = seed * 0x9E3779B97F4A7C15ull;
            double phase = 0;
            for (size_t i = 0; i < length; ++i)
                samples[i] = c.sample(i, state, phase);
            for (const Block& b : trials::decode(samples, rate))
                EXPECT_FALSE(isGood(b.state)) << c.name << ": " << listing(b);
        }
    }
}

// Every rate the decoder takes, to the lowest, where a sample may advance the tones by more
// than a cycle: noise and a lead tone decode to no good block, and no arithmetic runs out of
// range (the sanitizers watch float-to-integer conversions).
TEST(RobustNeverWrong, EveryRateItTakes)
{
    const double pi = std::acos(-1.0);
    for (double rate : {1000.0, 1500.0, 2500.0, 4800.0, 8000.0, 1e6}) {
        const size_t length = static_cast<size_t>(rate * 0.5);
        std::vector<float> samples(length);
        uint64_t s = 7;
        for (size_t i = 0; i < length; ++i) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            const double noise = static_cast<double>(s >> 11) / 9007199254740992.0 - 0.5;
            samples[i] = static_cast<float>((i < length / 2 ? std::sin(2 * pi * 2400 * static_cast<double>(i) / rate) : 0) + noise);
        }
        for (const Block& b : trials::decode(samples, static_cast<int>(rate)))
            EXPECT_FALSE(isGood(b.state)) << rate << " Hz: " << listing(b);
    }
}

// A sync byte and then a steady 1200 Hz tone: every bit reads as a confident 0, and a header
// of zeros has a CRC of zero, so only the missing stop bits tell it is no block.
TEST(RobustNeverWrong, ZerosWithoutStopBitsAreNoBlock)
{
    for (int cycles : {300, 3000}) {
        tapegen::SignalSettings settings;
        settings.floats = true;
        tapegen::SignalWriter writer(settings);
        writer.silence(0.2);
        writer.leadTone(1.0);
        writer.byte(0x2A);
        writer.lowCycles(cycles);
        writer.leadTone(0.5);
        writer.silence(0.2);
        for (const Block& b : trials::decode(writer.floats(), 44100))
            EXPECT_FALSE(isGood(b.state)) << cycles << ": " << listing(b);
    }
}

// On the classic decoder's own ground (raw 8-bit samples it reads well), every block it
// reads cleanly the robust decoder reads too.
TEST(RobustSuperset, EveryBlockTheClassicDecoderReads)
{
    struct Case {
        const char* name;
        tapegen::SignalSettings signal;
        double snr;
    };
    Case cases[] = {
        {"clean", {}, quiet},
        {"20 dB", {}, 20},
        {"14 dB", {}, 14},
        {"5 % fast, 22050 Hz", {}, 20},
        {"square, upside down", {}, quiet},
    };
    cases[3].signal.speed = 1.05;
    cases[3].signal.sampleRate = 22050;
    cases[4].signal.shape = tapegen::Shape::square;
    cases[4].signal.inverted = true;
    ScratchDir dir;
    for (const Case& c : cases) {
        const auto files = trials::someFiles(3, 3);
        tapegen::Channel channel;
        channel.snrDb = c.snr;
        auto rec = trials::record(files, c.signal, channel);
        const auto samples = tapegen::toUnsigned8(rec.samples);
        tapegen::writeRaw(dir / "tape.raw", samples);
        const auto classic = classicCleanLines(dir / "tape.raw");
        const auto blocks = trials::decode(asFloats(samples), rec.sampleRate);
        EXPECT_FALSE(classic.empty()) << c.name;
        EXPECT_EQ(missing(classic, goodLines(blocks)), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(trials::score(files, blocks).falseBlocks, 0) << c.name;
    }
}

// Damage as the generator makes it: what each kind does to the block and the ones after it.
TEST(RobustBlocks, DamagedBlocks)
{
    const tapegen::TapeFile file = patternFile("DAMAGE", 0x3000, 600, 13, 5);
    const auto images = tapegen::splitIntoBlocks(file);  // blocks 0, 1, 2
    struct Case {
        const char* name;
        tapegen::BlockDamage damage;  // to block 1
        BlockState expected;
    };
    Case cases[] = {
        {"a data byte flipped", {}, BlockState::dataCrcError},
        {"a header byte flipped", {}, BlockState::headerCrcError},
        {"a dropout in the data", {}, BlockState::cutShort},
        {"0xAA before the sync byte", {}, BlockState::ok},
        {"a stop bit read as 0", {}, BlockState::ok},
    };
    cases[0].damage.flips = {{100, 0x10}};
    cases[1].damage.flips = {{3, 0x01}};
    cases[2].damage.dropoutAt = 150;
    cases[2].damage.dropoutSeconds = 0.2;
    cases[3].damage.syncBugFixByte = true;
    cases[3].damage.toneAfterFixByte = 0.0;
    cases[4].damage.badStopBitAt = 40;
    for (double toneAfterFix : {0.0, 0.05}) {
        cases[3].damage.toneAfterFixByte = toneAfterFix;
        for (const Case& c : cases) {
            const auto blocks = trials::decode(withDamage(images, 1, c.damage), 44100);
            std::vector<const Block*> second;
            int goodOthers = 0;
            for (const Block& b : blocks) {
                if (b.header.number == 1 || (c.expected == BlockState::cutShort && !isGood(b.state)))
                    second.push_back(&b);
                else if (isGood(b.state) && b.bytes == images[b.header.number].bytes())
                    ++goodOthers;
            }
            EXPECT_EQ(goodOthers, 2) << c.name;
            ASSERT_EQ(second.size(), 1u) << c.name;
            const Block& b = *second[0];
            EXPECT_EQ(b.state, c.expected) << c.name;
            if (c.expected == BlockState::ok) {
                EXPECT_EQ(b.bytes, images[1].bytes()) << c.name;
                EXPECT_TRUE(b.trace.empty()) << c.name;
            } else {
                // A confident wrong bit is no repair candidate: the damage is reported.
                EXPECT_TRUE(b.correctedBits.empty()) << c.name;
                ASSERT_FALSE(b.trace.empty()) << c.name;
                EXPECT_GE(b.trace->badBit, 0) << c.name;
                EXPECT_LT(b.trace->badBit, static_cast<int>(b.trace->bits.size())) << c.name;
                EXPECT_EQ(b.trace->bits.size(), b.trace->bitStarts.size()) << c.name;
                EXPECT_EQ(b.trace->soft.size(), b.trace->bits.size()) << c.name;
                EXPECT_GE(b.trace->bitStarts.front(), static_cast<double>(b.trace->firstSample) - 1) << c.name;
                EXPECT_LE(b.trace->bitStarts.back(), static_cast<double>(b.trace->firstSample + static_cast<int64_t>(b.trace->samples.size()))) << c.name;
            }
        }
    }
}

// A sync byte read with one bit wrong still starts its block, even where the name's first
// bytes read as the sync byte's frame soon after ("FI" does, fifteen bits on): only an exact
// frame after a 0xAA (and tone) is taken as the true sync byte in place of an inexact one.
TEST(RobustBlocks, ASyncByteReadOneBitWrongStartsItsBlock)
{
    const tapegen::TapeFile file = patternFile("FILE", 0x1900, 600, 17, 11);
    const auto images = tapegen::splitIntoBlocks(file);
    for (int bit = 0; bit < 8; ++bit) {
        tapegen::BlockDamage damage;
        damage.flips = {{0, static_cast<uint8_t>(1u << bit)}};
        const auto blocks = trials::decode(withDamage(images, 1, damage), 44100);
        ASSERT_EQ(blocks.size(), images.size()) << "sync byte bit " << bit;
        for (size_t i = 0; i < images.size(); ++i) {
            EXPECT_EQ(blocks[i].state, BlockState::ok) << "sync byte bit " << bit << ", block " << i;
            EXPECT_EQ(blocks[i].bytes, images[i].bytes()) << "sync byte bit " << bit << ", block " << i;
        }
    }
}

// A header read wrong with confidence (its CRC fails, and no fix of weak bits mends it) says
// nothing sure about the block's length either: the block keeps every byte read after it,
// to the block's end, and so reaches the takes' merge whole, where the headers of the blocks
// around it predict its own and its data CRC, over the bytes kept, confirms the prediction.
TEST(RobustBlocks, AHeaderReadWrongKeepsTheBytesAfterIt)
{
    const tapegen::TapeFile file = patternFile("WRONG", 0x1900, 700, 31, 5);
    const auto images = tapegen::splitIntoBlocks(file);
    struct Case {
        const char* name;
        std::vector<tapegen::BlockDamage::Flip> flips;
    };
    // The name's zero is at 6: the length, 256, is at 17 and 18, low byte first.
    const Case cases[] = {
        {"the length read as 0", {{18, 0x01}}},
        {"the length read as 4", {{17, 0x04}, {18, 0x01}}},
        {"the length read as 260", {{17, 0x04}}},
        {"the name's zero read as 1", {{6, 0x01}}},
    };
    for (const Case& c : cases) {
        tapegen::BlockDamage damage;
        damage.flips = c.flips;
        const auto blocks = trials::decode(withDamage(images, 1, damage), 44100);
        ASSERT_EQ(blocks.size(), images.size()) << c.name;
        auto recorded = images[1].bytes();
        for (const auto& flip : c.flips)
            recorded[flip.offset] ^= flip.mask;
        EXPECT_EQ(blocks[1].state, BlockState::headerCrcError) << c.name;
        EXPECT_EQ(blocks[1].bytes, recorded) << c.name;
        EXPECT_EQ(blocks[1].soft.size(), recorded.size() * 8) << c.name;
        const auto merged = velmorin::takes::blocksOf(velmorin::takes::mergeTakes({blocks}));
        ASSERT_EQ(merged.size(), images.size()) << c.name;
        EXPECT_TRUE(isGood(merged[1].state)) << c.name;
        EXPECT_EQ(merged[1].bytes, images[1].bytes()) << c.name;
    }
}

// Bits read wrong and sure of it, as a click reads them, beside bits that noise leaves anywhere
// from half the tone to one and a half: where the CRC's syndrome names another data bit, read
// right, flipping it makes the CRC hold. Only bits read under half the tone are repair
// candidates, so the block stays damaged as read.
TEST(RobustBlocks, DamageReadAsSureIsNotMendedElsewhere)
{
    const tapegen::TapeFile file = patternFile("CLICKS", 0x3000, 600, 29, 3);
    const auto images = tapegen::splitIntoBlocks(file);
    const auto s = crc_syndromes::dataSyndromes(images[1].bytes());
    for (size_t named : {1200, 1500, 1800}) {
        tapegen::BlockDamage damage;
        for (size_t bit : crc_syndromes::bitsWithSyndrome(s, s.ofBit[named], 3, {named}))
            damage.flips.push_back({s.dataAt + bit / 8, static_cast<uint8_t>(1u << (bit % 8))});
        ASSERT_EQ(damage.flips.size(), 3u) << named;
        std::vector<float> samples = withDamage(images, 1, damage);
        tapegen::Channel channel;
        channel.snrDb = 12;
        channel.seed = static_cast<uint32_t>(named);
        tapegen::applyChannel(samples, 44100, channel);
        const auto blocks = trials::decode(samples, 44100);
        const auto one = std::find_if(blocks.begin(), blocks.end(), [](const Block& b) { return b.header.number == 1; });
        ASSERT_NE(one, blocks.end()) << named;
        EXPECT_EQ(one->state, BlockState::dataCrcError) << named;
        EXPECT_TRUE(one->correctedBits.empty()) << named;
        int doubtful = 0;  // bits read between half the tone and the tone
        for (float v : one->soft)
            doubtful += std::fabs(v) < 1.0f;
        EXPECT_GT(doubtful, static_cast<int>(one->soft.size() / 10)) << named;
    }
}

// A short dropout (the signal falls, the tape moves on) inside a block whose header was read,
// whether its CRC holds or not: the block is read to its whole length on the clock it had,
// the bytes around the dropout right and the ones in it weak; the blocks after it are read as
// if nothing happened. A fade longer than a dozen bytes ends the block where it began.
TEST(RobustBlocks, ShortDropoutsAreRiddenOut)
{
    const tapegen::TapeFile file = patternFile("FADES", 0x1900, 700, 29, 7);
    const auto images = tapegen::splitIntoBlocks(file);  // blocks 0, 1, 2
    struct Case {
        const char* name;
        double depthDb;  // 0: the signal is gone
        size_t at, count;  // bytes of block 1, from the sync byte
        bool whole;
        bool headerWrong = false;  // its header CRC read wrong, surely: the length as read
    };
    const Case cases[] = {
        {"3 bytes 26 dB deep", 26, 80, 3, true},
        {"4 bytes 30 dB deep", 30, 150, 4, true},
        {"4 bytes of nothing", 0, 200, 4, true},
        {"4 bytes in the data CRC", 40, 282, 4, true},
        {"25 bytes of nothing", 0, 100, 25, false},
        {"4 bytes of nothing after a header read wrong", 0, 200, 4, true, true},
        {"25 bytes of nothing after a header read wrong", 0, 100, 25, false, true},
    };
    // The name's zero is at 6: the header's CRC at 24.
    constexpr size_t headerCrcByte = 24;
    for (const Case& c : cases) {
        tapegen::SignalSettings settings;
        settings.floats = true;
        tapegen::TapeWriter writer(settings);
        auto& signal = writer.signal();
        signal.silence(0.3);
        size_t from = 0, to = 0;
        for (size_t n = 0; n < images.size(); ++n) {
            auto bytes = images[n].bytes();
            if (n == 1 && c.headerWrong)
                bytes[headerCrcByte] ^= 0x10;
            signal.leadTone(n == 0 ? 1.0 : 0.4);
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (n == 1 && i == c.at)
                    from = signal.floats().size();
                signal.byte(bytes[i]);
                if (n == 1 && i + 1 == std::min(c.at + c.count, bytes.size()))
                    to = signal.floats().size();
            }
            signal.leadTone(0.05);
        }
        signal.silence(0.3);
        std::vector<float> samples = signal.takeFloats();
        const float gain = c.depthDb > 0 ? static_cast<float>(std::pow(10.0, -c.depthDb / 20)) : 0.0f;
        for (size_t k = from; k < to; ++k)
            samples[k] *= gain;
        tapegen::Channel channel;
        channel.snrDb = 10;
        tapegen::applyChannel(samples, settings.sampleRate, channel);
        const auto blocks = trials::decode(samples, settings.sampleRate);
        const Block* second = nullptr;
        int goodOthers = 0;
        for (const Block& b : blocks) {
            if (isGood(b.state) && b.header.number != 1 && b.bytes == images[b.header.number].bytes())
                ++goodOthers;
            else if (b.header.name == file.name && b.header.number == 1 && !second)
                second = &b;
            else
                ADD_FAILURE() << c.name << ": a block of " << b.bytes.size() << " bytes";
        }
        EXPECT_EQ(goodOthers, 2) << c.name;
        ASSERT_NE(second, nullptr) << c.name;
        auto expected = images[1].bytes();
        if (c.headerWrong)
            expected[headerCrcByte] ^= 0x10;
        const Block& b = *second;
        ASSERT_EQ(b.soft.size(), b.bytes.size() * 8) << c.name;
        if (!c.whole) {
            EXPECT_EQ(b.state, c.headerWrong ? BlockState::headerCrcError : BlockState::cutShort) << c.name;
            EXPECT_LE(b.bytes.size(), c.at + 1) << c.name;
            EXPECT_TRUE(std::equal(b.bytes.begin(), b.bytes.end(), expected.begin())) << c.name;
            continue;
        }
        EXPECT_EQ(b.state, c.headerWrong ? BlockState::headerCrcError : BlockState::dataCrcError) << c.name;
        ASSERT_EQ(b.bytes.size(), expected.size()) << c.name;
        double inside = 0, outside = 0;
        int outsideWrong = 0;
        for (size_t i = 1; i < expected.size(); ++i) {
            double magnitude = 0;
            for (int k = 0; k < 8; ++k)
                magnitude += std::fabs(b.soft[i * 8 + static_cast<size_t>(k)]) / 8;
            if (i >= c.at && i < c.at + c.count) {
                inside += magnitude / static_cast<double>(c.count);
            } else {
                outside += magnitude / static_cast<double>(expected.size() - 1 - c.count);
                outsideWrong += b.bytes[i] != expected[i] && i != c.at + c.count;  // the byte the tone comes back in may be weak
            }
        }
        EXPECT_EQ(outsideWrong, 0) << c.name;
        EXPECT_LT(inside, 0.3) << c.name;
        EXPECT_GT(outside, 0.7) << c.name;
    }
}

// A header bit read wrong but weak: its CRC fails, yet the block must still be read to its
// true length so that the repair can put the bit right. Read wrong in the length, the length
// is wrong; read wrong in the name's zero, every field after it is a byte late.
TEST(RobustBlocks, AWeakWrongHeaderBitStillGivesTheLength)
{
    const tapegen::TapeFile file = patternFile("FADES", 0x1900, 700, 29, 7);
    const auto images = tapegen::splitIntoBlocks(file);
    struct Case {
        const char* name;
        size_t byte;
        int bit;
    };
    const Case cases[] = {
        {"the length's high byte", 6 + 12, 0},
        {"the length's low byte", 6 + 11, 7},
        {"the name's zero", 6, 0},
    };
    for (const Case& c : cases) {
        const auto blocks = trials::decode(withWeakFlips(images, 1, {{c.byte, c.bit}}), 44100);
        ASSERT_EQ(blocks.size(), 3u) << c.name;
        EXPECT_EQ(blocks[1].state, BlockState::repaired) << c.name;
        EXPECT_EQ(blocks[1].bytes, images[1].bytes()) << c.name;
        EXPECT_EQ(blocks[1].correctedBits, std::vector<int>{static_cast<int>(c.byte * 8) + c.bit}) << c.name;
    }
}

// A name of eight letters puts its zero at 9 and the load address's first byte, a zero too,
// at 10: with a weak bit set in both, no zero shows where a name can end. The block is still
// read: the zero is the byte whose set bits are weakest, and the header's repair clears them.
TEST(RobustBlocks, ANameWithNoZeroReadIsStillABlock)
{
    const tapegen::TapeFile file = patternFile("EIGHTLET", 0x1900, 600, 23, 1);
    const auto images = tapegen::splitIntoBlocks(file);
    const auto blocks = trials::decode(withWeakFlips(images, 1, {{9, 3}, {10, 6}}), 44100);
    ASSERT_EQ(blocks.size(), images.size());
    EXPECT_EQ(blocks[1].state, BlockState::repaired);
    EXPECT_EQ(blocks[1].bytes, images[1].bytes());
    EXPECT_EQ(blocks[1].correctedBits, (std::vector<int>{9 * 8 + 3, 10 * 8 + 6}));
}

// What a block carries besides its bytes: soft values matching the bits, where it lay, the
// lead tone and gap before it, and for a repaired block the bits flipped and a trace.
TEST(RobustBlocks, SoftValuesPositionsLeadAndRepairs)
{
    const auto files = trials::someFiles(5, 2);
    tapegen::Channel channel;
    channel.snrDb = 10;
    const auto rec = trials::record(files, {}, channel);
    const auto blocks = trials::decode(rec.samples, rec.sampleRate);
    ASSERT_EQ(blocks.size(), 4u);
    const double firstSync = 0.3 + 1.0;  // silence, then the first lead tone
    EXPECT_NEAR(blocks[0].start, firstSync, 0.005);
    EXPECT_NEAR(blocks[0].leadSeconds, 1.0, 0.05);
    EXPECT_NEAR(blocks[0].gapBefore, 0.3, 0.1);
    EXPECT_NEAR(blocks[1].leadSeconds, 0.45, 0.05);  // the tone after block 0 and the lead
    EXPECT_EQ(blocks[1].gapBefore, 0);
    EXPECT_NEAR(blocks[3].gapBefore, 0.2, 0.1);       // between the files
    for (const Block& b : blocks) {
        ASSERT_EQ(b.state, BlockState::ok);
        ASSERT_EQ(b.soft.size(), b.bytes.size() * 8);
        for (size_t i = 0; i < b.soft.size(); ++i)
            ASSERT_EQ(b.soft[i] > 0, ((b.bytes[i / 8] >> (i % 8)) & 1) != 0) << i;
        EXPECT_EQ(b.startSample, std::llround(b.start * rec.sampleRate));
        EXPECT_NEAR(b.end - b.start, static_cast<double>(b.bytes.size()) * 10 / 1200, 0.002);
        EXPECT_EQ(b.baud, 1200);
        EXPECT_TRUE(b.trace.empty());
    }

    // Near the limit some blocks need the repair: their flipped bits were the weak ones.
    int repaired = 0;
    for (uint32_t seed = 1; seed <= 6 && repaired == 0; ++seed) {
        const auto more = trials::someFiles(seed, 4);
        channel.snrDb = -1;
        channel.seed = seed;
        const auto noisy = trials::record(more, {}, channel);
        const auto got = trials::decode(noisy.samples, noisy.sampleRate);
        EXPECT_EQ(trials::score(more, got).falseBlocks, 0);
        for (const Block& b : got) {
            if (b.state != BlockState::repaired)
                continue;
            ++repaired;
            ASSERT_FALSE(b.correctedBits.empty());
            for (int bit : b.correctedBits) {
                EXPECT_LT(std::fabs(b.soft[static_cast<size_t>(bit)]), 0.5f);
                // The soft value keeps what was read; the byte is the corrected one.
                EXPECT_NE(b.soft[static_cast<size_t>(bit)] > 0, ((b.bytes[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1) != 0);
            }
            EXPECT_FALSE(b.trace.empty());
        }
    }
    EXPECT_GT(repaired, 0);
}

TEST(Robust300Baud, FoundByItselfOrForced)
{
    const auto files = trials::someFiles(7, 2);
    tapegen::Channel channel;
    channel.snrDb = 6;
    const auto slow = trials::record(files, {}, channel, 300);
    const auto fast = trials::record(files, {}, channel, 1200);
    struct Case {
        const char* name;
        const trials::Recording& tape;
        int baud;       // forced, or 0
        bool readable;
    };
    const Case cases[] = {
        {"300 baud found", slow, 0, true},
        {"300 baud forced", slow, 300, true},
        {"300 baud tape read as 1200", slow, 1200, false},
        {"1200 baud tape read as 300", fast, 300, false},
        {"1200 baud found", fast, 0, true},
    };
    for (const Case& c : cases) {
        Options options;
        options.baud = c.baud;
        const auto blocks = trials::decode(c.tape.samples, c.tape.sampleRate, options);
        const auto s = trials::score(files, blocks);
        EXPECT_EQ(s.falseBlocks, 0) << c.name;
        EXPECT_EQ(s.recovered, c.readable ? s.files : 0) << c.name;
    }
    Options wrong;
    wrong.baud = 600;
    trials::Collect sink;
    EXPECT_THROW(Decoder(44100, wrong, sink), std::invalid_argument);
    EXPECT_THROW(Decoder(10, Options{}, sink), std::invalid_argument);
}

// A recording whose tones are not two to one, as a real one can be (ultron's CSW: its 2400 Hz
// 0.8 % slow, its 1200 Hz 0.5 % fast), here its 2400 Hz 2 % slow, as a square wave at
// 48,000 Hz: the clock, steered once a 300-baud bit, lags the 2400 Hz's phase across the ones
// after a run of zeros, and the ones still read as ones.
TEST(Robust300Baud, OnesReadWholeWhereTheTonesAreNotTwoToOne)
{
    constexpr double rate = 48000;
    constexpr double highHalf = rate / 2400 / 2 / 0.98, lowHalf = rate / 1200 / 2;
    std::vector<float> samples;
    double edge = 0;
    float level = 0.5f;
    auto halves = [&](int count, double length) {
        for (int k = 0; k < count; ++k) {
            edge += length;
            while (static_cast<double>(samples.size()) < edge)
                samples.push_back(level);
            level = -level;
        }
    };
    const auto files = trials::someFiles(11, 2);
    halves(2400, highHalf);
    for (const auto& f : files) {
        for (const auto& block : tapegen::splitIntoBlocks(f)) {
            halves(4800, highHalf);
            for (uint8_t byte : block.bytes()) {
                auto bit = [&](int v) { v ? halves(16, highHalf) : halves(8, lowHalf); };
                bit(0);
                for (int k = 0; k < 8; ++k)
                    bit((byte >> k) & 1);
                bit(1);
            }
            halves(100, highHalf);
        }
        samples.insert(samples.end(), static_cast<size_t>(0.3 * rate), 0.0f);
        edge = static_cast<double>(samples.size());
    }
    const auto s = trials::score(files, trials::decode(samples, rate));
    EXPECT_EQ(s.falseBlocks, 0);
    EXPECT_EQ(s.recovered, s.files);
}

// The decoder is push-based: how the samples are cut into pieces, and at what level and
// offset they come, changes nothing read.
TEST(RobustStreaming, PiecesLevelsAndStates)
{
    const auto files = trials::someFiles(9, 2);
    tapegen::Channel channel;
    channel.snrDb = 8;
    const auto rec = trials::record(files, {}, channel);
    const auto whole = trials::decode(rec.samples, rec.sampleRate, {}, rec.samples.size());
    ASSERT_EQ(trials::score(files, whole).recovered, 2);
    std::vector<float> scaled = rec.samples;
    for (float& x : scaled)
        x = x * 3e-4f + 0.02f;
    for (size_t pieces : {size_t(1), size_t(37), size_t(100000)}) {
        const auto got = trials::decode(pieces == 100000 ? scaled : rec.samples, rec.sampleRate, {}, pieces);
        ASSERT_EQ(got.size(), whole.size()) << pieces;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].bytes, whole[i].bytes) << pieces;
            EXPECT_NEAR(static_cast<double>(got[i].startSample), static_cast<double>(whole[i].startSample), 1) << pieces;
            ASSERT_EQ(got[i].soft.size(), whole[i].soft.size());
            for (size_t k = 0; k < got[i].soft.size(); ++k)
                ASSERT_NEAR(got[i].soft[k], whole[i].soft[k], 0.02) << pieces << " bit " << k;
        }
    }

    // The states for a status line: lead tone, data, lead tone ... and none in the gaps.
    struct States : trials::Collect {
        std::vector<SignalState> seen;
        void signal(SignalState s, int64_t) override { seen.push_back(s); }
    } sink;
    Decoder decoder(rec.sampleRate, {}, sink);
    decoder.feed(rec.samples);
    decoder.finish();
    EXPECT_EQ(decoder.samplesFed(), static_cast<int64_t>(rec.samples.size()));
    int data = 0;
    for (size_t i = 0; i < sink.seen.size(); ++i) {
        if (sink.seen[i] == SignalState::data) {
            ++data;
            ASSERT_GT(i, 0u);
            EXPECT_EQ(sink.seen[i - 1], SignalState::leadTone);
        }
    }
    EXPECT_EQ(data, 4);
    EXPECT_EQ(sink.seen.back(), SignalState::none);

    // Nothing fed, or nothing but not-a-number: nothing found, nothing broken.
    trials::Collect none;
    Decoder empty(44100, {}, none);
    empty.finish();
    std::vector<float> bad(50000, std::nanf(""));
    bad[100] = INFINITY;
    Decoder odd(44100, {}, none);
    odd.feed(bad);
    odd.finish();
    EXPECT_TRUE(none.blocks.empty());
}

// The real transcriptions (not part of the project; skipped without them): every block the
// classic decoder reads cleanly, the robust one reads too; on JetSetWilly all 96 blocks.
TEST(RobustRealTapes, SupersetOfTheClassicDecoder)
{
    const fs::path folder = velmorin::testsupport::realTapesDir() / "csw";
    if (!fs::is_directory(folder))
        GTEST_SKIP() << velmorin::testsupport::noRealTapes("real transcriptions");
    ScratchDir dir;
    bool sawJetSetWilly = false;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".csw")
            continue;
        const std::string name = entry.path().filename().string();
        const bool jetSetWilly = name.find("JetSetWilly") != std::string::npos;
#ifdef VELMORIN_UNDER_ASAN
        if (!jetSetWilly)
            continue;  // under the sanitizers the one that matters most is enough
#endif
        tapegen::CswInfo info;
        const auto samples = tapegen::cswToSamples(tapegen::readWholeFile(entry.path()), info);
        tapegen::writeRaw(dir / "tape.raw", samples);
        const auto classic = classicCleanLines(dir / "tape.raw");
        std::vector<float> f(samples.size());
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = (static_cast<float>(samples[i]) - 128.0f) / 80.0f;
        const auto blocks = trials::decode(f, info.sampleRate);
        // The classic decoder never checks a header's CRC: a block it lists cleanly may be
        // one read here with the same header whose CRC is wrong, which is reported as such.
        std::multiset<std::string> read = goodLines(blocks);
        for (const Block& b : blocks)
            if (b.state == BlockState::headerCrcError)
                read.insert(listing(b));
        EXPECT_EQ(missing(classic, read), std::vector<std::string>{}) << name;
        if (jetSetWilly) {
            sawJetSetWilly = true;
            int good = 0;
            std::set<int> jetset;
            int jetsetLast = -1;
            for (const Block& b : blocks) {
                if (!isGood(b.state))
                    continue;
                ++good;
                if (b.header.name == "JETSET") {
                    jetset.insert(b.header.number);
                    if (b.header.lastBlock())
                        jetsetLast = b.header.number;
                }
            }
            EXPECT_EQ(good, 96);
            ASSERT_GE(jetsetLast, 0) << "JETSET has no last block";
            EXPECT_EQ(static_cast<int>(jetset.size()), jetsetLast + 1) << "JETSET is not complete";
        }
    }
    EXPECT_TRUE(sawJetSetWilly);
}
