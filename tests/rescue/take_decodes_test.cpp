// Takes decoded side by side: each take's blocks are those it gives decoded alone, whatever
// the number of threads and the order the takes are asked for; a signal that fails says so.
#include "rescue/take_decodes.h"
#include "rescue/kept_blocks.h"
#include "robust/tape_trials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using velmorin::rescue::DecodedTake;
using velmorin::rescue::DecoderKind;
using velmorin::rescue::DecodesAhead;

class Samples final : public velmorin::recordings::SignalSource {
public:
    Samples(std::vector<float> samples, int rate, std::string failure = {})
        : samples(std::move(samples)), sampleRate(rate), why(std::move(failure))
    {
    }
    double rate() const override { return sampleRate; }
    size_t read(float* out, size_t max) override
    {
        const size_t n = std::min(max, samples.size() - at);
        std::copy_n(samples.data() + at, n, out);
        at += n;
        return n;
    }
    std::string failure() const override { return why; }

private:
    std::vector<float> samples;
    int sampleRate;
    std::string why;
    size_t at = 0;
};

std::vector<float> takeSignal(int take)
{
    tapegen::Channel channel;
    channel.snrDb = 2 + take;
    channel.seed = static_cast<uint32_t>(11 + take);
    return trials::record(trials::someFiles(static_cast<uint32_t>(take + 1), 2), {}, channel).samples;
}

bool sameBlocks(const std::vector<velmorin::tape::Block>& a, const std::vector<velmorin::tape::Block>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].bytes != b[i].bytes || a[i].soft != b[i].soft || a[i].state != b[i].state || a[i].take != b[i].take ||
            a[i].startSample != b[i].startSample)
            return false;
    return true;
}

// Blocks read damaged, then repaired, then damaged again.
std::vector<float> damagedRepairedDamaged()
{
    std::vector<float> signal;
    for (const double snr : {-5.0, -2.0, -5.0}) {
        tapegen::Channel channel;
        channel.snrDb = snr;
        channel.seed = static_cast<uint32_t>(5 + signal.size() % 7);
        const std::vector<float> part = trials::record(trials::someFiles(3, 4), {}, channel).samples;
        signal.insert(signal.end(), part.begin(), part.end());
    }
    return signal;
}

} // namespace

TEST(ConcurrentTakes, EachTakeAsDecodedAlone)
{
    constexpr int takes = 5;
    std::vector<DecodedTake> alone;
    for (int t = 0; t < takes; ++t)
        alone.push_back(velmorin::rescue::decodeSignal(std::make_unique<Samples>(takeSignal(t), 44100), t,
                                                       DecoderKind::robust, [](const velmorin::tape::Block&) {}));
    for (unsigned threads : {1u, 2u, 8u}) {
        DecodesAhead ahead(DecoderKind::robust, threads);
        for (int t = 0; t < takes; ++t)
            ahead.add(t, std::make_unique<Samples>(takeSignal(t), 44100, t == 3 ? "cut short" : ""));
        // Asked for out of order: the last first.
        for (int t : {4, 0, 2, 1, 3}) {
            ASSERT_TRUE(ahead.has(t));
            const DecodedTake d = ahead.take(t);
            EXPECT_FALSE(ahead.has(t));
            EXPECT_TRUE(sameBlocks(d.blocks, alone[static_cast<size_t>(t)].blocks)) << threads << " threads, take " << t;
            EXPECT_FALSE(d.blocks.empty());
            EXPECT_DOUBLE_EQ(d.seconds, alone[static_cast<size_t>(t)].seconds);
            EXPECT_EQ(d.failure, t == 3 ? "cut short" : "");
        }
    }
}

// What a decoded take holds for later: soft values only for blocks not read cleanly (and, with
// no report to draw them, not for repaired ones either), and at most so many signal traces, the
// damaged blocks' before the repaired ones', in tape order; the others marked as dropped. The
// blocks are otherwise those of a decoding that keeps every trace.
TEST(TakeDecoding, KeepsSoftValuesAndTracesOnlyWhereNeeded)
{
    using velmorin::tape::Block;
    using velmorin::tape::BlockState;
    const std::vector<float> signal = damagedRepairedDamaged();
    auto decode = [&](size_t traces) {
        return velmorin::rescue::decodeSignal(std::make_unique<Samples>(signal, 44100), 0, DecoderKind::robust,
                                              [](const Block&) {}, traces)
            .blocks;
    };
    const std::vector<Block> all = decode(1000);
    std::vector<size_t> damaged, repaired;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].trace.empty())
            continue;
        (velmorin::tape::isGood(all[i].state) ? repaired : damaged).push_back(i);
    }
    ASSERT_GE(damaged.size(), 2u);
    ASSERT_GE(repaired.size(), 1u);
    for (const size_t bound : {size_t{0}, damaged.size() - 1, damaged.size() + repaired.size() - 1}) {
        SCOPED_TRACE(bound);
        const std::vector<Block> kept = decode(bound);
        ASSERT_EQ(kept.size(), all.size());
        size_t traces = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            const Block& b = kept[i];
            EXPECT_EQ(b.bytes, all[i].bytes);
            EXPECT_EQ(b.state, all[i].state);
            EXPECT_EQ(b.correctedBits, all[i].correctedBits);
            const bool soft = b.state != BlockState::ok && (bound > 0 || !velmorin::tape::isGood(b.state));
            EXPECT_EQ(b.soft, soft ? all[i].soft : std::vector<float>()) << "block " << i;
            traces += b.trace.empty() ? 0 : 1;
            EXPECT_EQ(b.traceDropped, b.trace.empty() && !all[i].trace.empty()) << "block " << i;
        }
        EXPECT_EQ(traces, bound);
        // The damaged blocks' first, the earliest first.
        const size_t damagedKept = std::min(bound, damaged.size());
        for (size_t k = 0; k < damaged.size(); ++k)
            EXPECT_EQ(kept[damaged[k]].trace.empty(), k >= damagedKept) << "damaged block " << damaged[k];
        for (size_t k = 0; k < repaired.size(); ++k)
            EXPECT_EQ(kept[repaired[k]].trace.empty(), k >= bound - damagedKept) << "repaired block " << repaired[k];
    }
}

// With a report, the first repaired blocks the report may draw keep their soft values and the
// later ones none (a noisy tape of hours repairs thousands); without a report no repaired
// block keeps any. A damaged block always keeps its own for the merge of takes, a block read
// cleanly never.
TEST(TakeDecoding, KeepsSoftValuesOfAsManyRepairedBlocksAsTheReportMayDraw)
{
    using velmorin::tape::Block;
    using velmorin::tape::BlockState;
    using velmorin::htmlreport::drawnPlaces;
    const size_t repairedCount = drawnPlaces + 30;
    std::vector<BlockState> states;
    for (size_t k = 0; k < repairedCount; ++k) {
        states.push_back(BlockState::repaired);
        states.push_back(BlockState::ok);
        if (k % 10 == 3)
            states.push_back(k % 20 == 3 ? BlockState::dataCrcError : BlockState::cutShort);
    }
    for (const size_t traces : {size_t{0}, size_t{1}, velmorin::htmlreport::tracePictures}) {
        SCOPED_TRACE(traces);
        velmorin::rescue::KeptBlocks kept(traces);
        for (size_t i = 0; i < states.size(); ++i) {
            Block b;
            b.state = states[i];
            b.bytes.assign(30, static_cast<uint8_t>(i));
            b.soft.assign(8 * b.bytes.size(), 1.0f + static_cast<float>(i));
            EXPECT_EQ(kept.add(std::move(b)).state, states[i]);
        }
        ASSERT_EQ(kept.blocks.size(), states.size());
        size_t repairedSoFar = 0;
        for (size_t i = 0; i < states.size(); ++i) {
            const Block& b = kept.blocks[i];
            EXPECT_EQ(b.bytes, std::vector<uint8_t>(30, static_cast<uint8_t>(i))) << "block " << i;
            bool soft = !velmorin::tape::isGood(b.state);
            if (b.state == BlockState::repaired)
                soft = repairedSoFar++ < drawnPlaces && traces > 0;
            EXPECT_EQ(b.soft, soft ? std::vector<float>(240, 1.0f + static_cast<float>(i)) : std::vector<float>())
                << "block " << i << ", " << velmorin::tape::stateName(b.state);
        }
        EXPECT_EQ(repairedSoFar, repairedCount);
    }
}

// A run that ends with takes still being decoded (an error after the first take) waits for them.
TEST(ConcurrentTakes, LeftUntakenAreWaitedFor)
{
    DecodesAhead ahead(DecoderKind::robust, 2);
    for (int t = 1; t < 4; ++t)
        ahead.add(t, std::make_unique<Samples>(takeSignal(t), 44100));
    EXPECT_TRUE(ahead.has(2));
}

// A take merged with no other keeps no soft values in its timeline (only a merge of timelines
// reads them); it is otherwise the same tape, stretch for stretch and bit for bit, as the one
// a take among several keeps, whose damaged blocks' bits keep theirs.
TEST(TakeDecoding, TimelineKeepsSoftValuesOnlyForAMergeOfTakes)
{
    using velmorin::rescue::Transcribe;
    const std::vector<float> signal = damagedRepairedDamaged();
    auto decode = [&](Transcribe transcribe) {
        return velmorin::rescue::decodeSignal(std::make_unique<Samples>(signal, 44100), 0, DecoderKind::robust,
                                              [](const velmorin::tape::Block&) {}, 0, transcribe);
    };
    const DecodedTake withSoft = decode(Transcribe::tapeAndSoft);
    const DecodedTake alone = decode(Transcribe::tape);
    const velmorin::tape::Timeline& a = alone.timeline;
    const velmorin::tape::Timeline& b = withSoft.timeline;
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    size_t softStretches = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].kind, b[i].kind) << "stretch " << i;
        ASSERT_EQ(a[i].count, b[i].count) << "stretch " << i;
        EXPECT_DOUBLE_EQ(a[i].start, b[i].start) << "stretch " << i;
        EXPECT_FALSE(a[i].hasSoft()) << "stretch " << i;
        softStretches += b[i].hasSoft() ? 1 : 0;
        if (a[i].kind != velmorin::tape::StretchKind::data)
            continue;
        for (uint64_t k = 0; k < a[i].count; ++k)
            ASSERT_EQ(a.bit(a[i], k), b.bit(b[i], k)) << "stretch " << i << " bit " << k;
    }
    EXPECT_GT(softStretches, 0u);
    EXPECT_LT(a.memoryBytes(), b.memoryBytes());
    EXPECT_EQ(alone.places.size(), withSoft.places.size());
}
