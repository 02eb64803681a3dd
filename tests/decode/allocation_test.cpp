// The per-sample path allocates nothing: after start-up the only allocation of the signal
// decoder is the calibration window, one per calibration.
#include "decode/bits.h"
#include "decode_fixture.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

using namespace velmorin;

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

// Counts the allocations made between start() and stop(), on this test's thread only.
struct AllocationCounter {
    void start()
    {
        allocations = 0;
        counting = true;
    }
    long stop()
    {
        counting = false;
        return allocations.load();
    }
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

namespace {

using decodetest::DecoderFixture;

TEST_F(DecoderFixture, DecodingBytesAllocatesNothingAndCalibrationOnlyItsWindow)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 600; ++i)
        bytes.push_back(static_cast<uint8_t>(i * 37));
    tapegen::SignalSettings settings;
    settings.noise = 2;
    tapegen::SignalWriter writer(settings);
    writer.leadTone(0.5);
    writer.bytes(bytes);
    writer.leadTone(0.5);
    writer.lowCycles(1); // a lone '0' half in the tone: a bad start bit for the hunt below
    writer.highCycles(1);
    writer.leadTone(0.5);
    feedRaw(writer.take());

    AllocationCounter counter;
    counter.start();
    calibrate();
    EXPECT_LE(counter.stop(), 1) << "calibration allocates at most its window";

    counter.start();
    waitForStartBit();
    for (size_t i = 0; i < bytes.size(); ++i)
        EXPECT_EQ(readByte(i == 0), bytes[i]);
    EXPECT_EQ(counter.stop(), 0) << "bytes decoded with allocations";

    // The hunt over the rest of the tape, with its bad start bit and reports, up to the end.
    counter.start();
    EXPECT_THROW(
        for (;;) waitForStartBit(), GiveUpInputEx);
    EXPECT_EQ(counter.stop(), 0);
}

} // namespace
