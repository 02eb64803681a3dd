#include "decode/signal.h"

#include "report/report.h"

namespace velmorin {

SampleSource* currentSource = nullptr;

int32_t sampleCount = 0;
int32_t lastFlankCount = 0;
int32_t polarity = 1;
int32_t lowLevel = 0;
int32_t highLevel = 0;
Ring<int32_t> SampleRing(128);

namespace {

// Sample numbers wrap like the 32-bit counter they are instead of overflowing on a
// recording of more than 2^31 samples; distances between them stay right.
inline int32_t nextCount(int32_t count)
{
    return static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
}

} // namespace

int32_t readSample()
{
    sampleCount = nextCount(sampleCount);
    int32_t value = currentSource->nextSample() - 127;
    // The end test comes after the fetch: the source decides whether the value it has just
    // handed out still counts.
    if (currentSource->atEnd())
        throw GiveUpInputEx("end of file", sampleCount);
    if (polarity < 0)
        value = -value;
    return value;
}

double nextFlank(int direction)
{
    const bool trough = direction >= 0;
    int32_t& tracked = trough ? lowLevel : highLevel;
    tracked = SampleRing.at(0);
    for (;;) {
        const int32_t sample = readSample();
        SampleRing.push(sample);
        const int32_t diff = sample - tracked;
        // A sample equal to the tracked level extends a trough but not a peak.
        if (trough ? diff <= 0 : diff > 0) {
            tracked = sample;
            continue;
        }
        const int32_t third = (highLevel - lowLevel) / 3;
        const int32_t departure = diff < 0 ? -diff : diff;
        if (departure <= third)
            continue;
        const int32_t distance = static_cast<int32_t>(static_cast<uint32_t>(sampleCount) -
                                                      static_cast<uint32_t>(lastFlankCount));
        lastFlankCount = sampleCount;
        return distance;
    }
}

void skipCycle()
{
    highLevel = SampleRing.at(0);
    for (;;) {
        const int32_t sample = readSample();
        SampleRing.push(sample);
        if (sample > highLevel) {
            highLevel = sample;
        } else if (highLevel - sample >= (highLevel - lowLevel) / 2) {
            lowLevel = sample;
            break;
        }
    }
    for (;;) {
        const int32_t sample = readSample();
        SampleRing.push(sample);
        if (sample < lowLevel)
            lowLevel = sample;
        else if (sample - lowLevel >= (highLevel - lowLevel) / 2)
            return;
    }
}

void resetSignalState()
{
    sampleCount = 0;
    lastFlankCount = 0;
    polarity = 1;
    lowLevel = 0;
    highLevel = 0;
    SampleRing.reset();
}

} // namespace velmorin
