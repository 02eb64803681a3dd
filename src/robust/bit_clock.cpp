#include "robust/bit_clock.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmorin::robust {

namespace {

// Exactly a where 0 < value, else b, without a branch: the choice follows the bit just read
// (and below, the sign of noise), which no branch predictor can guess.
inline double positiveSelect(double value, double a, double b)
{
#if defined(__SSE2__)
    const __m128d m = _mm_cmplt_sd(_mm_setzero_pd(), _mm_set_sd(value));
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(m, _mm_set_sd(a)), _mm_andnot_pd(m, _mm_set_sd(b))));
#else
    return 0 < value ? a : b;
#endif
}

// -r where y < 0, else r.
inline double negatedBelow(double y, double r)
{
#if defined(__SSE2__)
    const __m128d m = _mm_cmplt_sd(_mm_set_sd(y), _mm_setzero_pd());
    return _mm_cvtsd_f64(_mm_xor_pd(_mm_set_sd(r), _mm_and_pd(m, _mm_set_sd(-0.0))));
#else
    return y < 0 ? -r : r;
#endif
}

// atan2 to about 1e-5 radians, for the clock's phase errors, which are taken every bit.
inline double phaseOf(double y, double x)
{
    const double ax = std::fabs(x), ay = std::fabs(y);
    const double high = std::max(ax, ay);
    if (!(high > 0))
        return 0;
    const double a = std::min(ax, ay) / high;
    const double q = a * a;
    double r = ((-0.0464964749 * q + 0.15931422) * q - 0.327622764) * q * a + a;
    if (ay > ax)
        r = pi / 2 - r;
    if (x < 0)
        r = pi - r;
    return negatedBelow(y, r);
}

} // namespace

BitClock::BitClock(double nominal, const Tuning& tuning)
    : tuning(tuning), nominal(nominal), inc(1.0 / nominal), slowest((1 - tuning.maxSpeedError) / nominal),
      fastest((1 + tuning.maxSpeedError) / nominal), phaseGain(tuning.loopPhase()), frequencyGain(tuning.loopFrequency())
{
}

void BitClock::restart()
{
    inc = 1.0 / nominal;
}

void BitClock::lockTo(const ToneFound& found)
{
    inc = found.speed / nominal;
    theta -= found.tau;
    ampRef = found.amplitude;
    correctionNow = correctionHeld = 0;
    steered = false;
    lockAverage = found.share;
}

void BitClock::clampSpeed()
{
    inc = std::clamp(inc, slowest, fastest);
}

// The second-order loop: error is where the tone says the bit began, in cycles after the
// clock's idea of it.
void BitClock::steer(double error, double cyclesPerBit, double share)
{
    error = std::clamp(error, -tuning.maxPhaseError, tuning.maxPhaseError);
    const double correction = std::clamp(share * phaseGain * error, -tuning.maxCorrection, tuning.maxCorrection);
    theta -= correction;
    correctionNow += correction;
    steered = true;
    const double samplesPerBit = cyclesPerBit / inc;
    inc -= share * frequencyGain * error / samplesPerBit;
    clampSpeed();
}

// The decided tone's quadrature part tells where the bit really began.
void BitClock::steerDecided(const BitSums& s, int offset, double cycles, double value)
{
    // A '1' by its two cycles of 2400 Hz, a '0' by its cycle of 1200 Hz (none for a value
    // that is no number).
    const OneCycle one = oneCycle(s, offset);
    const double inPhase = positiveSelect(value, s.s2, one.inPhase);
    if (inPhase > 0 && value == value)
        steer(phaseOf(positiveSelect(value, -s.k2, -one.quadrature), inPhase) / positiveSelect(value, 4 * pi, 2 * pi), cycles);
}

bool BitClock::followLead(const BitSums& s, bool syncInSight)
{
    // Every one-cycle window, at each of the four offsets, that holds clean 2400 Hz (the
    // lead, or a '1' at its true place) steers the clock; windows across a '0' do not, so
    // the clock keeps up through the sync byte and whatever follows it.
    const double tone2 = s.s2 * s.s2 + s.k2 * s.k2;
    const double tone1 = s.s1 * s.s1 + s.k1 * s.k1;
    const bool clean = tone2 > tuning.cleanDominance * tone1 && s.s2 > tuning.cleanInPhase * ampRef;
    if (!syncInSight && clean) {
        steer(phaseOf(-s.k2, s.s2) / (4 * pi), 1, tuning.leadSteerShare);
        ampRef += tuning.amplitudeAverage * (s.s2 - ampRef);
    } else if (!syncInSight && tone1 > tuning.cleanDominance * tone2 && tone1 > tuning.clean1200Power * ampRef * ampRef) {
        // A clean cycle of 1200 Hz (a '0', or two of them side by side) begins on a quarter
        // of the clock's cycle whatever the alignment: how far it is from the nearest one is
        // the clock's error. This keeps the clock on the data when its speed differs from
        // the lead tone's.
        const double tau = phaseOf(-s.k1, s.s1) / (2 * pi);
        steer(tau - std::round(4 * tau) / 4, 1, tuning.leadSteerShare);
    }
    return clean;
}

// On the lead the tone's phase advance from window to window, as in the search, tells a
// speed the loop has not caught (a motor still running up, a lock taken at the tone's edge).
void BitClock::leadCycle(const BitSums& s)
{
    holdCorrection(1);
    const int count = assist.push(s);
    if (count < Tuning::detectWindows || count % tuning.assistEvery != 0)
        return;
    const ToneWindows::Advance a = assist.advance();
    if (!(a.power > 1e-30) || std::hypot(a.real, a.imaginary) / a.power < tuning.assistSteadiness)
        return;
    const double error = -std::atan2(a.imaginary, a.real) / (4 * pi);  // speed error, relative
    if (std::fabs(error) > tuning.assistMinError) {
        inc = inc * (1 + error);
        clampSpeed();
    }
}

void BitClock::holdCorrection(double cycles)
{
    if (steered) {
        correctionHeld += tuning.correctionAverage * (correctionNow / cycles - correctionHeld);
    } else {
        theta -= correctionHeld * cycles;
    }
    correctionNow = 0;
    steered = false;
}

// The share of a window's energy in the two tones, above what noise alone puts there,
// averaged over about 16 bits: when it falls, the tone is gone.
bool BitClock::holdLock(const BitSums& s, double samples)
{
    return toneShare(s.e > 1e-30 ? excessShare(s, samples) : 0);
}

double BitClock::excessShare(const BitSums& s, double samples) const
{
    const double noiseShare = std::min(tuning.maxNoiseShare, 4.0 / samples);
    const double share = s.e > 1e-30 ? (s.s1 * s.s1 + s.k1 * s.k1 + s.s2 * s.s2 + s.k2 * s.k2) / (samples / 2 * s.e) : 0;
    return (share - noiseShare) / (1 - noiseShare);
}

bool BitClock::toneShare(double excess)
{
    lockAverage += tuning.holdAverage * (excess - lockAverage);
    return lockAverage >= tuning.holdShare;
}

void BitClock::startBlock()
{
    coherence = 1;
    quickShare = 1;
    shareRef = lockAverage;
    levelOne = 1;
    levelZero = -1;
}

BitClock::Read BitClock::readBit(const BitSums& s, int offset, double cycles, double samples)
{
    const OneCycle one = oneCycle(s, offset);
    const double ref = std::max(ampRef, 1e-30) * cycles;
    // A head that passes one tone weaker than the other (a low-pass takes more of 2400 Hz
    // than of 1200 Hz) moves the point halfway between a '1' and a '0' off zero: it is found
    // from the bits read so far.
    double two = s.s2;
    if (cycles > 1) {
        // A 300-baud '1' a little out of phase reads whole (see slowOneWhole).
        const double whole = std::hypot(s.s2, s.k2);
        if (whole >= tuning.slowOneWhole * ref)
            two = whole;
    }
    const double plain = std::clamp((two - one.inPhase) / ref, -tuning.maxSoft, tuning.maxSoft);
    const double value = plain - std::clamp(0.5 * (levelOne + levelZero), -tuning.maxLevelOffset, tuning.maxLevelOffset);
    // Where the tone has gone (a dropout, a burst of noise) its phase says nothing: the clock
    // runs on as it was.
    const double bitShare = excessShare(s, samples);
    quickShare += tuning.quickShareAverage * (bitShare - quickShare);
    const bool toneWeak = quickShare < tuning.holdShare;
    // A bit with far less of the tone than the block's bits have is no guide.
    if (bitShare > tuning.steerShare * shareRef) {
        steerDecided(s, offset, cycles, value);
        shareRef += tuning.holdAverage * (bitShare - shareRef);
        const double level = positiveSelect(value, levelOne, levelZero);
        const double moved = level + tuning.levelAverage * (plain - level);
        levelOne = positiveSelect(value, moved, levelOne);
        levelZero = positiveSelect(value, levelZero, moved);
    }
    holdCorrection(cycles);
    // The lock test takes the same share, or none where there is no energy at all.
    bool held = toneShare(s.e > 1e-30 ? bitShare : 0);
    // A clock that slipped by a quarter cycle still sees the tones, but out of phase: every
    // bit then reads as a confident 0, and a header of zeros passes its CRC. So the decided
    // tone must be in phase too.
    const double inPhase = positiveSelect(value, s.s2, one.inPhase);
    const double magnitude = std::hypot(inPhase, positiveSelect(value, s.k2, one.quadrature));
    coherence += tuning.holdAverage * ((magnitude > 1e-30 ? inPhase / magnitude : 0) - coherence);
    if (coherence < tuning.minCoherence)
        held = false;
    return {value, held, toneWeak};
}

} // namespace velmorin::robust
