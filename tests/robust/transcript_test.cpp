// The robust decoder's timeline: a tape that is more than its blocks, played as audio, comes
// back as the same bits between the same tones and silences.
#include "robust/robust.h"
#include "tape/compare.h"
#include "tapegen/convert.h"
#include "tapegen/tapegen.h"
#include "tapeimage/uef.h"

#include <gtest/gtest.h>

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

TEST(RobustTimeline, ALoadersTapeComesBackAsTheSameTape)
{
    const Timeline original = loaderTape();
    std::string error;
    const std::vector<uint8_t> uef = velmorin::tapeimage::uefBytes(original, {}, error);
    ASSERT_TRUE(error.empty()) << error;
    const velmorin::tape::TapeBits want = velmorin::tape::tapeBits(original);
    for (const Condition& c : {Condition{"clean", 44100, 1e9}, Condition{"20 dB", 44100, 20}, Condition{"22050", 22050, 1e9},
                               Condition{"20 dB at 48000", 48000, 20}}) {
        SCOPED_TRACE(c.name);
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

        Blocks sink;
        velmorin::robust::Options options;
        options.timeline = true;
        velmorin::robust::Decoder decoder(c.rate, options, sink);
        decoder.feed(samples);
        decoder.finish();
        // The blocks as ever: the loader's and the game's, good.
        ASSERT_EQ(sink.blocks.size(), 2u);
        for (const velmorin::tape::Block& b : sink.blocks)
            EXPECT_TRUE(velmorin::tape::isGood(b.state)) << b.header.name;
        ASSERT_EQ(decoder.places().size(), 2u);

        const Timeline heard = decoder.takeTimeline();
        const velmorin::tape::TapeBits got = velmorin::tape::tapeBits(heard);

        EXPECT_EQ(velmorin::tape::bitsKept(want.bits, got.bits).kept, want.bits.size());
        EXPECT_EQ(velmorin::tape::differences(want, got), "");
    }
}

} // namespace
