#include "decode/signal.h"

#include "report/report.h"

#include <algorithm>

namespace velmorin {

namespace {

// Sample numbers wrap like the 32-bit counter they are instead of overflowing on a
// recording of more than 2^31 samples; distances between them stay right.
inline int32_t countPlus(int32_t count, uint32_t n)
{
    return static_cast<int32_t>(static_cast<uint32_t>(count) + n);
}

// Samples from the span p[0..n) with the given polarity, each stored into the ring's slots
// after slot, until step answers true (found); returns how many were taken.
template <bool inverted, typename Step>
inline size_t takeRun(const uint8_t* p, size_t n, int32_t* slot, Step& step, bool& found)
{
    for (size_t i = 0; i < n; ++i) {
        const int32_t sample = inverted ? 127 - static_cast<int32_t>(p[i]) : static_cast<int32_t>(p[i]) - 127;
        slot[i + 1] = sample;
        if (step(sample)) {
            found = true;
            return i + 1;
        }
    }
    return n;
}

// Takes samples, each pushed into the ring, until step(sample) answers true. The source's
// span is taken in runs that stop short of the ring's wrap, so that a sample costs a load,
// a store and the step, with the count and the ring's cursor held in locals and the end
// tested once per run; whatever lies outside a span (the last sample of each buffer, every
// sample of a source without the fast path) goes through readSample and so through the
// source's own end rule. step may keep its levels in locals but must store every change
// into the decoder at once, since the end of the input leaves by an exception; it reads
// neither the count nor the ring.
template <typename Step>
inline void takeUntil(Decoder& d, Step&& step)
{
    SampleSource& source = *d.currentSource;
    for (;;) {
        const uint8_t* p = source.direct.next;
        const uint8_t* const end = source.direct.end;
        if (p != end) {
            const uint8_t* const first = p;
            auto ring = d.SampleRing.cursor();
            const bool inverted = d.polarity < 0;
            bool done = false;
            while (!done && p != end) {
                const size_t room = static_cast<size_t>(ring.capacity - 1 - ring.position);
                if (room == 0) {
                    // The ring wraps at this sample.
                    const int32_t sample = inverted ? 127 - static_cast<int32_t>(*p) : static_cast<int32_t>(*p) - 127;
                    ++p;
                    ring.push(sample);
                    done = step(sample);
                    continue;
                }
                const size_t n = std::min(room, static_cast<size_t>(end - p));
                int32_t* const slot = ring.items + ring.position;
                const size_t taken =
                    inverted ? takeRun<true>(p, n, slot, step, done) : takeRun<false>(p, n, slot, step, done);
                p += taken;
                ring.position += static_cast<int32_t>(taken);
            }
            source.direct.next = p;
            d.SampleRing.resume(ring);
            d.sampleCount = countPlus(d.sampleCount, static_cast<uint32_t>(p - first));
            if (done)
                return;
        }
        const int32_t sample = readSample(d);
        d.SampleRing.push(sample);
        if (step(sample))
            return;
    }
}

// The distance from the previous flank to the one just found, which becomes the previous.
inline double flankFound(Decoder& d)
{
    const int32_t distance = static_cast<int32_t>(static_cast<uint32_t>(d.sampleCount) -
                                                  static_cast<uint32_t>(d.lastFlankCount));
    d.lastFlankCount = d.sampleCount;
    return distance;
}

} // namespace

int32_t readSample(Decoder& d)
{
    d.sampleCount = countPlus(d.sampleCount, 1);
    SampleSource& source = *d.currentSource;
    int32_t value;
    if (source.direct.next != source.direct.end) {
        value = *source.direct.next++ - 127;
    } else {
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
double nextFlank(Decoder& d, int direction)
{
    // The departure limit, a third of the range, changes only with the tracked level.
    if (direction >= 0) {
        int32_t low = d.lowLevel = d.SampleRing.at(0);
        const int32_t high = d.highLevel;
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

void skipCycle(Decoder& d)
{
    int32_t high = d.highLevel = d.SampleRing.at(0);
    int32_t low = d.lowLevel;
    // Over the peak and down half the range: the sample that gets there is the new trough.
    // Half the range changes only with the peak.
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
    // Through the trough and up half the range again; now half changes with the trough.
    half = (high - low) / 2;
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
