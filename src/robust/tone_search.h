// The tone search: with no tone yet, one-cycle windows are mixed with 2400 Hz; a tone that
// keeps its phase from window to window and fills its windows' energy is a lead tone, and
// its phase advance per window gives the tape's true speed.
#pragma once

#include "robust/bit_sums.h"
#include "robust/tuning.h"

#include <array>
#include <optional>

namespace velmorin::robust {

// The last detectWindows one-cycle windows' 2400 Hz part and energy, and the tone's phase
// advance over them.
class ToneWindows {
public:
    struct Advance {
        double real = 0, imaginary = 0;  // the windows' sum of each times the one before's conjugate
        double power = 0;                // the sum of their squared magnitudes
        double energy = 0;               // the sum of their energies
    };

    void clear() { count = 0; }
    // Adds a window; returns how many have been added since the last clear.
    int push(const BitSums& cycle);
    Advance advance() const;
    // The newest window's 2400 Hz part.
    double lastReal() const { return at(count - 1)[0]; }
    double lastImaginary() const { return at(count - 1)[1]; }

private:
    const std::array<double, 3>& at(int k) const { return windows[static_cast<size_t>(k % Tuning::detectWindows)]; }
    std::array<std::array<double, 3>, Tuning::detectWindows> windows{};  // real, imaginary, energy
    int count = 0;
};

// A lead tone found: its speed relative to nominal, how far (in 1200 Hz cycles) the clock is
// ahead of the tone's phase, the correlation of a whole 1200 Hz cycle of it, and its share
// of the energy above noise.
struct ToneFound {
    double speed;
    double tau;
    double amplitude;
    double share;
};

class ToneSearch {
public:
    explicit ToneSearch(const Tuning& tuning) : tuning(tuning) {}
    void restart();
    // The sums over the one cycle that ended, with samplesPerCycle at the clock's speed:
    // the lead tone once one has held.
    std::optional<ToneFound> cycle(const BitSums& cycle, double samplesPerCycle);

private:
    const Tuning& tuning;
    ToneWindows windows;
    int held = 0;
};

} // namespace velmorin::robust
