#include "recordings/recordings.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmorin::recordings {

namespace {

constexpr double highPassHz = 300;      // well under the 1200 Hz tone, well over 50/60 Hz hum
constexpr double releaseSeconds = 0.05; // a few dozen bits: a dropout recovers within a block
constexpr double holdSeconds = 5;       // the loudest of the last seconds bounds the gain
constexpr double holdShare = 0.1;       // silence is lifted to at most 1/10 of the tone
constexpr double quietest = 0.0005;     // -66 dBFS: no more gain than such a signal needs

class ConditionedSource : public SignalSource {
public:
    explicit ConditionedSource(std::unique_ptr<SignalSource> inner) : inner(std::move(inner)), filter(this->inner->rate()) {}
    double rate() const override { return inner->rate(); }
    size_t read(float* out, size_t max) override
    {
        const size_t n = inner->read(out, max);
        filter.process(out, n);
        return n;
    }
    std::string failure() const override { return inner->failure(); }

private:
    std::unique_ptr<SignalSource> inner;
    Conditioner filter;
};

} // namespace

Conditioner::Conditioner(double rate)
{
    // Butterworth high-pass by the bilinear transform.
    const double k = std::tan(std::numbers::pi * highPassHz / rate);
    const double norm = 1 / (1 + std::numbers::sqrt2 * k + k * k);
    b0 = norm;
    b1 = -2 * norm;
    b2 = norm;
    a1 = 2 * (k * k - 1) * norm;
    a2 = (1 - std::numbers::sqrt2 * k + k * k) * norm;
    envelopeDecay = std::exp(-1 / (releaseSeconds * rate));
    holdDecay = std::exp(-1 / (holdSeconds * rate));
}

void Conditioner::process(float* samples, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const double x = std::isfinite(samples[i]) ? samples[i] : 0.0;
        if (!primed) {
            // As if the first level had stood forever: no step at the start.
            x1 = x2 = x;
            primed = true;
        }
        double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        if (std::fabs(y) < 1e-30)
            y = 0;  // no denormals in long silence
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        envelope = std::max(std::fabs(y), envelope * envelopeDecay);
        hold = std::max(envelope, hold * holdDecay);
        const double level = std::max({envelope, hold * holdShare, quietest});
        samples[i] = static_cast<float>(y * (target / level));
    }
}

std::unique_ptr<SignalSource> conditioned(std::unique_ptr<SignalSource> source)
{
    if (!source)
        return source;
    return std::make_unique<ConditionedSource>(std::move(source));
}

} // namespace velmorin::recordings
