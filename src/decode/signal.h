// The sample reader and the cycle detector: samples to flanks and whole cycles.
// Everything counts in samples; nothing here knows the sample rate.
#pragma once

#include "decode/decoder.h"

#include <cstdint>

namespace velmorin {

// The next sample, centred on 127 and signed by polarity. Throws GiveUpInputEx
// "end of file" when the source reports its end right after handing out a sample.
int32_t readSample(ClassicDecoder& decoder);

// Reads until the next rising (+1) or falling (-1) flank, one third of the level range
// away from the extreme just passed; returns the samples since the previous flank.
double nextFlank(ClassicDecoder& decoder, int direction);

// Reads one whole cycle: over the peak, down half the range, through the trough and up
// half the range again.
void skipCycle(ClassicDecoder& decoder);

} // namespace velmorin
