#include "decode/bits.h"

#include "decode/byte_search.h"
#include "decode/calibrate.h"
#include "decode/signal.h"
#include "report/report.h"

#include <cmath>

namespace velmorin {

namespace {

// Samples since start, right also across a wrap of the 32-bit counter.
inline int32_t samplesSince(const ClassicDecoder& d, int32_t start)
{
    return static_cast<int32_t>(static_cast<uint32_t>(d.sampleCount) - static_cast<uint32_t>(start));
}

inline bool inZeroWindow(const ClassicDecoder& d, double distance)
{
    return d.bitTiming.zeroMin < distance && distance < d.bitTiming.zeroMax;
}

// t in double against the single-precision bounds: a cycle of exactly 2.2 bit lengths
// lies below 2.2f and still fits, where a single-precision t would round onto the bound.
inline bool bitSized(double t)
{
    return 0.8f < t && t < 2.2f;
}

inline double bitsSince(const ClassicDecoder& d, int32_t start)
{
    return samplesSince(d, start) / static_cast<double>(d.bitTiming.bitLength);
}

// The sample counts n that bitSized takes for a bit of n samples at the decoder's bit
// length, found by asking it at the edges; none when the length is not a usable number.
const ClassicDecoder::BitSamples& bitSamples(ClassicDecoder& d)
{
    ClassicDecoder::BitSamples& s = d.bitSamples;
    const float length = d.bitTiming.bitLength;
    if (s.known && s.forLength == length)
        return s;
    s = ClassicDecoder::BitSamples{length, true, 1, 0};
    const double l = length;
    if (!(l > 0 && l < 1e8))
        return s;
    const auto sized = [&](int64_t n) { return bitSized(static_cast<double>(n) / l); };
    int64_t fewest = std::max<int64_t>(0, static_cast<int64_t>(std::floor(0.8 * l)) - 2);
    while (!sized(fewest) && fewest < static_cast<int64_t>(3 * l) + 3)
        ++fewest;
    int64_t most = static_cast<int64_t>(std::ceil(2.2 * l)) + 2;
    while (!sized(most) && most > fewest)
        --most;
    if (sized(fewest) && sized(most)) {
        s.fewest = fewest;
        s.most = most;
    }
    return s;
}

// A whole byte read straight from the bytes of the source's span, as readByte would read it
// when every bit is clean: a start bit '0', eight bits each '0' or '1', a stop bit '1', all
// within the span. Nothing is taken, and -1 comes back, for anything else (a bad bit, an
// extra stop bit, the span's end, levels outside the bytes), so that readByte reads it the
// long way from the same place, with whatever it reports.
int wholeByte(ClassicDecoder& d, bool startBitRead)
{
    using namespace bytesearch;
    SampleSource& source = *d.currentSource;
    const uint8_t* const p = source.direct.next;
    const auto n = static_cast<size_t>(source.direct.end - p);
    if (n < 64)
        return -1;
    const ByteLevels bytes = byteLevels(d);
    const int32_t firstPeak = d.SampleRing.at(0) + bytes.offset;
    if (!isByte(firstPeak) || !isByte(d.lowLevel + bytes.offset))
        return -1;
    const ClassicDecoder::BitSamples& window = bitSamples(d);
    const auto flip = bytes.flip;
    const auto troughFlip = static_cast<uint8_t>(~flip);

    size_t i = 0;
    auto peakStart = static_cast<uint8_t>(firstPeak); // the newest sample, where a cycle starts
    auto low = static_cast<uint8_t>(d.lowLevel + bytes.offset);
    uint8_t high = 0;
    // skipCycle from i: over the peak, through the trough.
    const auto cycle = [&]() __attribute__((always_inline)) {
        uint8_t peak = peakStart;
        const size_t trough = findHalfCycleEnd<false>(p + i, n - i, flip, peak, low);
        if (trough == n - i)
            return false;
        const size_t from = i + trough + 1;
        auto deepest = static_cast<uint8_t>(p[i + trough] ^ troughFlip);
        const size_t rise = findHalfCycleEnd<false>(p + from, n - from, troughFlip, deepest, static_cast<uint8_t>(~peak));
        if (rise == n - from)
            return false;
        i = from + rise + 1;
        high = peak;
        low = static_cast<uint8_t>(~deepest);
        peakStart = static_cast<uint8_t>(p[i - 1] ^ flip);
        return true;
    };
    // readBit: 0, 1, or -1 for anything the fast path leaves alone.
    const auto bit = [&]() __attribute__((always_inline)) {
        const size_t start = i;
        if (!cycle())
            return -1;
        const auto sized = [&] {
            const auto taken = static_cast<int64_t>(i - start);
            return window.fewest <= taken && taken <= window.most;
        };
        if (sized())
            return 0;
        if (!cycle())
            return -1;
        return sized() ? 1 : -1;
    };
    if (!startBitRead && bit() != 0)
        return -1;
    int value = 0;
    for (int k = 0; k < 8; ++k) {
        const int b = bit();
        if (b < 0)
            return -1;
        value |= b << k;
    }
    if (bit() != 1)
        return -1;
    d.SampleRing.holdBytes(p, i, d.polarity < 0);
    source.direct.next = p + i;
    d.sampleCount = static_cast<int32_t>(static_cast<uint32_t>(d.sampleCount) + static_cast<uint32_t>(i));
    d.highLevel = high - bytes.offset;
    d.lowLevel = low - bytes.offset;
    return value;
}

// The hunt through the lead tone as waitForStartBit makes it, flank after flank in the
// bytes of the source's span, until a flank distance lies in the zero window. Whole flanks
// are taken, each as nextFlank takes it; the hunt stops short (false) at the span's end, on
// levels outside the bytes or a window that is not a usable number, and waitForStartBit goes
// on from there flank by flank. direction and bitStart are the hunt's own, as it left them.
bool huntInBytes(ClassicDecoder& d, int& direction, int32_t& bitStart)
{
    using namespace bytesearch;
    SampleSource& source = *d.currentSource;
    const uint8_t* const p = source.direct.next;
    const auto n = static_cast<size_t>(source.direct.end - p);
    const double zeroMin = d.bitTiming.zeroMin, zeroMax = d.bitTiming.zeroMax;
    if (n < 64 || !(zeroMin > -1e9 && zeroMax < 1e9))
        return false;
    // The distances inZeroWindow takes: above zeroMin and below zeroMax.
    const auto fewest = static_cast<int64_t>(std::floor(zeroMin)) + 1;
    const auto most = static_cast<int64_t>(std::ceil(zeroMax)) - 1;
    constexpr int32_t offset = 127; // the hunt takes its samples with polarity +1
    int32_t newest = d.SampleRing.at(0) + offset;
    int32_t low = d.lowLevel + offset, high = d.highLevel + offset;
    int32_t last = d.lastFlankCount;
    size_t i = 0;
    bool found = false;
    for (;;) {
        int32_t searchLow = low, searchHigh = high;
        if (direction >= 0)
            searchLow = newest;
        else
            searchHigh = newest;
        if (!isByte(searchLow) || !isByte(searchHigh) || searchHigh < searchLow)
            break;
        uint8_t tracked;
        size_t at;
        if (direction >= 0) {
            tracked = static_cast<uint8_t>(255 - searchLow);
            at = findHalfCycleEnd<true>(p + i, n - i, 0xff, tracked, static_cast<uint8_t>(255 - searchHigh));
        } else {
            tracked = static_cast<uint8_t>(searchHigh);
            at = findHalfCycleEnd<true>(p + i, n - i, 0x00, tracked, static_cast<uint8_t>(searchLow));
        }
        if (at == n - i)
            break;
        if (direction >= 0) {
            low = 255 - tracked;
            high = searchHigh;
        } else {
            high = tracked;
            low = searchLow;
        }
        i += at + 1;
        newest = p[i - 1];
        const auto count = static_cast<int32_t>(static_cast<uint32_t>(d.sampleCount) + static_cast<uint32_t>(i));
        const auto distance = static_cast<int32_t>(static_cast<uint32_t>(count) - static_cast<uint32_t>(last));
        last = count;
        if (fewest <= distance && distance <= most) {
            found = true;
            break;
        }
        bitStart = last;
        direction = -direction;
    }
    if (i != 0) {
        d.SampleRing.holdBytes(p, i, false);
        source.direct.next = p + i;
        d.sampleCount = last;
        d.lastFlankCount = last;
        d.lowLevel = low - offset;
        d.highLevel = high - offset;
    }
    return found;
}

} // namespace

int32_t waitForStartBit(ClassicDecoder& d)
{
    for (;;) {
        // Samples of the hunt are taken uncorrected.
        d.polarity = 1;
        int direction = 1;
        int32_t bitStart = d.lastFlankCount;
        while (!huntInBytes(d, direction, bitStart) && !inZeroWindow(d, nextFlank(d, direction))) {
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

int readBit(ClassicDecoder& d)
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

void readStartBit(ClassicDecoder& d)
{
    const int32_t start = d.sampleCount;
    if (readBit(d) != 1)
        return; // a bad bit is accepted as the start bit
    d.debugLog << "extra stop bit (?) at " << start << '\n' << std::flush;
    if (readBit(d) != 0)
        throw GiveUpBlockEx("expected start bit (0)", start);
}

void readStopBit(ClassicDecoder& d)
{
    const int32_t start = d.sampleCount;
    if (readBit(d) != 1)
        throw GiveUpBlockEx("expected stop bit (1)", start);
}

int readByte(ClassicDecoder& d, bool startBitRead)
{
    const int fast = wholeByte(d, startBitRead);
    if (fast >= 0)
        return fast;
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
