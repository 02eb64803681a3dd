#include "decode/bits.h"

#include "decode/calibrate.h"
#include "decode/signal.h"
#include "report/report.h"

namespace velmorin {

namespace {

// Samples since start, right also across a wrap of the 32-bit counter.
inline int32_t samplesSince(const Decoder& d, int32_t start)
{
    return static_cast<int32_t>(static_cast<uint32_t>(d.sampleCount) - static_cast<uint32_t>(start));
}

inline bool inZeroWindow(const Decoder& d, double distance)
{
    return d.bitTiming.zeroMin < distance && distance < d.bitTiming.zeroMax;
}

// t in double against the single-precision bounds: a cycle of exactly 2.2 bit lengths
// lies below 2.2f and still fits, where a single-precision t would round onto the bound.
inline bool bitSized(double t)
{
    return 0.8f < t && t < 2.2f;
}

inline double bitsSince(const Decoder& d, int32_t start)
{
    return samplesSince(d, start) / static_cast<double>(d.bitTiming.bitLength);
}

} // namespace

int32_t waitForStartBit(Decoder& d)
{
    for (;;) {
        // Samples of the hunt are taken uncorrected.
        d.polarity = 1;
        int direction = 1;
        int32_t bitStart = d.lastFlankCount;
        while (!inZeroWindow(d, nextFlank(d, direction))) {
            bitStart = d.lastFlankCount;
            direction = -direction;
        }
        direction = -direction;
        if (inZeroWindow(d, nextFlank(d, direction))) {
            // Both samples were taken with polarity +1: a rising step means the start bit
            // ended on a rising flank; a flat one counts as falling.
            d.polarity = d.SampleRing.at(0) - d.SampleRing.at(-1) > 0 ? 1 : -1;
            d.debugLog << "bit flank sign is " << d.polarity << " at " << d.sampleCount << '\n' << std::flush;
            return bitStart;
        }
        d.debugLog << "bad start bit at " << d.sampleCount << '\n' << std::flush;
        if (d.highLevel - d.lowLevel < 10)
            throw GiveUpBlockEx("weak signal", d.sampleCount);
    }
}

int readBit(Decoder& d)
{
    const int32_t start = d.sampleCount;
    skipCycle(d);
    double t = bitsSince(d, start);
    if (bitSized(t))
        return 0;
    skipCycle(d);
    t = bitsSince(d, start);
    if (bitSized(t))
        return 1;
    d.debugLog << "bad bit between " << start << " and " << d.sampleCount << " val = " << t << '\n' << std::flush;
    return -1;
}

void readStartBit(Decoder& d)
{
    const int32_t start = d.sampleCount;
    if (readBit(d) != 1)
        return; // a bad bit is accepted as the start bit
    d.debugLog << "extra stop bit (?) at " << start << '\n' << std::flush;
    if (readBit(d) != 0)
        throw GiveUpBlockEx("expected start bit (0)", start);
}

void readStopBit(Decoder& d)
{
    const int32_t start = d.sampleCount;
    if (readBit(d) != 1)
        throw GiveUpBlockEx("expected stop bit (1)", start);
}

int readByte(Decoder& d, bool startBitRead)
{
    if (!startBitRead)
        readStartBit(d);
    int value = 0;
    for (int mask = 1; mask <= 128; mask <<= 1) {
        if (readBit(d) != 0)
            value |= mask; // a bad bit counts as 1
    }
    readStopBit(d);
    return value;
}

} // namespace velmorin
