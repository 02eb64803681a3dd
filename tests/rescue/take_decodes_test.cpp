// Takes decoded side by side: each take's blocks are those it gives decoded alone, whatever
// the number of threads and the order the takes are asked for; a signal that fails says so.
#include "rescue/take_decodes.h"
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

// A run that ends with takes still being decoded (an error after the first take) waits for them.
TEST(ConcurrentTakes, LeftUntakenAreWaitedFor)
{
    DecodesAhead ahead(DecoderKind::robust, 2);
    for (int t = 1; t < 4; ++t)
        ahead.add(t, std::make_unique<Samples>(takeSignal(t), 44100));
    EXPECT_TRUE(ahead.has(2));
}
