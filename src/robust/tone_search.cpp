#include "robust/tone_search.h"

#include <algorithm>
#include <cmath>

namespace velmorin::robust {

int ToneWindows::push(const BitSums& s)
{
    windows[static_cast<size_t>(count % Tuning::detectWindows)] = {s.s2, -s.k2, s.e};
    return ++count;
}

ToneWindows::Advance ToneWindows::advance() const
{
    Advance a;
    constexpr int n = Tuning::detectWindows;
    for (int k = 0; k < n; ++k) {
        const auto& z = at(count - n + k);
        a.power += z[0] * z[0] + z[1] * z[1];
        a.energy += z[2];
        if (k > 0) {
            const auto& p = at(count - n + k - 1);
            a.real += z[0] * p[0] + z[1] * p[1];
            a.imaginary += z[1] * p[0] - z[0] * p[1];
        }
    }
    return a;
}

void ToneSearch::restart()
{
    windows.clear();
    held = 0;
}

std::optional<ToneFound> ToneSearch::cycle(const BitSums& s, double samples)
{
    if (windows.push(s) < Tuning::detectWindows)
        return std::nullopt;
    const ToneWindows::Advance a = windows.advance();
    if (!(a.energy > 1e-30) || !(a.power > 1e-30))
        return std::nullopt;
    // Noise alone puts 2 / samples of a window's energy into the tone.
    const double noiseShare = 2.0 / samples;
    const double share = a.power / (samples / 2 * a.energy);
    const double excess = (share - noiseShare) / (1 - noiseShare);
    const double steady = std::hypot(a.real, a.imaginary) / a.power;
    if (excess < tuning.detectShare || steady < tuning.detectSteadiness) {
        held = 0;
        return std::nullopt;
    }
    // The tone must hold for a while, so that the windows measured lie wholly inside it
    // and not across its start.
    if (++held < tuning.detectHold)
        return std::nullopt;
    held = 0;
    // The phase advance per window gives the speed; the last window's phase the clock.
    const double advance = std::atan2(a.imaginary, a.real);
    const double speed = std::clamp(1 - advance / (4 * pi), 1 - tuning.maxSpeedError, 1 + tuning.maxSpeedError);
    const double tau = std::atan2(windows.lastImaginary(), windows.lastReal()) / (4 * pi) + (1 - speed) * 0.5;
    return ToneFound{speed, tau, std::sqrt(a.power / Tuning::detectWindows), excess};
}

} // namespace velmorin::robust
