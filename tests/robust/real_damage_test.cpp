// A block on a real recording (not part of the project; skipped without it) where the bit clock
// once slipped: ULTRON block 58 of tapetests_ultron.csw, at 300 baud inside a 1200-baud file.
// Any copy of it handed on carries no byte read on a slipped clock: against the clean image of
// the same tape (tapetests_ultron114.uef), no byte is wrong in more than one bit (a noise-turned
// bit in a damaged copy), and a good copy is the block itself. A block read on past a slip hands
// on bytes of shifted bits, wrong in several; the clock that slipped there read the 300-baud
// ones in phase only, and now reads the block whole.
#include "robust/robust.h"
#include "support/real_tapes.h"
#include "tape/tape.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace velmorin;

namespace {

struct Collect : robust::SignalSink {
    void block(tape::Block&& b) override { blocks.push_back(std::move(b)); }
    std::vector<tape::Block> blocks;
};

bool isUltron58(const tape::Block& b)
{
    return b.header.name == "ULTRON" && b.header.number == 58;
}

} // namespace

TEST(RobustRealTapes, DamagedBlockStopsBeforeItsBytesGoWrong)
{
    const fs::path csw = testsupport::realTapesDir() / "csw" / "tapetests_ultron.csw";
    fs::path uef = testsupport::realTapesDir() / "uef" / "tapetests_ultron114.uef";
    if (!fs::exists(uef))
        uef = testsupport::realTapesDir() / "archive" / "tapetests_ultron114.uef";
    if (!fs::exists(csw) || !fs::exists(uef))
        GTEST_SKIP() << testsupport::noRealTapes("tapetests_ultron.csw and tapetests_ultron114.uef");

    const tapeimage::UefImage image = tapeimage::readUefFile(uef.string());
    ASSERT_EQ(image.error, "");
    const tape::Block* recorded = nullptr;
    for (const tape::Block& b : image.blocks)
        if (isUltron58(b) && b.state == tape::BlockState::ok)
            recorded = &b;
    ASSERT_NE(recorded, nullptr) << "the clean image has no good ULTRON block 58";

    std::string error;
    auto reader = tapeimage::CswReader::open(csw.string(), error);
    ASSERT_TRUE(reader) << error;
    Collect sink;
    robust::Decoder decoder(reader->rate(), {}, sink);
    std::vector<float> buffer(8192);
    while (const size_t n = reader->read(buffer.data(), buffer.size()))
        decoder.feed(std::span<const float>(buffer.data(), n));
    decoder.finish();

    int copies = 0;
    for (const tape::Block& b : sink.blocks) {
        if (!isUltron58(b))
            continue;
        ++copies;
        std::string where(tape::stateName(b.state));
        where += " copy at ";
        where += std::to_string(b.start);
        where += " s";
        SCOPED_TRACE(where);
        ASSERT_LE(b.bytes.size(), recorded->bytes.size());
        for (size_t i = 0; i < b.bytes.size(); ++i)
            ASSERT_LE(std::popcount(static_cast<unsigned>(b.bytes[i] ^ recorded->bytes[i])), 1)
                << "byte " << i << " of " << b.bytes.size() << " handed on";
        if (tape::isGood(b.state)) {
            EXPECT_EQ(b.bytes, recorded->bytes);
        }
    }
    EXPECT_GT(copies, 0);
}
