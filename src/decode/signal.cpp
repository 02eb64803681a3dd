#include "decode/signal.h"

#include "decode/byte_search.h"
#include "report/report.h"

#include <algorithm>

namespace velmorin {

namespace {

using namespace bytesearch;

// Sample numbers wrap like the 32-bit counter they are instead of overflowing on a
// recording of more than 2^31 samples; distances between them stay right.
inline int32_t countPlus(int32_t count, uint32_t n)
{
    return static_cast<int32_t>(static_cast<uint32_t>(count) + n);
}

// Samples from the span p[0..n) with the given polarity until step answers true (found);
// returns how many were taken.
template <bool inverted, typename Step>
inline size_t takeRun(const uint8_t* p, size_t n, Step& step, bool& found)
{
    for (size_t i = 0; i < n; ++i) {
        const int32_t sample = inverted ? 127 - static_cast<int32_t>(p[i]) : static_cast<int32_t>(p[i]) - 127;
        if (step(sample)) {
            found = true;
            return i + 1;
        }
    }
    return n;
}

// Takes samples, each pushed into the ring, until step(sample) answers true. The source's
// span is taken in one run with the end tested once, and the ring holds the run's bytes
// rather than being written sample by sample; whatever lies outside a span (the last sample
// of each buffer, every sample of a source without the fast path) goes through readSample
// and so through the source's own end rule. step may keep its levels in locals but must
// store every change into the decoder at once, since the end of the input leaves by an
// exception; it reads neither the count nor the ring.
template <typename Step>
inline void takeUntil(ClassicDecoder& d, Step&& step)
{
    SampleSource& source = *d.currentSource;
    for (;;) {
        const uint8_t* const p = source.direct.next;
        if (p != source.direct.end) {
            const size_t n = static_cast<size_t>(source.direct.end - p);
            const bool inverted = d.polarity < 0;
            bool done = false;
            const size_t taken = inverted ? takeRun<true>(p, n, step, done) : takeRun<false>(p, n, step, done);
            d.SampleRing.holdBytes(p, taken, inverted);
            source.direct.next = p + taken;
            d.sampleCount = countPlus(d.sampleCount, static_cast<uint32_t>(taken));
            if (done)
                return;
        }
        const int32_t sample = readSample(d);
        d.SampleRing.push(sample);
        if (step(sample))
            return;
    }
}

// Searches the source's span for the end of a half cycle in bytes; the bytes taken are
// counted and held in the ring. Answers whether the end was found (it is the newest sample
// then, its byte in endByte); tracked comes back as the level where the search stopped.
template <bool flank>
inline bool searchSpan(ClassicDecoder& d, uint8_t flip, uint8_t& tracked, uint8_t fixed, uint8_t& endByte)
{
    SampleSource& source = *d.currentSource;
    const uint8_t* const p = source.direct.next;
    const size_t n = static_cast<size_t>(source.direct.end - p);
    if (n == 0)
        return false;
    const size_t at = findHalfCycleEnd<flank>(p, n, flip, tracked, fixed);
    const bool found = at < n;
    const size_t taken = found ? at + 1 : n;
    if (found)
        endByte = p[at] ^ flip;
    d.SampleRing.holdBytes(p, taken, d.polarity < 0);
    source.direct.next = p + taken;
    d.sampleCount = countPlus(d.sampleCount, static_cast<uint32_t>(taken));
    return found;
}

// The trough tracked through the span's bytes, as a maximum of complemented bytes, from the
// centred levels low and high, whose bytes the caller has checked; low follows it. Answers
// whether the search ended within the span.
template <bool flank>
inline bool troughInSpan(ClassicDecoder& d, const ByteLevels& bytes, int32_t high, int32_t& low)
{
    auto deepest = static_cast<uint8_t>(255 - (low + bytes.offset));
    uint8_t end = 0;
    const bool found = searchSpan<flank>(d, static_cast<uint8_t>(~bytes.flip), deepest,
                                         static_cast<uint8_t>(255 - (high + bytes.offset)), end);
    d.lowLevel = low = 255 - deepest - bytes.offset;
    return found;
}

// The distance from the previous flank to the one just found, which becomes the previous.
inline double flankFound(ClassicDecoder& d)
{
    const int32_t distance = static_cast<int32_t>(static_cast<uint32_t>(d.sampleCount) -
                                                  static_cast<uint32_t>(d.lastFlankCount));
    d.lastFlankCount = d.sampleCount;
    return distance;
}

} // namespace

int32_t readSample(ClassicDecoder& d)
{
    d.sampleCount = countPlus(d.sampleCount, 1);
    SampleSource& source = *d.currentSource;
    int32_t value;
    if (source.direct.next != source.direct.end) {
        value = *source.direct.next++ - 127;
    } else {
        // The source may refill the buffer that the ring's held bytes lie in.
        d.SampleRing.settle();
        value = source.nextSample() - 127;
        // The end test comes after the fetch: the source decides whether the value it has
        // just handed out still counts.
        if (source.atEnd())
            throw GiveUpInputEx("end of file", d.sampleCount);
    }
    if (d.polarity < 0)
        value = -value;
    return value;
}

// A flank is a departure of more than a third of the level range from the extreme being
// tracked: the trough before a rising flank, the peak before a falling one. A sample equal
// to the tracked level extends a trough but not a peak.
double nextFlank(ClassicDecoder& d, int direction)
{
    const ByteLevels bytes = byteLevels(d);
    // The departure limit, a third of the range, changes only with the tracked level.
    if (direction >= 0) {
        int32_t low = d.lowLevel = d.SampleRing.at(0);
        const int32_t high = d.highLevel;
        if (isByte(low + bytes.offset) && isByte(high + bytes.offset) && high >= low && troughInSpan<true>(d, bytes, high, low))
            return flankFound(d);
        int32_t third = (high - low) / 3;
        takeUntil(d, [&](int32_t sample) {
            const int32_t diff = sample - low;
            if (diff <= 0) {
                d.lowLevel = low = sample;
                third = (high - low) / 3;
                return false;
            }
            return diff > third;
        });
    } else {
        int32_t high = d.highLevel = d.SampleRing.at(0);
        const int32_t low = d.lowLevel;
        if (isByte(low + bytes.offset) && isByte(high + bytes.offset) && high >= low) {
            auto tracked = static_cast<uint8_t>(high + bytes.offset);
            uint8_t end = 0;
            const bool found =
                searchSpan<true>(d, bytes.flip, tracked, static_cast<uint8_t>(low + bytes.offset), end);
            d.highLevel = high = tracked - bytes.offset;
            if (found)
                return flankFound(d);
        }
        int32_t third = (high - low) / 3;
        takeUntil(d, [&](int32_t sample) {
            const int32_t diff = sample - high;
            if (diff > 0) {
                d.highLevel = high = sample;
                third = (high - low) / 3;
                return false;
            }
            return -diff > third;
        });
    }
    return flankFound(d);
}

void skipCycle(ClassicDecoder& d)
{
    const ByteLevels bytes = byteLevels(d);
    int32_t high = d.highLevel = d.SampleRing.at(0);
    int32_t low = d.lowLevel;
    // Over the peak and down half the range: the sample that gets there is the new trough.
    // Half the range changes only with the peak. Then through the trough and up half the
    // range again; now half changes with the trough. Within the span both halves are searched
    // in its bytes and taken together.
    SampleSource& source = *d.currentSource;
    const uint8_t* const p = source.direct.next;
    const auto n = static_cast<size_t>(source.direct.end - p);
    bool peakPassed = false;
    if (n != 0 && isByte(low + bytes.offset) && isByte(high + bytes.offset)) {
        auto peak = static_cast<uint8_t>(high + bytes.offset);
        const size_t trough = findHalfCycleEnd<false>(p, n, bytes.flip, peak, static_cast<uint8_t>(low + bytes.offset));
        d.highLevel = high = peak - bytes.offset;
        size_t taken = n;
        bool done = false;
        if (trough < n) {
            peakPassed = true;
            // The trough as a maximum of complemented bytes, from the byte that became it.
            auto deepest = static_cast<uint8_t>(p[trough] ^ static_cast<uint8_t>(~bytes.flip));
            const size_t from = trough + 1;
            const size_t rise = findHalfCycleEnd<false>(p + from, n - from, static_cast<uint8_t>(~bytes.flip), deepest,
                                                        static_cast<uint8_t>(~peak));
            d.lowLevel = low = 255 - deepest - bytes.offset;
            done = rise < n - from;
            if (done)
                taken = from + rise + 1;
        }
        d.SampleRing.holdBytes(p, taken, d.polarity < 0);
        source.direct.next = p + taken;
        d.sampleCount = countPlus(d.sampleCount, static_cast<uint32_t>(taken));
        if (done)
            return;
    }
    if (!peakPassed) {
        int32_t half = (high - low) / 2;
        takeUntil(d, [&](int32_t sample) {
            if (sample > high) {
                d.highLevel = high = sample;
                half = (high - low) / 2;
                return false;
            }
            if (high - sample >= half) {
                d.lowLevel = low = sample;
                return true;
            }
            return false;
        });
        if (isByte(low + bytes.offset) && isByte(high + bytes.offset) && troughInSpan<false>(d, bytes, high, low))
            return;
    }
    int32_t half = (high - low) / 2;
    takeUntil(d, [&](int32_t sample) {
        if (sample < low) {
            d.lowLevel = low = sample;
            half = (high - low) / 2;
            return false;
        }
        return sample - low >= half;
    });
}

} // namespace velmorin
