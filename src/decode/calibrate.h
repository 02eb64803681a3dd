// Lead-tone calibration: the tape's own timing, measured from a steady '1' tone.
#pragma once

namespace velmorin {

// All in samples. A flank distance is half a cycle of the '1' tone, a quarter of a bit.
struct BitTiming {
    float meanFlankDistance = 0;
    float bitLength = 0;
    float zeroMin = 0;
    float zeroMax = 0;
    float oneMin = 0;
    float oneMax = 0;
};

extern BitTiming bitTiming;

// Reads flank distances until 500 in a row lie within 30 % of the running mean of the
// last 500, then sets bitTiming and reports it on debugLog. Only the end of input stops it.
void calibrate();

} // namespace velmorin
