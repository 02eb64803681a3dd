// The bit clock: the robust decoder's phase in cycles of 1200 Hz (a 1200-baud bit is one
// cycle, a 300-baud bit four) and its speed, a second-order loop steered by the tones' own
// phase; the tone's amplitude and the lock, which say whether there is still a tone to
// follow; and the soft value of each bit of a block, read on the clock.
#pragma once

#include "robust/bit_sums.h"
#include "robust/tone_search.h"
#include "robust/tuning.h"

namespace velmorin::robust {

class BitClock {
public:
    // nominal: samples per 1200 Hz cycle at the nominal speed.
    BitClock(double nominal, const Tuning& tuning);

    // The phase, in cycles, and its step per sample.
    double phase() const { return theta; }
    double step() const { return inc; }
    void advance(double samples) { theta += samples * inc; }
    double amplitude() const { return ampRef; }
    double lockShare() const { return lockAverage; }

    // No tone: the nominal speed.
    void restart();
    // A lead tone found: its speed, the phase it is at (tau cycles behind the clock), the
    // correlation of a whole 1200 Hz cycle with it, and its share of the energy.
    void lockTo(const ToneFound& found);
    // On a lead tone (again): the phase-advance check of the speed starts afresh.
    void startLead() { assist.clear(); }

    // One quarter-cycle window of the lead: clean 2400 Hz steers the clock and follows the
    // tone's amplitude, a clean 1200 Hz cycle steers it too. Nothing steers while a sync
    // frame is in sight (its own alignment does then). Returns whether it held clean 2400 Hz.
    bool followLead(const BitSums& window, bool syncInSight);
    // The end of each cycle on the lead with no sync frame in sight: the held phase
    // corrections, and the check of the speed by the tone's phase advance.
    void leadCycle(const BitSums& cycle);

    // The loop steered by a bit read at the given alignment whose soft value is value.
    void steerDecided(const BitSums& s, int offset, double cycles, double value);
    // After each bit (cycles long): where nothing steered, the loop's average correction.
    void holdCorrection(double cycles);
    // The lock test over a window of this many samples, averaged: false when the tone is gone.
    bool holdLock(const BitSums& s, double samples);

    // A block begins: its levels and lock averages start afresh.
    void startBlock();
    struct Read {
        double value;   // the soft value, the point between a '1' and a '0' taken off
        bool held;      // the lock holds and the tones read in phase
        bool toneWeak;  // the tone is weak over the last few bits
    };
    // A bit of the block at alignment offset, cycles long, over samples samples.
    Read readBit(const BitSums& s, int offset, double cycles, double samples);

private:
    // The correlator runs the phase on through the bins between two that steer it.
    friend class Correlator;
    void steer(double error, double cyclesPerBit, double share = 1);
    // The share of a window's energy in the two tones, above what noise alone puts there;
    // and that share into the lock's average (0 where the window has no energy), which
    // says whether the lock holds.
    double excessShare(const BitSums& s, double samples) const;
    bool toneShare(double excess);
    void clampSpeed();

    const Tuning& tuning;
    double nominal;
    double theta = 0;       // clock phase in 1200 Hz cycles
    double inc;             // cycles per sample
    // Worked out once: the speeds the clock is held within, and the loop's gains.
    const double slowest, fastest;
    const double phaseGain, frequencyGain;
    double ampRef = 0;      // in-phase correlation of a whole 1200 Hz cycle of the tone
    double lockAverage = 0;
    // While the speed changes the loop lags, and its phase corrections carry part of the
    // speed: where nothing steers (across a '0' on the lead) they go on at their average.
    double correctionNow = 0;
    double correctionHeld = 0;
    bool steered = false;
    ToneWindows assist;     // the lead's windows, for the check of the speed

    // The block being read
    double coherence = 1;   // in-phase share of the decided tone, averaged: low when the clock slipped
    double quickShare = 1;  // the tone's share of the energy over the last few bits
    double shareRef = 0;    // and over the bits that steer the clock
    double levelOne = 1, levelZero = -1;  // a '1' and a '0' as they read, on average
};

} // namespace velmorin::robust
