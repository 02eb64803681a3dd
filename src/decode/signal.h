// The sample reader and the cycle detector: samples to flanks and whole cycles.
// Everything counts in samples; nothing here knows the sample rate.
#pragma once

#include "decode/ring.h"
#include "sources/sample_source.h"

#include <cstdint>

namespace velmorin {

// The source the sample reader takes from; the driver sets it before decoding.
extern SampleSource* currentSource;

// Module-level signal state, one for the whole run, never reset between blocks.
extern int32_t sampleCount;    // samples taken so far; the first is number 1
extern int32_t lastFlankCount; // sampleCount at the flank nextFlank found last
extern int32_t polarity;       // +1 or -1, applied to every centred sample
extern int32_t lowLevel;       // trough of the most recent cycle, centred units
extern int32_t highLevel;      // peak of the most recent cycle, centred units
extern Ring<int32_t> SampleRing; // the last 128 centred samples

// The next sample, centred on 127 and signed by polarity. Throws GiveUpInputEx
// "end of file" when the source reports its end right after handing out a sample.
int32_t readSample();

// Reads until the next rising (+1) or falling (-1) flank, one third of the level range
// away from the extreme just passed; returns the samples since the previous flank.
double nextFlank(int direction);

// Reads one whole cycle: over the peak, down half the range, through the trough and up
// half the range again.
void skipCycle();

// Puts the signal state back as at start-up (a fresh run, or a test).
void resetSignalState();

} // namespace velmorin
