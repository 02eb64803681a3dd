#include "decode/bits.h"

#include "decode/calibrate.h"
#include "decode/signal.h"
#include "report/report.h"

namespace velmorin {

namespace {

// Samples since start, right also across a wrap of the 32-bit counter.
inline int32_t samplesSince(int32_t start)
{
    return static_cast<int32_t>(static_cast<uint32_t>(sampleCount) - static_cast<uint32_t>(start));
}

inline bool inZeroWindow(double d)
{
    return bitTiming.zeroMin < d && d < bitTiming.zeroMax;
}

// t in double against the single-precision bounds: a cycle of exactly 2.2 bit lengths
// lies below 2.2f and still fits, where a single-precision t would round onto the bound.
inline bool bitSized(double t)
{
    return 0.8f < t && t < 2.2f;
}

inline double bitsSince(int32_t start)
{
    return samplesSince(start) / static_cast<double>(bitTiming.bitLength);
}

} // namespace

void waitForStartBit()
{
    for (;;) {
        // Samples of the hunt are taken uncorrected.
        polarity = 1;
        int direction = 1;
        while (!inZeroWindow(nextFlank(direction)))
            direction = -direction;
        direction = -direction;
        if (inZeroWindow(nextFlank(direction))) {
            // Both samples were taken with polarity +1: a rising step means the start bit
            // ended on a rising flank; a flat one counts as falling.
            polarity = SampleRing.at(0) - SampleRing.at(-1) > 0 ? 1 : -1;
            debugLog << "bit flank sign is " << polarity << " at " << sampleCount << '\n' << std::flush;
            return;
        }
        debugLog << "bad start bit at " << sampleCount << '\n' << std::flush;
        if (highLevel - lowLevel < 10)
            throw GiveUpBlockEx("weak signal", sampleCount);
    }
}

int readBit()
{
    const int32_t start = sampleCount;
    skipCycle();
    double t = bitsSince(start);
    if (bitSized(t))
        return 0;
    skipCycle();
    t = bitsSince(start);
    if (bitSized(t))
        return 1;
    debugLog << "bad bit between " << start << " and " << sampleCount << " val = " << t << '\n' << std::flush;
    return -1;
}

void readStartBit()
{
    const int32_t start = sampleCount;
    if (readBit() != 1)
        return; // a bad bit is accepted as the start bit
    debugLog << "extra stop bit (?) at " << start << '\n' << std::flush;
    if (readBit() != 0)
        throw GiveUpBlockEx("expected start bit (0)", start);
}

void readStopBit()
{
    const int32_t start = sampleCount;
    if (readBit() != 1)
        throw GiveUpBlockEx("expected stop bit (1)", start);
}

int readByte(bool startBitRead)
{
    if (!startBitRead)
        readStartBit();
    int value = 0;
    for (int mask = 1; mask <= 128; mask <<= 1) {
        if (readBit() != 0)
            value |= mask; // a bad bit counts as 1
    }
    readStopBit();
    return value;
}

} // namespace velmorin
