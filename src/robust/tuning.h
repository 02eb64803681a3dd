// The robust decoder's numbers in one place: for each, what it does, why it is what it is, and
// the bench run that chose or holds it (bench/velmorin-robust-sweep, the goals table of
// conditions against SNR, "the sweep" below; bench/velmorin-takes-sweep with --dropouts for
// the dropout settings). Sizes of rings and windows are compile-time; the rest may be set per
// decoder, which is how a sweep tries another value without a rebuild.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmorin::robust {

constexpr double pi = 3.14159265358979323846;

// A second-order loop, stepped once a bit: the phase and frequency gains that give it a
// damping ratio and a natural frequency in radians a step (phase 2ζωn, frequency ωn²).
constexpr double loopPhaseGain(double damping, double naturalFrequency)
{
    return 2 * damping * naturalFrequency;
}

constexpr double loopFrequencyGain(double naturalFrequency)
{
    return naturalFrequency * naturalFrequency;
}

struct Tuning {
    // ---- The lead-tone search (tone search) ----
    // One-cycle windows mixed with 2400 Hz over which a tone must keep its phase: 32 cycles of
    // lead are about 27 ms, short beside any lead tone, long enough that noise at 0 dB rarely
    // looks steady.
    static constexpr int detectWindows = 32;
    // The share of the windows' energy the tone must hold, above what noise alone gives: low
    // enough for a lead tone at -4 dB, high enough that no noise, chord or sweep passes (the
    // sweep's lowest SNRs and the no-tape tests).
    double detectShare = 0.15;
    // How steadily its phase advances from window to window (1 is a pure tone).
    double detectSteadiness = 0.5;
    // Windows the tone must hold before it is measured, so that all 32 lie inside it.
    int detectHold = 8;
    // Speeds the clock may take, relative to nominal: the sweep's speed 0.90 and 1.10 rows
    // with room to spare.
    double maxSpeedError = 0.15;

    // ---- The bit clock ----
    // Damping and natural frequency of the clock loop per bit (0.22 radians is about 42 Hz at
    // 1200 baud): fast enough for the sweep's 3 % flutter at 5 Hz down to 0 dB, slow enough to
    // average noise. Damping 1/sqrt(2), the least that does not ring (phase gain 0.311): 0.7
    // (0.308) reads the sweep alike but one block fewer on a real transcription.
    double loopDamping = 0.70710678118654752;
    double loopNatural = 0.22;
    double loopPhase() const { return loopPhaseGain(loopDamping, loopNatural); }
    double loopFrequency() const { return loopFrequencyGain(loopNatural); }
    // A phase error, in 1200 Hz cycles, is taken to at most this; one bit's correction to at
    // most maxCorrection: a burst of noise cannot throw the clock off by more than a
    // twentieth of a cycle.
    double maxPhaseError = 0.2;
    double maxCorrection = 0.05;
    // On the lead every window steers at this share of the loop's gain: four windows a cycle,
    // so a cycle steers as one bit does.
    double leadSteerShare = 0.25;
    // The average of the loop's phase corrections that carries over stretches where nothing
    // steers (a '0' on the lead), per bit.
    double correctionAverage = 0.2;
    // A window on the lead is clean 2400 Hz when that tone has this many times the power of
    // 1200 Hz and its in-phase part this share of the tone's amplitude; a clean 1200 Hz
    // window the same dominance and this share of the tone's power.
    double cleanDominance = 4;
    double cleanInPhase = 0.7;
    double clean1200Power = 0.5;
    // How fast the tone's amplitude is followed on the lead, per window (about 80 windows).
    double amplitudeAverage = 0.0125;
    // The lead's phase advance checks the loop's speed every 16 windows once 32 are in: only
    // a steady reading that shows a speed error above 0.4 % corrects it (a motor running up).
    int assistEvery = 16;
    double assistSteadiness = 0.7;
    double assistMinError = 0.004;

    // ---- Lock ----
    // Lock is lost when the tones' share of the energy, above noise, averaged over about 16
    // bits, falls below holdShare: the sweep's -4 dB column keeps lock, silence loses it in
    // about 16 bits.
    double holdShare = 0.12;
    double holdAverage = 1.0 / 16;
    // The most of a window's energy noise alone can be taken to put in the tones.
    double maxNoiseShare = 0.9;
    // A clock that slipped by a quarter cycle reads the tones out of phase (every bit a
    // confident '0', and a header of zeros passes its CRC): the decided tone's in-phase share,
    // averaged like the lock, must stay above this. The tones read in phase give about 0.9 at
    // 0 dB, a slipped clock about 0.
    double minCoherence = 0.5;
    // The tones' share over the last few bits, for the hold: a quicker average than the lock.
    double quickShareAverage = 0.25;
    // A bit with less than this share of the tone the block's bits have does not steer.
    double steerShare = 0.4;
    // How fast the levels of a '1' and a '0' are followed (about 64 bits); the point between
    // them moves off zero by at most maxLevelOffset (the sweep's low-pass 3 kHz row).
    double levelAverage = 1.0 / 64;
    double maxLevelOffset = 0.5;
    // A 300-baud '1' is eight cycles of 2400 Hz, whose phase the clock, steered once a bit,
    // follows less closely than a 1200-baud bit's: on a wowing tape they come up to a sixth of
    // a 1200 Hz cycle out (ultron's CSW), where the in-phase part reads half the tone or less.
    // Where the 2400 Hz in the bit holds at least this share of a whole '1', in phase or not,
    // the bit reads it whole; noise alone in a '0' seldom comes near it (the sweep's 300-baud
    // row reads the same from -7 to +6 dB; 0.5 reads a few more bits wrong at -6 dB).
    double slowOneWhole = 0.7;
    // Soft values are clamped here, in units of the tone's amplitude: nothing real reads
    // eight times the tone, and one wild bit cannot dominate a sum of takes.
    double maxSoft = 8;

    // ---- The sync hunt ----
    // Bits of each candidate alignment kept, for the replay after a late sync.
    static constexpr int bitRing = 64;
    // The lead bits that must come before the sync frame, and the errors allowed in them and
    // in the frame (one each).
    static constexpr int leadBitsBeforeSync = 16;
    int frameErrors = 1;
    int leadErrors = 1;
    // The mean soft value along the sync frame, signed as expected: 0.4 of the tone at 1200
    // baud; at 300 baud, when 1200 baud is possible too, 0.7 (a 300-baud bit holds four times
    // the energy, so a doubtful one is more likely a 1200-baud signal misread).
    double syncMetric = 0.4;
    double slowSyncMetric = 0.7;
    // An inexact frame may be the 0xAA before the sync byte: wait this many bits for an exact
    // one; an exact frame waits two bits for a neighbouring alignment that reads it better.
    int inexactWait = 24;
    int exactWait = 2;
    // Frames of other alignments within this share of a bit of the matched one read the same
    // stretch of tape.
    double sameFrame = 0.55;
    // A lead that gives fewer than remeasureClean clean windows of the last 64, after at
    // least remeasureAfter on it, was measured wrong: it is measured afresh.
    int remeasureAfter = 64;
    int remeasureClean = 16;

    // ---- The framer ----
    // A header that cannot be read gives a block read as far as the largest block goes.
    size_t maxBadHeaderLength = 256;
    // The sync byte and five more, or it is no block: the stretches of tape that loaders of
    // their own write in other codes throw up many shorter ones.
    size_t minBlockBytes = 6;
    // A soft value under half the tone marks a candidate for the CRC-aided repair (header
    // and block); of them the repairCandidates weakest are tried (takes sweep --decoder-list:
    // 24 gives one take 3 % more files than 12 from -1.5 to -5.5 dB; the merge's list gains
    // nothing beyond 24 either).
    float weakBit = 0.5f;
    int repairCandidates = 24;
    // A block whose length is known rides out a dropout or a burst of noise on the clock it
    // had, its bits there at holdSoftScale of their value, and ends only when the tone stays
    // away maxHoldBits (twelve bytes; takes sweep --dropouts).
    int64_t maxHoldBits = 120;
    float holdSoftScale = 0.25f;
    // The bytes at the end of a block cut in a hold whose bits read this weak on average were
    // read in the trouble already, and are dropped.
    float weakByteSoft = 0.3f;
};

} // namespace velmorin::robust
