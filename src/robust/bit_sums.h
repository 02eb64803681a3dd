// What the correlator gives for a stretch of signal: its correlations with one cycle of
// 1200 Hz (sine and cosine) and two of 2400 Hz on the bit clock, and its energy.
#pragma once

namespace velmorin::robust {

struct BitSums {
    double s1 = 0, k1 = 0, s2 = 0, k2 = 0, e = 0;
};

// The 1200 Hz tone's in-phase and quadrature parts for a bit that begins offset quarter
// cycles into the clock's cycle.
struct OneCycle {
    double inPhase, quadrature;
};

inline OneCycle oneCycle(const BitSums& s, int offset)
{
    switch (offset & 3) {
    case 0: return {s.s1, s.k1};
    case 1: return {s.k1, -s.s1};
    case 2: return {-s.s1, -s.k1};
    default: return {-s.k1, s.s1};
    }
}

} // namespace velmorin::robust
