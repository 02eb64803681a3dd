// The robust decoder's timeline: a tape that is more than its blocks, played as audio, comes
// back as the same bits between the same tones and silences.
#include "robust/robust.h"
#include "support/pulse_reading.h"
#include "support/real_tapes.h"
#include "tape/compare.h"
#include "tapegen/convert.h"
#include "tapegen/protected.h"
#include "tapegen/tapegen.h"
#include "tapeimage/uef.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace {

using velmorin::tape::Framing;
using velmorin::tape::Parity;
using velmorin::tape::Timeline;

class Blocks final : public velmorin::robust::SignalSink {
public:
    void block(velmorin::tape::Block&& b) override { blocks.push_back(std::move(b)); }
    std::vector<velmorin::tape::Block> blocks;
};

std::vector<uint8_t> counting(size_t n, uint8_t from)
{
    std::vector<uint8_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

tapegen::BlockImage block(const std::string& name, uint16_t number, size_t length, uint8_t flag)
{
    tapegen::BlockImage b;
    b.name = name;
    b.load = b.exec = 0x1900;
    b.blockNumber = number;
    b.flag = flag;
    b.data = counting(length, static_cast<uint8_t>(number * 7));
    return b;
}

// A loader's tape: a standard block with bytes after its CRC and no tone between; a lead with
// a dummy byte; a stream with no sync byte in 8E1 running on into 8O1; a short tone between
// two pieces of a stream; a block of a file after a silence.
Timeline loaderTape()
{
    Timeline t;
    t.addSilence(0.5);
    t.addTone(4800);
    t.addBytes(block("LOADER", 0, 256, 0).bytes());
    t.addBytes(counting(40, 0x10));
    t.addTone(1200);
    t.addTone(2000, 900);
    t.addBytes(counting(60, 0x80), Framing{8, Parity::even, 1, false});
    t.addBytes(counting(30, 0x40), Framing{8, Parity::odd, 1, false});
    t.addTone(60);
    t.addBytes(counting(20, 0x33));
    t.addTone(2400);
    t.addSilence(0.6);
    t.addTone(4800);
    t.addBytes(block("GAME", 0, 100, 0x80).bytes());
    t.addTone(2400);
    t.addSilence(0.3);
    return t;
}

struct Condition {
    const char* name;
    int rate;
    double snrDb;
};

std::vector<float> rendered(const std::vector<uint8_t>& uef, const Condition& c)
{
    tapegen::SignalSettings settings;
    settings.sampleRate = c.rate;
    tapegen::UefInfo info;
    const std::vector<uint8_t> bytes = tapegen::uefToSamples(uef, settings, info);
    // In units of the tone's amplitude, for the channel's noise.
    std::vector<float> samples(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        samples[i] = (static_cast<float>(bytes[i]) - 128.0f) / static_cast<float>(settings.amplitude);
    tapegen::Channel channel;
    channel.snrDb = c.snrDb;
    tapegen::applyChannel(samples, c.rate, channel);
    return samples;
}

// What the decoder hears of the tape played under the condition, with its timeline on.
struct Heard {
    std::vector<velmorin::tape::Block> blocks;
    size_t places = 0;
    Timeline timeline;
};

Heard heard(const std::vector<float>& samples, int rate)
{
    Blocks sink;
    velmorin::robust::Options options;
    options.timeline = true;
    velmorin::robust::Decoder decoder(rate, options, sink);
    decoder.feed(samples);
    decoder.finish();
    return {std::move(sink.blocks), decoder.places().size(), decoder.takeTimeline()};
}

Heard heard(const std::vector<uint8_t>& uef, const Condition& c)
{
    return heard(rendered(uef, c), c.rate);
}

std::vector<uint8_t> imageOf(const Timeline& timeline)
{
    std::string error;
    std::vector<uint8_t> uef = velmorin::tapeimage::uefBytes(timeline, {}, error);
    EXPECT_TRUE(error.empty()) << error;
    return uef;
}

// The timeline a UEF image gives once written again as a UEF: what an emulator is given.
Timeline writtenAndRead(const Timeline& timeline)
{
    velmorin::tapeimage::UefImage image = velmorin::tapeimage::readUef(imageOf(timeline));
    EXPECT_TRUE(image.error.empty()) << image.error;
    return std::move(image.timeline);
}

// Both blocks of the loader's tapes, good, as ever.
void expectTheTwoBlocks(const Heard& h)
{
    ASSERT_EQ(h.blocks.size(), 2u);
    for (const velmorin::tape::Block& b : h.blocks)
        EXPECT_TRUE(velmorin::tape::isGood(b.state)) << b.header.name;
    EXPECT_EQ(h.places, 2u);
}

constexpr Condition conditions[] = {{"clean", 44100, 1e9}, {"20 dB", 44100, 20}, {"22050", 22050, 1e9},
                                    {"20 dB at 22050", 22050, 20}, {"20 dB at 48000", 48000, 20}};

TEST(RobustTimeline, ALoadersTapeComesBackAsTheSameTape)
{
    const Timeline original = loaderTape();
    const std::vector<uint8_t> uef = imageOf(original);
    const velmorin::tape::TapeBits want = velmorin::tape::tapeBits(original);
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.name);
        const Heard h = heard(uef, c);
        expectTheTwoBlocks(h);
        const velmorin::tape::TapeBits got = velmorin::tape::tapeBits(h.timeline);
        EXPECT_EQ(velmorin::tape::bitsKept(want.bits, got.bits).kept, want.bits.size());
        EXPECT_EQ(velmorin::tape::differences(want, got), "");
    }
}

// A transcription of a loader's tape with the recording's edges in it (single pulses where
// tones begin and end, a motor's start, cycles between tones that frame as nothing, cycles
// alone between silences, a trailer at the end): played as audio, the UEF written from what
// was heard is the tape the UEF written from the transcription is, bit for bit between the
// same tones and silences, and holds its cycles as cycles, with their single pulses.
TEST(RobustTimeline, ATranscribedTapeWithItsEdgesComesBackAsTheSameImage)
{
    const std::vector<uint8_t> uef = tapegen::loaderTapeUef();
    velmorin::tapeimage::UefImage image = velmorin::tapeimage::readUef(uef);
    ASSERT_TRUE(image.error.empty()) << image.error;
    const Timeline direct = writtenAndRead(image.timeline);
    const velmorin::tape::TapeBits want = velmorin::tape::tapeBits(direct);
    // Each stretch of cycles by where it has its single pulses ('P' a half cycle, 'W' whole).
    auto cycleStretches = [](const Timeline& t) {
        std::string marks;
        for (const velmorin::tape::Stretch& s : t.stretches())
            if (s.kind == velmorin::tape::StretchKind::cycles)
                marks += std::string(s.firstHalf ? "P" : "W") + (s.lastHalf ? "P " : "W ");
        return marks;
    };
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.name);
        const Heard h = heard(uef, c);
        expectTheTwoBlocks(h);
        const Timeline copy = writtenAndRead(h.timeline);
        const velmorin::tape::TapeBits got = velmorin::tape::tapeBits(copy);
        EXPECT_EQ(velmorin::tape::bitsKept(want.bits, got.bits).kept, want.bits.size());
        EXPECT_EQ(velmorin::tape::differences(want, got), "");
        EXPECT_EQ(cycleStretches(copy), cycleStretches(direct));
    }
}

// The protected tape (bytes between blocks, a dummy byte, a 3000-byte stream with no tone,
// 8E1 and 7O2 stretches, cycles with single pulses, a slow tape's base frequency, a trailer):
// played as audio, its UEF is the transcription's as far as the block that switches between
// 300 and 1200 baud byte by byte, which the decoder does not read yet.
TEST(RobustTimeline, TheProtectedTapeComesBackTheSameUpToItsSwitchingBlock)
{
    const std::vector<uint8_t> uef = tapegen::protectedTapeUef();
    // The image up to the first change to 300 baud, for how many segments come before it.
    std::vector<uint8_t> before(uef.begin(), uef.begin() + 12);
    for (size_t at = 12; at + 6 <= uef.size();) {
        const size_t length = uef[at + 2] | uef[at + 3] << 8 | uef[at + 4] << 16 | size_t(uef[at + 5]) << 24;
        if (uef[at] == 0x17 && uef[at + 1] == 0x01 && uef[at + 6] == 300 % 256 && uef[at + 7] == 300 / 256)
            break;
        before.insert(before.end(), uef.begin() + static_cast<std::ptrdiff_t>(at), uef.begin() + static_cast<std::ptrdiff_t>(at + 6 + length));
        at += 6 + length;
    }
    velmorin::tapeimage::UefImage image = velmorin::tapeimage::readUef(uef);
    velmorin::tapeimage::UefImage start = velmorin::tapeimage::readUef(before);
    ASSERT_TRUE(image.error.empty() && start.error.empty());
    const velmorin::tape::TapeBits all = velmorin::tape::tapeBits(writtenAndRead(image.timeline));
    // Its last segment may run on into the switching block.
    const size_t same = velmorin::tape::tapeBits(writtenAndRead(start.timeline)).segments.size() - 1;
    ASSERT_GT(same, 8u);
    auto firstSegments = [same](const velmorin::tape::TapeBits& t) {
        velmorin::tape::TapeBits out;
        out.segments.assign(t.segments.begin(), t.segments.begin() + static_cast<std::ptrdiff_t>(std::min(same, t.segments.size())));
        out.bits = t.bits;
        return out;
    };
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.name);
        const velmorin::tape::TapeBits got = velmorin::tape::tapeBits(writtenAndRead(heard(uef, c).timeline));
        EXPECT_EQ(velmorin::tape::differences(firstSegments(all), firstSegments(got)), "");
    }
}

// Where the noise beside a tone's edge is too loud for its flanks to be read surely, nothing
// is read there: a tape with no cycles at its edges, at SNRs where noise crosses the flanks'
// threshold now and then, gets no cycles, and loses no bit.
TEST(RobustTimeline, NoisyEdgesGiveNoCycles)
{
    const Timeline original = loaderTape();
    const std::vector<uint8_t> uef = imageOf(original);
    const velmorin::tape::TapeBits want = velmorin::tape::tapeBits(original);
    for (const Condition& c : {Condition{"10 dB", 44100, 10}, Condition{"14 dB", 44100, 14}, Condition{"14 dB at 22050", 22050, 14}}) {
        SCOPED_TRACE(c.name);
        const Heard h = heard(uef, c);
        for (const velmorin::tape::Stretch& s : h.timeline.stretches())
            EXPECT_NE(s.kind, velmorin::tape::StretchKind::cycles) << "at " << s.start << " s";
        EXPECT_EQ(velmorin::tape::bitsKept(want.bits, velmorin::tape::tapeBits(h.timeline).bits).kept, want.bits.size());
    }
}

// Clicks in the silence between the tape's two files, each a ring at the high tone's pitch
// dying away, slowly or fast: no cycles alone come of them, and the tape is as before.
TEST(RobustTimeline, ClicksInASilenceGiveNoCycles)
{
    const Timeline original = loaderTape();
    const velmorin::tape::TapeBits want = velmorin::tape::tapeBits(original);
    const auto stretches = original.stretches();
    const auto between = std::find_if(stretches.begin() + 1, stretches.end(), [](const velmorin::tape::Stretch& s) {
        return s.kind == velmorin::tape::StretchKind::silence;
    });
    ASSERT_NE(between, stretches.end());
    const Condition c{"20 dB", 44100, 20};
    std::vector<float> samples = rendered(imageOf(original), c);
    for (const double dying : {0.3e-3, 1e-3, 3e-3}) {
        const size_t at = static_cast<size_t>((between->start + 0.1 + 100 * dying) * c.rate);
        for (size_t i = 0; i < static_cast<size_t>(10 * dying * c.rate); ++i) {
            const double t = static_cast<double>(i) / c.rate;
            samples[at + i] += static_cast<float>(1.5 * std::exp(-t / dying) * std::sin(2 * 3.14159265358979 * 2400 * t));
        }
    }
    const Heard h = heard(samples, c.rate);
    for (const velmorin::tape::Stretch& s : h.timeline.stretches())
        EXPECT_NE(s.kind, velmorin::tape::StretchKind::cycles) << "at " << s.start << " s";
    EXPECT_EQ(velmorin::tape::bitsKept(want.bits, velmorin::tape::tapeBits(h.timeline).bits).kept, want.bits.size());
}

// A moment of high tone after a silence, then a second of the low tone: the search hears a
// lead, the lead gives no clean window and is measured afresh, and the search hears none
// until the file's lead a silence later. The tone that went is no part of that lead: the
// timeline has it as the moment it was, and the lead from where it began. The block's
// trailer runs into such a second too: heard for sure, it keeps its length.
TEST(RobustTimeline, ATonePassingForAMomentIsNoPartOfTheLeadHeardLater)
{
    constexpr double leadFrom = 1.0 + 120 / 2400.0 + 1.0 + 0.5;
    Timeline t;
    t.addSilence(1.0);
    t.addTone(120);
    const std::vector<uint8_t> low(1200 / 8, 0);
    t.addCycles(low, 1200, false, false);
    t.addSilence(0.5);
    t.addTone(4800);
    t.addBytes(block("GAME", 0, 100, 0x80).bytes());
    t.addTone(2400);
    t.addCycles(low, 1200, false, false);
    t.addSilence(0.3);
    const std::vector<uint8_t> uef = imageOf(t);
    for (const Condition& c : {conditions[0], conditions[1], conditions[3]}) {
        SCOPED_TRACE(c.name);
        const Heard h = heard(uef, c);
        ASSERT_EQ(h.blocks.size(), 1u);
        EXPECT_TRUE(velmorin::tape::isGood(h.blocks[0].state));
        // The first tone that lasts past the moment is the lead.
        const auto stretches = h.timeline.stretches();
        const auto lead = std::find_if(stretches.begin(), stretches.end(), [](const velmorin::tape::Stretch& s) {
            return s.kind == velmorin::tape::StretchKind::tone && s.end() > 1.1;
        });
        ASSERT_NE(lead, stretches.end());
        EXPECT_NEAR(lead->start, leadFrom, 0.01);
        const auto trailer = std::find_if(lead + 1, stretches.end(), [](const velmorin::tape::Stretch& s) {
            return s.kind == velmorin::tape::StretchKind::tone;
        });
        ASSERT_NE(trailer, stretches.end());
        EXPECT_NEAR(trailer->seconds, 1.0, 0.01);
    }
}

// Each byte 8N1 at the baud the pattern gives it, the pattern repeated ('s' 300, 'f' 1200).
void switched(Timeline& t, const std::vector<uint8_t>& bytes, const std::string& pattern)
{
    for (size_t i = 0; i < bytes.size(); ++i) {
        t.setBaud(pattern[i % pattern.size()] == 's' ? 300 : 1200);
        t.addBytes(std::vector<uint8_t>{bytes[i]});
    }
    t.setBaud(1200);
}

// A loader that switches between 300 and 1200 baud byte by byte with no tone between: a block
// with a stream running straight on from it, starting at 300 baud and ending in silence;
// blocks whose bytes after their sync byte switch (the first 300-baud frame of MIXED reads as
// 1200-baud frames for a while, PATCH's ends the framing at once, and a block follows PATCH
// after a short lead; HALF's header is whole at 1200 before its data switch); a loader's
// stream after a lead with no sync byte that starts at 1200; two that start at 300 straight
// after a lead, one with 0x00 and one with 0x13, whose first three 300-baud bits read at
// 1200 baud as a frame's would; 300-baud blocks whose bytes switch to 1200 baud and back,
// SLOWMIX's straight after its sync byte, SLOWHALF's once its header is whole; a 300-baud
// block with a stream after it that goes back to 1200 and forth. Two of the streams end in a 1200-baud byte whose
// last cycles and the tone after them read as a 300-baud frame would. The bytes: all zeros
// and all ones, the sync byte and the dummy byte at either baud, and others.
Timeline switchingTape()
{
    const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x2A, 0xAA, 0x13, 0x80, 0x01, 0x7E, 0xC3, 0x55, 0x0F, 0xF0, 0x39, 0x2A};
    Timeline t;
    t.addSilence(0.5);
    t.addTone(4800);
    t.addBytes(block("LOADER", 0, 64, 0).bytes());
    switched(t, bytes, "ssfsffs");
    t.addSilence(0.3);
    t.addTone(2400);
    for (const char* name : {"MIXED", "PATCH"}) {
        const std::vector<uint8_t> mixed = block(name, 0, 20, 0).bytes();
        t.addBytes(std::vector<uint8_t>(mixed.begin(), mixed.begin() + 1));
        switched(t, std::vector<uint8_t>(mixed.begin() + 1, mixed.end()), "sf");
        t.addTone(name[0] == 'M' ? 2400 : 200);
    }
    const std::vector<uint8_t> half = block("HALF", 0, 30, 0).bytes();
    const size_t dataAt = 1 + 5 + 17 + 2;
    t.addBytes(std::vector<uint8_t>(half.begin(), half.begin() + dataAt));
    switched(t, std::vector<uint8_t>(half.begin() + dataAt, half.end()), "sf");
    t.addTone(2400);
    t.addBytes(block("SHORT", 0, 16, 0x80).bytes());
    t.addTone(2400);

    switched(t, {0x47, 0x19}, "f");
    switched(t, bytes, "sfsf");
    t.addBytes(std::vector<uint8_t>{0x0F});
    t.addTone(2400);
    t.addSilence(0.4);

    t.addTone(4800);
    switched(t, bytes, "sffs");
    t.addBytes(std::vector<uint8_t>{0x0F});
    t.addTone(2400);
    switched(t, {0x13, 0x47}, "s");
    switched(t, bytes, "ssf");
    t.addTone(2400);
    t.addSilence(0.3);

    for (const char* name : {"SLOWMIX", "SLOWHALF"}) {
        const std::vector<uint8_t> slow = block(name, 0, 12, 0).bytes();
        const size_t at = name[4] == 'M' ? 1 : 1 + 9 + 17 + 2;
        t.setBaud(300);
        t.addTone(4800);
        t.addBytes(std::vector<uint8_t>(slow.begin(), slow.begin() + static_cast<std::ptrdiff_t>(at)));
        switched(t, std::vector<uint8_t>(slow.begin() + static_cast<std::ptrdiff_t>(at), slow.end()), "fs");
        t.addTone(2400);
    }

    t.setBaud(300);
    t.addTone(4800);
    t.addBytes(block("SLOW", 0, 24, 0x80).bytes());
    switched(t, bytes, "ffsfss");
    t.addBytes(std::vector<uint8_t>{0x0F});
    t.addTone(2400);
    t.addSilence(0.3);
    return t;
}

// The data bits of a tape as runs at one baud, a run broken by a tone or a silence too:
// "1200:0101..." one run a line.
std::string bitsAtBauds(const Timeline& t)
{
    std::string out;
    int baud = 0;
    for (const velmorin::tape::Stretch& s : t.stretches()) {
        if (s.kind == velmorin::tape::StretchKind::tone || s.kind == velmorin::tape::StretchKind::silence) {
            baud = 0;
            continue;
        }
        auto bit = [&](int b) {
            if (baud != s.baud) {
                if (!out.empty())
                    out += '\n';
                out += std::to_string(s.baud);
                out += ':';
                baud = s.baud;
            }
            out += static_cast<char>('0' + b);
        };
        if (s.kind == velmorin::tape::StretchKind::data) {
            for (uint64_t i = 0; i < s.count; ++i)
                bit(t.bit(s, i));
        } else {
            velmorin::tape::cycleBits(t, static_cast<size_t>(&s - t.stretches().data()),
                                      [&](int b, double, double, uint64_t, uint64_t) { bit(b); });
        }
    }
    return out;
}

// Played as audio, the switching tape's UEF written from what was heard reads back as the
// same bits at the same bauds (0x0117 where the baud changes) as the tape's own UEF written
// again, between the same tones and silences.
TEST(RobustTimeline, BytesSwitchedBetween300And1200ComeBackAtTheirBauds)
{
    const Timeline original = switchingTape();
    const std::vector<uint8_t> uef = imageOf(original);
    const Timeline direct = writtenAndRead(original);
    const std::string want = bitsAtBauds(direct);
    ASSERT_EQ(bitsAtBauds(original), want);
    const velmorin::tape::TapeBits wantBits = velmorin::tape::tapeBits(direct);
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.name);
        const Heard h = heard(uef, c);
        // The standard blocks, good; the switching blocks are none the operating system reads.
        std::vector<std::string> good;
        for (const velmorin::tape::Block& b : h.blocks)
            if (velmorin::tape::isGood(b.state))
                good.push_back(b.header.name);
        EXPECT_EQ(good, (std::vector<std::string>{"LOADER", "SHORT", "SLOW"}));
        const Timeline copy = writtenAndRead(h.timeline);
        EXPECT_EQ(bitsAtBauds(copy), want);
        EXPECT_EQ(velmorin::tape::differences(wantBits, velmorin::tape::tapeBits(copy)), "");
    }
}

// The real transcriptions, played as audio (the CSWs as they are, the archive's UEFs rendered
// at 20 dB SNR): every good block is the one read without a timeline, none is added, and each
// lies in the timeline where the decoder says, its bytes (repaired where they were) there bit
// for bit.
TEST(RobustTimeline, TranscribingLosesNoGoodBlockOfARealTape)
{
    struct Played {
        std::string name;
        std::vector<float> samples;
        int rate;
    };
    std::vector<Played> tapes;
    for (const auto& path : velmorin::testsupport::realTapes("csw")) {
        tapegen::CswInfo info;
        const std::vector<uint8_t> samples = tapegen::cswToSamples(tapegen::readWholeFile(path), info);
        std::vector<float> f(samples.size());
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = (static_cast<float>(samples[i]) - 128.0f) / 80.0f;
        tapes.push_back({path.filename().string(), std::move(f), static_cast<int>(info.sampleRate)});
    }
    for (const auto& path : velmorin::testsupport::realTapes("archive")) {
        if (path.filename().string().find("CHKCAT") != std::string::npos)
            continue;  // hours long
        tapegen::SignalSettings settings;
        tapegen::UefInfo info;
        const std::vector<uint8_t> samples = tapegen::uefToSamples(tapegen::readWholeFile(path), settings, info);
        std::vector<float> f(samples.size());
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = (static_cast<float>(samples[i]) - 128.0f) / static_cast<float>(settings.amplitude);
        tapegen::Channel channel;
        channel.snrDb = 20;
        tapegen::applyChannel(f, settings.sampleRate, channel);
        tapes.push_back({path.filename().string(), std::move(f), settings.sampleRate});
    }
    if (tapes.empty())
        GTEST_SKIP() << velmorin::testsupport::noRealTapes("real transcriptions");
    for (const auto& [name, samples, rate] : tapes) {
        SCOPED_TRACE(name);
        Blocks alone;
        velmorin::robust::Decoder plain(rate, velmorin::robust::Options{}, alone);
        plain.feed(samples);
        plain.finish();
        Blocks with;
        velmorin::robust::Options options;
        options.timeline = true;
        velmorin::robust::Decoder transcribing(rate, options, with);
        transcribing.feed(samples);
        transcribing.finish();
        const Timeline& heard = transcribing.timeline();
        ASSERT_EQ(transcribing.places().size(), with.blocks.size());
        // Every block read without a timeline is read with one, as it was, but for a damaged
        // one inside a loader's stream (the sync hunt's find of something like a sync byte in
        // it, whose bits the timeline holds as the stream's).
        size_t j = 0;
        for (const velmorin::tape::Block& a : alone.blocks) {
            if (j < with.blocks.size() && with.blocks[j].startSample == a.startSample) {
                EXPECT_EQ(with.blocks[j].bytes, a.bytes) << j;
                EXPECT_EQ(with.blocks[j].state, a.state) << j;
                ++j;
            } else {
                EXPECT_FALSE(velmorin::tape::isGood(a.state)) << "a good block lost at " << a.startSample;
            }
        }
        EXPECT_EQ(j, with.blocks.size()) << "a block read only with a timeline";
        for (size_t i = 0; i < with.blocks.size(); ++i) {
            const velmorin::tape::Block& b = with.blocks[i];
            const velmorin::tape::BlockPlace& place = transcribing.places()[i];
            ASSERT_LT(place.begin.stretch, heard.size());
            const velmorin::tape::Stretch& s = heard[place.begin.stretch];
            ASSERT_EQ(place.end.bit - place.begin.bit, b.bytes.size() * 10) << i;
            ASSERT_LE(place.end.bit, s.count) << i;
            // A block that failed keeps its first byte as its frame read (the sync hunt takes
            // one a bit off the sync byte).
            for (size_t k = velmorin::tape::isGood(b.state) ? 0 : 1; k < b.bytes.size(); ++k) {
                uint8_t value = 0;
                for (int d = 0; d < 8; ++d)
                    value |= static_cast<uint8_t>(heard.bit(s, place.begin.bit + k * 10 + 1 + static_cast<uint64_t>(d)) << d);
                ASSERT_EQ(value, b.bytes[k]) << "block " << i << " byte " << k;
            }
        }
    }
}

} // namespace

// Loaders' streams in framings of their own that begin, straight after the lead, with a byte
// like the sync byte: 0x2A in 8O1 (its parity bit 0 where a stop bit would be) and in 8E1. The
// sync hunt takes that byte for a block's sync byte and the frames after it do not hold; the
// stream is read on from that byte, not lost until the next lead. A block follows.
TEST(RobustTimeline, AStreamThatBeginsLikeASyncByteIsReadWhole)
{
    std::vector<uint8_t> odd = counting(80, 0x61), even = counting(60, 0x05);
    odd[0] = even[0] = 0x2A;
    Timeline t;
    t.addSilence(0.5);
    t.addTone(4800);
    t.addBytes(odd, Framing{8, Parity::odd, 1, false});
    t.addTone(2400);
    t.addSilence(0.4);
    t.addTone(4800);
    t.addBytes(even, Framing{8, Parity::even, 1, false});
    t.addTone(2400);
    t.addSilence(0.4);
    t.addTone(4800);
    t.addBytes(block("GAME", 0, 100, 0x80).bytes());
    t.addTone(2400);
    t.addSilence(0.3);
    const std::vector<uint8_t> uef = imageOf(t);
    const velmorin::tape::TapeBits want = velmorin::tape::tapeBits(writtenAndRead(t));
    for (const Condition& c : conditions) {
        SCOPED_TRACE(c.name);
        const Heard h = heard(uef, c);
        ASSERT_EQ(h.blocks.size(), 1u);
        EXPECT_TRUE(velmorin::tape::isGood(h.blocks[0].state));
        const velmorin::tape::TapeBits got = velmorin::tape::tapeBits(writtenAndRead(h.timeline));
        EXPECT_EQ(velmorin::tape::bitsKept(want.bits, got.bits).kept, want.bits.size());
        EXPECT_EQ(velmorin::tape::differences(want, got), "");
    }
}

// Between two blocks, as Swarm has them: a trailer whose last half cycle is alone, a pause too
// short for the lock to notice, a dummy byte and the next lead. Played as audio, the UEF
// written keeps the half cycle and the byte, the tape's cycles read from its pulses, where
// the tone used to run on through them. The lead after the pause comes back in the clock's
// phase or not (then it is measured afresh), as the pause's length has it.
TEST(RobustTimeline, APauseInATrailerKeepsItsHalfCycleAndTheByteAfterIt)
{
    for (const double pause : {0.010, 0.018, 0.022}) {
        Timeline t;
        t.addSilence(0.5);
        t.addTone(4800);
        t.addBytes(block("SWARMS", 0, 100, 0).bytes());
        t.addTone(500);
        t.addCycle(false, true);
        t.addSilence(pause);
        t.addBytes(std::vector<uint8_t>{0xAA});
        t.addTone(1800);
        t.addBytes(block("SWARMS", 1, 100, 0x80).bytes());
        t.addTone(2400);
        t.addSilence(0.3);
        const std::vector<uint8_t> uef = imageOf(t);
        const velmorin::tape::TapeBits want = velmorin::tape::tapeBits(velmorin::testsupport::pulsesAsTape(writtenAndRead(t)));
        for (const Condition& c : conditions) {
            std::string what = c.name;
            what += ", a pause of ";
            what += std::to_string(pause);
            SCOPED_TRACE(what);
            const Heard h = heard(uef, c);
            ASSERT_EQ(h.blocks.size(), 2u);
            const velmorin::tape::TapeBits got = velmorin::tape::tapeBits(velmorin::testsupport::pulsesAsTape(writtenAndRead(h.timeline)));
            EXPECT_EQ(velmorin::tape::bitsKept(want.bits, got.bits).kept, want.bits.size());
            // The pause is kept as silence, not lost between the cycles on either side of it
            // (each such pause lost made the image shorter than the tape).
            std::vector<size_t> blocksAt;
            for (size_t i = 0; i < h.timeline.size(); ++i)
                if (h.timeline[i].kind == velmorin::tape::StretchKind::data && h.timeline[i].count > 1000)
                    blocksAt.push_back(i);
            ASSERT_EQ(blocksAt.size(), 2u);
            double silence = 0;
            for (size_t i = blocksAt[0]; i < blocksAt[1]; ++i)
                if (h.timeline[i].kind == velmorin::tape::StretchKind::silence)
                    silence += h.timeline[i].seconds;
            EXPECT_NEAR(silence, pause, 0.004);
        }
    }
}
