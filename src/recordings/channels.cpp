#include "recordings/channels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmorin::recordings {

namespace {

constexpr double windowSeconds = 0.005;  // 12 cycles of 2400 Hz: wide enough for a tape 5 % off speed
constexpr double toneShare = 0.3;        // a window this much tone carries the tape
constexpr double secondShare = 0.25;     // a second channel with this share of the tone ...
constexpr double sameSignal = 0.5;       // ... and this correlation carries it too

const char* channelName(int c, int channels)
{
    if (channels == 2)
        return c == 0 ? "left" : "right";
    return nullptr;
}

std::string describe(int c, int channels)
{
    const char* name = channelName(c, channels);
    return name ? std::string(name) : "channel " + std::to_string(c + 1);
}

// Power at a frequency over a window, scaled so that a pure tone's share of the window's
// energy comes out as 1.
double goertzel(const float* frames, size_t count, int channels, int c, double frequency, double rate, double mean)
{
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s = (frames[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] - mean) + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) * 2 / static_cast<double>(count);
}

} // namespace

ChannelChoice chooseChannels(const float* frames, size_t frameCount, int channels, double rate)
{
    ChannelChoice choice;
    const size_t nc = static_cast<size_t>(channels);
    choice.weights.assign(nc, 0.0f);
    const size_t window = std::max<size_t>(16, static_cast<size_t>(windowSeconds * rate));
    std::vector<double> tone(nc, 0), anyTone(nc, 0), mean(nc), energy(nc), windowTone(nc);
    std::vector<double> cross(nc * nc, 0);
    size_t toneWindows = 0;
    for (size_t start = 0; start + window <= frameCount; start += window) {
        const float* w = frames + start * nc;
        for (size_t c = 0; c < nc; ++c) {
            double sum = 0;
            for (size_t i = 0; i < window; ++i)
                sum += w[i * nc + c];
            mean[c] = sum / static_cast<double>(window);
            double e = 0;
            for (size_t i = 0; i < window; ++i) {
                const double v = w[i * nc + c] - mean[c];
                e += v * v;
            }
            energy[c] = e;
            windowTone[c] = goertzel(w, window, channels, static_cast<int>(c), 1200, rate, mean[c]) +
                            goertzel(w, window, channels, static_cast<int>(c), 2400, rate, mean[c]);
            anyTone[c] += windowTone[c];
        }
        bool carries = false;
        for (size_t c = 0; c < nc; ++c)
            carries = carries || (energy[c] > 0 && windowTone[c] >= toneShare * energy[c]);
        if (!carries)
            continue;
        ++toneWindows;
        for (size_t c = 0; c < nc; ++c)
            tone[c] += windowTone[c];
        for (size_t i = 0; i < window; ++i)
            for (size_t a = 0; a < nc; ++a)
                for (size_t b = a; b < nc; ++b)
                    cross[a * nc + b] += (w[i * nc + a] - mean[a]) * (w[i * nc + b] - mean[b]);
    }
    const std::vector<double>& measure = toneWindows > 0 ? tone : anyTone;
    const size_t best = static_cast<size_t>(std::max_element(measure.begin(), measure.end()) - measure.begin());
    if (measure[best] <= 0) {
        choice.weights[0] = 1;
        choice.note = "no tape tone in the first " + std::to_string(static_cast<int>(frameCount / rate)) +
                      " s: took the " + describe(0, channels) + " channel";
        return choice;
    }
    size_t second = nc;
    double secondTone = 0;
    for (size_t c = 0; c < nc; ++c)
        if (c != best && measure[c] > secondTone) {
            second = c;
            secondTone = measure[c];
        }
    double correlation = 0;
    if (second < nc && toneWindows > 0) {
        const size_t a = std::min(best, second), b = std::max(best, second);
        const double denominator = std::sqrt(cross[a * nc + a] * cross[b * nc + b]);
        correlation = denominator > 0 ? cross[a * nc + b] / denominator : 0;
    }
    if (second < nc && secondTone >= secondShare * measure[best] && std::fabs(correlation) >= sameSignal) {
        choice.weights[best] = 0.5f;
        choice.weights[second] = correlation < 0 ? -0.5f : 0.5f;
        choice.note = "the tape is on both the " + describe(static_cast<int>(best), channels) + " and the " +
                      describe(static_cast<int>(second), channels) + " channel" +
                      (correlation < 0 ? ", one inverted: took both, the inverted one turned over"
                                       : ": took both together");
        return choice;
    }
    choice.weights[best] = 1;
    choice.note = "the tape is on the " + describe(static_cast<int>(best), channels) + " channel: took it";
    return choice;
}

} // namespace velmorin::recordings
