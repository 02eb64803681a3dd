// Takes rendered by the generator, with noise, dropouts, speeds, a late start and a rewind,
// read by the robust decoder and merged.
#include "takes/takes.h"

#include "robust/tape_trials.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using velmorin::tape::Block;
using velmorin::takes::MergedTape;
using velmorin::takes::mergeTakes;

struct Dropout {
    size_t block;   // counted over the whole tape, from 0
    size_t offset;  // first byte lost, from the sync byte
    size_t count;
};

struct Take {
    std::vector<Dropout> dropouts;
    double snrDb = 8;
    double speed = 1.0;
    size_t firstBlock = 0;  // a recording begun late starts with this block
    long twice = -1;        // this block is read, wound back over and read again
    uint32_t seed = 1;
};

// The tape as the generator lays it out, with each dropout a stretch where the signal falls
// 20 dB (the tape moves on, so nothing after it shifts), then the recording chain's noise.
std::vector<Block> readTake(const std::vector<tapegen::TapeFile>& files, const Take& take)
{
    tapegen::SignalSettings settings;
    settings.floats = true;
    settings.speed = take.speed;
    tapegen::TapeWriter writer(settings);
    auto& signal = writer.signal();
    std::vector<std::pair<size_t, size_t>> faded;  // sample ranges
    std::vector<tapegen::BlockImage> blocks;
    std::vector<size_t> lastOfFile;
    for (const auto& f : files) {
        for (auto& b : tapegen::splitIntoBlocks(f))
            blocks.push_back(b);
        lastOfFile.push_back(blocks.size() - 1);
    }
    signal.silence(0.3);
    bool first = true;
    auto render = [&](size_t index, bool damaged) {
        const auto bytes = blocks[index].bytes();
        signal.leadTone(first ? 1.0 : 0.4);
        first = false;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const size_t before = signal.floats().size();
            signal.byte(bytes[i]);
            for (const Dropout& d : take.dropouts)
                if (damaged && d.block == index && i >= d.offset && i < d.offset + d.count)
                    faded.emplace_back(before, signal.floats().size());
        }
        signal.leadTone(0.05);
    };
    for (size_t i = take.firstBlock; i < blocks.size(); ++i) {
        render(i, true);
        if (static_cast<long>(i) == take.twice)
            render(i, false);
        if (std::find(lastOfFile.begin(), lastOfFile.end(), i) != lastOfFile.end())
            signal.silence(0.2);
    }
    signal.silence(0.3);
    std::vector<float> samples = signal.takeFloats();
    for (const auto& [from, to] : faded)
        for (size_t s = from; s < to && s < samples.size(); ++s)
            samples[s] *= 0.1f;
    tapegen::Channel channel;
    channel.snrDb = take.snrDb;
    channel.seed = take.seed;
    tapegen::applyChannel(samples, settings.sampleRate, channel);
    return trials::decode(samples, settings.sampleRate);
}

size_t blockCount(const std::vector<tapegen::TapeFile>& files)
{
    size_t n = 0;
    for (const auto& f : files)
        n += tapegen::splitIntoBlocks(f).size();
    return n;
}

} // namespace

TEST(GeneratedTakes, MergedTakesGiveEveryFile)
{
    // Files of 3, 1 and 1 blocks: blocks 0-2, 3 and 4.
    const auto files = trials::someFiles(5, 3);
    ASSERT_EQ(blockCount(files), 5u);
    struct Case {
        const char* what;
        std::vector<Take> takes;
        int mergedBlocks;  // restored by the vote
    };
    const Case cases[] = {
        {"dropouts in different blocks",
         {{{{1, 100, 3}, {3, 40, 2}}, 8, 1.0, 0, -1, 11},
          {{{3, 200, 3}, {4, 50, 4}}, 8, 0.97, 0, -1, 12},
          {{{4, 30, 3}, {1, 150, 2}, {0, 60, 3}}, 8, 1.03, 0, -1, 13}},
         0},
        {"the same two blocks losing a few bytes at different offsets in every take",
         {{{{1, 60, 3}, {3, 40, 3}}, 8, 1.0, 0, -1, 21},
          {{{1, 140, 3}, {3, 120, 3}}, 8, 1.02, 0, -1, 22},
          {{{1, 220, 3}, {3, 230, 3}}, 8, 0.98, 0, -1, 23}},
         2},
        {"a take begun late, one wound back over a block, at other speeds",
         {{{{0, 80, 3}, {3, 80, 3}}, 8, 1.0, 0, 2, 31},
          {{}, 8, 1.05, 2, -1, 32},
          {{{4, 30, 3}}, 8, 0.95, 0, 1, 33}},
         0},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<Block>> takes;
        for (const Take& t : c.takes) {
            takes.push_back(readTake(files, t));
            EXPECT_LT(trials::score(files, takes.back()).recovered, 3) << c.what << ": a take alone has every file";
        }
        const MergedTape merged = mergeTakes(takes);
        const auto s = trials::score(files, velmorin::takes::blocksOf(merged));
        EXPECT_EQ(s.recovered, 3) << c.what;
        EXPECT_EQ(s.falseBlocks, 0) << c.what;
        // Each block of the tape once (beside any scrap a decoder read after a dropout).
        EXPECT_EQ(std::count_if(merged.blocks.begin(), merged.blocks.end(),
                                [](const auto& m) { return velmorin::tape::isGood(m.block.state); }),
                  5)
            << c.what;
        EXPECT_EQ(merged.report.merged, c.mergedBlocks) << c.what;
        EXPECT_TRUE(merged.report.warnings.empty()) << c.what;
    }
}

TEST(GeneratedTakes, TwoNoisyTakesGiveMoreThanEither)
{
    const auto files = trials::someFiles(3, 4);
    const std::vector<Block> a = readTake(files, {{}, -2.5, 1.0, 0, -1, 101});
    const std::vector<Block> b = readTake(files, {{}, -2.5, 0.99, 0, -1, 102});
    const int alone = std::max(trials::score(files, a).recovered, trials::score(files, b).recovered);
    ASSERT_LT(alone, 4);
    const auto s = trials::score(files, velmorin::takes::blocksOf(mergeTakes({a, b})));
    EXPECT_GT(s.recovered, alone);
    EXPECT_EQ(s.falseBlocks, 0);
}

TEST(GeneratedTakes, TakesOfTwoTapesAreSaidToBe)
{
    const auto one = trials::someFiles(5, 3), other = trials::someFiles(6, 3);
    const MergedTape merged = mergeTakes({readTake(one, {}), readTake(other, {})});
    EXPECT_EQ(merged.report.warnings, std::vector<std::string>{"take 2 shares no block with take 1"});
    EXPECT_EQ(merged.blocks.size(), blockCount(one) + blockCount(other));
    EXPECT_EQ(trials::score(one, velmorin::takes::blocksOf(merged)).recovered, 3);
    EXPECT_EQ(trials::score(other, velmorin::takes::blocksOf(merged)).recovered, 3);
}
