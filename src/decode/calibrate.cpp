/*
 * Fills a window with 500 unchecked flank distances, then slides it one distance at a time until
 * enough in a row stay near the mean. The search direction keeps alternating across both loops, as
 * each nextFlank starts from the level the last one left. Input that ends early throws out of
 * nextFlank, leaving bitTiming untouched.
 */
#include "decode/calibrate.h"

#include "decode/signal.h"
#include "report/report.h"

namespace velmorin {

namespace {
constexpr int32_t windowSize = 500;
}

void calibrate(ClassicDecoder& decoder)
{
    // The mean is a running single-precision mean, formed by multiplying by the
    // single-precision 0.002; the acceptance and window factors are double.
    constexpr float factor = 0.002f;
    float m = 0;
    Ring<float> window(windowSize);
    int direction = 1;

    for (int32_t i = 0; i < windowSize; ++i) {
        const double d = nextFlank(decoder, direction);
        window.push(static_cast<float>(d));
        m = static_cast<float>(m + d);
        direction = -direction;
    }
    m = m * factor;

    for (int32_t run = 0; run < windowSize;) {
        // The oldest distance must leave the mean before the push below overwrites it.
        m = m - window.at(-(windowSize - 1)) * factor;
        const double d = nextFlank(decoder, direction);
        window.push(static_cast<float>(d));
        direction = -direction;
        m = static_cast<float>(m + d * factor);
        // m already includes d; at m = 10, d must lie between 7 and 13, and one miss restarts the
        // count.
        if (0.7 * m < d && d < 1.3 * m)
            ++run;
        else
            run = 0;
    }

    // A mean of 10 gives a bit length of 40, with '0' from about 13 to 30 and '1' from about 3 to
    // 13.
    decoder.bitTiming.meanFlankDistance = m;
    decoder.bitTiming.bitLength = m * 4;
    decoder.bitTiming.zeroMin = static_cast<float>(m * 1.3);
    decoder.bitTiming.zeroMax = static_cast<float>(m * 3.0);
    decoder.bitTiming.oneMin = static_cast<float>(m * 0.3);
    decoder.bitTiming.oneMax = static_cast<float>(m * 1.3);

    decoder.debugLog << "average flank distance " << m << " achieved at " << decoder.sampleCount << '\n' << std::flush;
    decoder.debugLog << "average bit length " << decoder.bitTiming.bitLength << '\n' << std::flush;
    decoder.debugLog << "'0': " << decoder.bitTiming.zeroMin << " - " << decoder.bitTiming.zeroMax << '\n' << std::flush;
    decoder.debugLog << "'1': " << decoder.bitTiming.oneMin << " - " << decoder.bitTiming.oneMax << '\n' << std::flush;
}

} // namespace velmorin
