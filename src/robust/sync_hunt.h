// The sync hunt: on the lead the clock is known only to a quarter of a 1200 Hz cycle and the
// polarity not at all, so the four candidate alignments (sixteen at 300 baud) are read side
// by side, each bit a soft value, until one of them shows the sync byte's frame after the
// lead's ones. The alignment that reads the frame best, among those that read the same
// stretch of tape, is the block's.
#pragma once

#include "robust/bit_clock.h"
#include "robust/correlator.h"
#include "robust/tuning.h"

#include <array>
#include <cstdint>

namespace velmorin::robust {

class SyncHunt {
public:
    struct Bit {
        float soft;
        double start;  // fractional sample where it began
    };
    struct Candidate {
        uint64_t reg = 0;   // the bits read, newest lowest
        int64_t count = 0;  // bits read since the lead began
        std::array<Bit, Tuning::bitRing> bits{};
        const Bit& bit(int64_t k) const { return bits[static_cast<size_t>(k) & (Tuning::bitRing - 1)]; }
    };
    // The block's alignment: family 0 is 1200 baud (offset in bins of 4), 1 is 300 baud (of
    // 16); its sync frame's stop bit is bit bitCount - 1 of its candidate.
    struct Sync {
        int family = 0;
        int offset = 0;
        int64_t bitCount = 0;
    };

    SyncHunt(const Tuning& tuning, bool want1200, bool want300);

    // A lead begins: every candidate starts afresh.
    void restart();
    // A sync frame is in sight, waiting for a better one or for its neighbours.
    bool syncInSight() const { return pending.active; }

    // Bin b is complete: each alignment whose bit ends with it reads that bit; the alignment
    // of a frame in sight steers the clock. Returns true when the wait for a better frame is
    // over: sync() then gives the block's alignment.
    bool bin(int64_t b, const Correlator& correlator, BitClock& clock);
    // The input ended with a frame in sight, or the wait is over: the alignment that reads
    // the frame best.
    Sync sync(double cyclesPerSample);
    const Candidate& candidate(int family, int offset) const
    {
        return family == 0 ? fast[static_cast<size_t>(offset)] : slow[static_cast<size_t>(offset)];
    }

private:
    struct Match {
        bool active = false;
        int family = 0;
        int offset = 0;
        bool exact = false;
        double metric = 0;
        int64_t bin = 0;
        int64_t deadline = 0;
        int64_t bitCount = 0;  // the candidate's bit count when the frame ended
    };
    void candidateBit(int family, int offset, int64_t b, const Correlator& correlator, BitClock& clock);
    int64_t wait(bool exact, int binsPerBit) const;

    const Tuning& tuning;
    bool want1200, want300;
    std::array<Candidate, 4> fast{};
    std::array<Candidate, 16> slow{};
    Match pending;
};

} // namespace velmorin::robust
