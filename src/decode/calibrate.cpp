#include "decode/calibrate.h"

#include "decode/signal.h"
#include "report/report.h"

namespace velmorin {

BitTiming bitTiming;

namespace {
constexpr int32_t windowSize = 500;
}

void calibrate()
{
    // The mean is a running single-precision mean, formed by multiplying by the
    // single-precision 0.002; the acceptance and window factors are double.
    constexpr float factor = 0.002f;
    float m = 0;
    Ring<float> window(windowSize);
    int direction = 1;

    for (int32_t i = 0; i < windowSize; ++i) {
        const double d = nextFlank(direction);
        window.push(static_cast<float>(d));
        m = static_cast<float>(m + d);
        direction = -direction;
    }
    m = m * factor;

    for (int32_t run = 0; run < windowSize;) {
        m = m - window.at(-(windowSize - 1)) * factor;
        const double d = nextFlank(direction);
        window.push(static_cast<float>(d));
        direction = -direction;
        m = static_cast<float>(m + d * factor);
        if (0.7 * m < d && d < 1.3 * m)
            ++run;
        else
            run = 0;
    }

    bitTiming.meanFlankDistance = m;
    bitTiming.bitLength = m * 4;
    bitTiming.zeroMin = static_cast<float>(m * 1.3);
    bitTiming.zeroMax = static_cast<float>(m * 3.0);
    bitTiming.oneMin = static_cast<float>(m * 0.3);
    bitTiming.oneMax = static_cast<float>(m * 1.3);

    debugLog << "average flank distance " << m << " achieved at " << sampleCount << '\n' << std::flush;
    debugLog << "average bit length " << bitTiming.bitLength << '\n' << std::flush;
    debugLog << "'0': " << bitTiming.zeroMin << " - " << bitTiming.zeroMax << '\n' << std::flush;
    debugLog << "'1': " << bitTiming.oneMin << " - " << bitTiming.oneMax << '\n' << std::flush;
}

} // namespace velmorin
