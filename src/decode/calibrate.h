// Lead-tone calibration: the tape's own timing, measured from a steady '1' tone.
#pragma once

#include "decode/decoder.h"

namespace velmorin {

// Reads flank distances until 500 in a row lie within 30 % of the running mean of the
// last 500, then sets decoder.bitTiming and reports it on decoder.debugLog. Only the end of
// input stops it.
void calibrate(ClassicDecoder& decoder);

} // namespace velmorin
