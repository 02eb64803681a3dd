// The per-sample path allocates nothing: after start-up the only allocation of the signal
// decoder is the calibration window, one per calibration.
#include "decode/bits.h"
#include "decode_fixture.h"
#include "support/allocation_counter.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

using decodetest::DecoderFixture;
using testsupport::CountingAllocations;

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

    long made = 0;
    {
        CountingAllocations counting;
        calibrate();
        made = counting.allocations();
    }
    EXPECT_LE(made, 1) << "calibration allocates at most its window";

    {
        CountingAllocations counting;
        waitForStartBit();
        for (size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(readByte(i == 0), bytes[i]);
        made = counting.allocations();
    }
    EXPECT_EQ(made, 0) << "bytes decoded with allocations";

    // The hunt over the rest of the tape, with its bad start bit and reports, up to the end.
    {
        CountingAllocations counting;
        EXPECT_THROW(
            for (;;) waitForStartBit(), GiveUpInputEx);
        made = counting.allocations();
    }
    EXPECT_EQ(made, 0);
}

} // namespace
