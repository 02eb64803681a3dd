#include "decode/signal.h"

#include "report/report.h"

namespace velmorin {

namespace {

// Sample numbers wrap like the 32-bit counter they are instead of overflowing on a
// recording of more than 2^31 samples; distances between them stay right.
inline int32_t nextCount(int32_t count)
{
    return static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
}

} // namespace

int32_t readSample(Decoder& d)
{
    d.sampleCount = nextCount(d.sampleCount);
    int32_t value = d.currentSource->nextSample() - 127;
    // The end test comes after the fetch: the source decides whether the value it has just
    // handed out still counts.
    if (d.currentSource->atEnd())
        throw GiveUpInputEx("end of file", d.sampleCount);
    if (d.polarity < 0)
        value = -value;
    return value;
}

double nextFlank(Decoder& d, int direction)
{
    const bool trough = direction >= 0;
    int32_t& tracked = trough ? d.lowLevel : d.highLevel;
    tracked = d.SampleRing.at(0);
    for (;;) {
        const int32_t sample = readSample(d);
        d.SampleRing.push(sample);
        const int32_t diff = sample - tracked;
        // A sample equal to the tracked level extends a trough but not a peak.
        if (trough ? diff <= 0 : diff > 0) {
            tracked = sample;
            continue;
        }
        const int32_t third = (d.highLevel - d.lowLevel) / 3;
        const int32_t departure = diff < 0 ? -diff : diff;
        if (departure <= third)
            continue;
        const int32_t distance = static_cast<int32_t>(static_cast<uint32_t>(d.sampleCount) -
                                                      static_cast<uint32_t>(d.lastFlankCount));
        d.lastFlankCount = d.sampleCount;
        return distance;
    }
}

void skipCycle(Decoder& d)
{
    d.highLevel = d.SampleRing.at(0);
    for (;;) {
        const int32_t sample = readSample(d);
        d.SampleRing.push(sample);
        if (sample > d.highLevel) {
            d.highLevel = sample;
        } else if (d.highLevel - sample >= (d.highLevel - d.lowLevel) / 2) {
            d.lowLevel = sample;
            break;
        }
    }
    for (;;) {
        const int32_t sample = readSample(d);
        d.SampleRing.push(sample);
        if (sample < d.lowLevel)
            d.lowLevel = sample;
        else if (sample - d.lowLevel >= (d.highLevel - d.lowLevel) / 2)
            return;
    }
}

} // namespace velmorin
