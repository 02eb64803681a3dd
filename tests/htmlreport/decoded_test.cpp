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

} // namespace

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
