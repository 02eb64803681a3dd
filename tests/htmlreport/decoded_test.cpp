// A generated tape with damage through the robust decoder and into the report: the traces the
// decoder keeps give one picture for every block it could not read cleanly.
#include "htmlreport/html_report.h"

#include "htmlreport/report_fixture.h"
#include "robust/robust.h"
#include "tape/files.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

using namespace velmorin;
using reportfixture::count;

namespace {

struct Collect : robust::SignalSink {
    std::vector<tape::Block> blocks;
    void block(tape::Block&& b) override { blocks.push_back(std::move(b)); }
};

// A block at 300 baud (each cycle four times as long a bit), one of its bytes lost in
// silence, with lead tone before and a gap after.
std::vector<float> at300Baud(const tapegen::BlockImage& image, size_t silentByte)
{
    tapegen::SignalSettings settings;
    settings.floats = true;
    tapegen::TapeWriter writer(settings);
    writer.gap(0.2);
    writer.leadTone(1.0);
    const std::vector<uint8_t> bytes = image.bytes();
    const auto bit = [&](int v) {
        if (v)
            writer.signal().highCycles(8);
        else
            writer.signal().lowCycles(4);
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == silentByte) {
            writer.signal().silence(10 / 300.0);
            continue;
        }
        bit(0);
        for (int k = 0; k < 8; ++k)
            bit((bytes[i] >> k) & 1);
        bit(1);
    }
    writer.leadTone(0.05);
    writer.gap(0.2);
    return writer.signal().takeFloats();
}

// The signal under every bit of a trace.
void expectSignalUnderEveryBit(const tape::SignalTrace& t, double bitSamples)
{
    ASSERT_FALSE(t.bitStarts.empty());
    EXPECT_GE(t.bitStarts.front(), static_cast<double>(t.firstSample) - 1);
    EXPECT_LE(t.bitStarts.back() + bitSamples, static_cast<double>(t.firstSample) + static_cast<double>(t.samples.size()) + 2);
}

} // namespace

// What a damaged block's trace holds for its picture: at 1200 baud the weakest bit's frame and
// a frame on either side, thirty bits; at 300 baud, whose bits are four times as long, as many
// as the signal kept covers, the weakest among them. Every bit has its signal.
TEST(DecodedTape, TheTraceHoldsTheFramesAroundTheWeakestBit)
{
    tapegen::TapeFile file;
    file.name = "FRAMES";
    file.data.resize(200);
    for (size_t i = 0; i < file.data.size(); ++i)
        file.data[i] = static_cast<uint8_t>(i * 29 + 3);
    const tapegen::BlockImage image = tapegen::splitIntoBlocks(file).front();
    constexpr size_t silentByte = 120;

    tapegen::SignalSettings settings;
    settings.floats = true;
    tapegen::TapeWriter writer(settings);
    writer.gap(0.2);
    tapegen::BlockDamage dropout;
    dropout.dropoutAt = silentByte;
    dropout.dropoutSeconds = 10 / 1200.0;
    writer.addBlock(image, dropout);
    writer.gap(0.2);

    struct Case {
        const char* what;
        std::vector<float> signal;
        double bitSamples;
        size_t fewestBits;
    };
    const Case cases[] = {
        {"1200 baud", writer.floats(), 44100 / 1200.0, 30},
        {"300 baud", at300Baud(image, silentByte), 44100 / 300.0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Collect sink;
        robust::Decoder decoder(44100, {}, sink);
        decoder.feed(c.signal);
        decoder.finish();
        ASSERT_EQ(sink.blocks.size(), 1u);
        const tape::Block& b = sink.blocks.front();
        ASSERT_NE(b.state, tape::BlockState::ok);
        const tape::SignalTrace& t = b.trace;
        ASSERT_FALSE(t.empty());
        EXPECT_GE(t.bits.size(), c.fewestBits);
        EXPECT_LE(t.bits.size(), 30u);
        ASSERT_GE(t.badBit, 0);
        EXPECT_GE(static_cast<size_t>(t.badBit), (t.bits.size() - 1) / 2 - 1) << "as many bits before as after";
        EXPECT_LE(static_cast<size_t>(t.badBit), t.bits.size() / 2 + 1) << "as many bits before as after";
        expectSignalUnderEveryBit(t, c.bitSamples);
    }
}

TEST(DecodedTape, EveryDamagedBlockOfTheDecoderHasItsPicture)
{
    tapegen::TapeFile file;
    file.name = "DAMAGE";
    file.load = 0x3000;
    file.data.resize(1000);
    for (size_t i = 0; i < file.data.size(); ++i)
        file.data[i] = static_cast<uint8_t>(i * 13 + 5);
    tapegen::SignalSettings settings;
    settings.floats = true;
    tapegen::TapeWriter writer(settings);
    writer.gap(0.2);
    const auto images = tapegen::splitIntoBlocks(file);
    for (size_t i = 0; i < images.size(); ++i) {
        tapegen::BlockDamage damage;
        if (i == 1)
            damage.flips = {{100, 0x10}};
        if (i == 2)
            damage.dropoutAt = 150, damage.dropoutSeconds = 0.2;
        writer.addBlock(images[i], damage);
    }
    writer.gap(0.2);
    Collect sink;
    robust::Decoder decoder(44100, {}, sink);
    decoder.feed(writer.floats());
    decoder.finish();
    const auto files = tape::assembleFiles(sink.blocks);

    htmlreport::Report r;
    r.takes = {{"damage.wav", "generated", static_cast<double>(writer.floats().size()) / 44100}};
    r.blocks = sink.blocks;
    r.files = files;
    const std::string page = htmlreport::renderReport(r);
    size_t damaged = 0;
    for (const tape::Block& b : sink.blocks) {
        if (b.state == tape::BlockState::ok)
            continue;
        ++damaged;
        ASSERT_FALSE(b.trace.empty()) << tape::stateName(b.state);
    }
    EXPECT_EQ(damaged, 2u);
    EXPECT_EQ(count(page, "aria-label=\"the signal around the first bad bit\""), damaged);
    EXPECT_EQ(count(page, "<text class=\"d bd\""), damaged) << "the bad bit marked in each";
    EXPECT_EQ(count(page, "No signal was kept"), 0u);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(page.find("bytes not to be trusted: 0x100&ndash;0x2ff"), std::string::npos);
}
