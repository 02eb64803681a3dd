// Feeding the robust decoder allocates nothing per sample: only a block, when it ends, takes
// memory (its bytes, soft values and trace, handed to the sink).
#include "tape_trials.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void* allocate(std::size_t size)
{
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

struct Count : velmorin::robust::BlockSink {
    int blocks = 0;
    void block(velmorin::tape::Block&&) override { ++blocks; }
};

} // namespace

// Every allocation of this test program passes through here; only a counting stretch counts.
void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}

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
    counting = true;
    decoder.feed(toneAndNoise);  // tone, noise, no block
    const long withoutBlocks = allocations.load();
    decoder.feed(rec.samples);
    decoder.finish();
    counting = false;
    EXPECT_EQ(withoutBlocks, 0);
    EXPECT_EQ(sink.blocks, 4);
    EXPECT_LE(allocations.load(), 8L * sink.blocks);
}
