// Feeding the robust decoder allocates nothing per sample: only a block, when it ends, takes
// memory (its bytes, soft values and trace, handed to the sink).
#include "support/allocation_counter.h"
#include "tape_trials.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct Count : velmorin::robust::SignalSink {
    int blocks = 0;
    void block(velmorin::tape::Block&&) override { ++blocks; }
};

} // namespace

TEST(RobustAllocations, NothingPerSample)
{
    const auto files = trials::someFiles(4, 2);
    tapegen::Channel channel;
    channel.snrDb = 3;
    const auto rec = trials::record(files, {}, channel);
    std::vector<float> toneAndNoise(44100 * 10);
    for (size_t i = 0; i < toneAndNoise.size(); ++i)
        toneAndNoise[i] = static_cast<float>((i < toneAndNoise.size() / 2 ? std::sin(i * 0.342) : 0) + 0.3 * std::sin(i * 1.7 + i % 13));

    Count sink;
    velmorin::robust::Decoder decoder(44100, {}, sink);
    long withoutBlocks = 0;
    long made = 0;
    {
        velmorin::testsupport::CountingAllocations counting;
        decoder.feed(toneAndNoise);  // tone, noise, no block
        withoutBlocks = counting.allocations();
        decoder.feed(rec.samples);
        decoder.finish();
        made = counting.allocations();
    }
    EXPECT_EQ(withoutBlocks, 0);
    EXPECT_EQ(sink.blocks, 4);
    EXPECT_LE(made, 8L * sink.blocks);
}
