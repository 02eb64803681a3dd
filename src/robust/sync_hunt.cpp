#include "robust/sync_hunt.h"

#include "robust/bits_set.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace velmorin::robust {

namespace {

// The sync byte's frame in time order, newest bit lowest: start 0, 0x2A least significant
// bit first, stop 1.
constexpr uint32_t syncFrame = 0xA9;
// The frame of 0xAA, which some tapes write before the sync byte: it differs from the sync
// byte's frame only in its last data bit.
constexpr uint32_t fixByteFrame = 0xAB;
constexpr int frameBits = 10;

// Whether the frame ending before end in a candidate comes straight after a frame of 0xAA,
// or after one and a stretch of tone: the ones before it run back into that frame's last
// data bit and stop bit, and the ten bits there read as its frame.
bool followsFixByte(const SyncHunt::Candidate& c, int64_t end)
{
    const int64_t start = end - frameBits;
    const int64_t oldest = std::max<int64_t>(0, c.count - Tuning::bitRing);
    int64_t k = start - 1;
    while (k >= oldest && c.bit(k).soft > 0)
        --k;
    // k is the frame's data bit before its last two ones; the frame begins seven bits before.
    const int64_t frameStart = k - 7;
    if (frameStart < oldest || start - k < 3)
        return false;
    uint32_t bits = 0;
    for (int64_t j = frameStart; j < frameStart + frameBits; ++j)
        bits = (bits << 1) | (c.bit(j).soft > 0 ? 1u : 0u);
    return bits == fixByteFrame;
}

// How well the ten bits of a candidate ending before end read as the sync byte's frame.
double frameMetric(const SyncHunt::Candidate& c, int64_t end)
{
    double metric = 0;
    for (int k = 0; k < frameBits; ++k) {
        const float v = c.bit(end - 1 - k).soft;
        metric += ((syncFrame >> k) & 1) ? v : -v;
    }
    return metric / frameBits;
}

} // namespace

SyncHunt::SyncHunt(const Tuning& tuning, bool want1200, bool want300)
    : tuning(tuning), want1200(want1200), want300(want300)
{
}

void SyncHunt::restart()
{
    for (Candidate& c : fast)
        c.reg = 0, c.count = 0;
    for (Candidate& c : slow)
        c.reg = 0, c.count = 0;
    pending = {};
}

bool SyncHunt::bin(int64_t b, const Correlator& correlator, BitClock& clock)
{
    if (want1200)
        candidateBit(0, static_cast<int>((b - 3) & 3), b, correlator, clock);
    if (want300)
        candidateBit(1, static_cast<int>((b - 15) & 15), b, correlator, clock);
    return pending.active && b >= pending.deadline;
}

int64_t SyncHunt::wait(bool exact, int binsPerBit) const
{
    return (exact ? tuning.exactWait : tuning.inexactWait) * binsPerBit;
}

// One bit of one candidate alignment on the lead, and its test for the sync frame.
void SyncHunt::candidateBit(int fam, int off, int64_t b, const Correlator& correlator, BitClock& clock)
{
    const int nb = fam == 0 ? 4 : 16;
    const double cycles = fam == 0 ? 1 : 4;
    const BitSums s = correlator.sums(b, nb);
    const double i1 = oneCycle(s, off).inPhase;
    const double ref = std::max(clock.amplitude(), 1e-30) * cycles;
    const float value = static_cast<float>(std::clamp((s.s2 - i1) / ref, -tuning.maxSoft, tuning.maxSoft));
    if (pending.active && fam == pending.family && off == pending.offset) {
        // A sync frame is in sight: its alignment steers the clock as the block's will.
        clock.steerDecided(s, off, cycles, value);
        clock.holdCorrection(cycles);
    }
    Candidate& c = fam == 0 ? fast[static_cast<size_t>(off)] : slow[static_cast<size_t>(off)];
    c.reg = (c.reg << 1) | (value > 0 ? 1u : 0u);
    c.bits[static_cast<size_t>(c.count) & (Tuning::bitRing - 1)] = {value, correlator.binStart(b - nb + 1)};
    ++c.count;
    if (c.count < frameBits + Tuning::leadBitsBeforeSync)
        return;
    const uint32_t wrong = static_cast<uint32_t>(c.reg & 0x3FF) ^ syncFrame;
    // On nearly every bin two bits or more are wrong: told without counting them.
    if (tuning.frameErrors <= 1 && (wrong & (wrong - 1)) != 0)
        return;
    const int frameErrors = bitsSet(wrong);
    if (frameErrors > tuning.frameErrors)
        return;
    const int leadErrors = Tuning::leadBitsBeforeSync - bitsSet((c.reg >> frameBits) & ((1u << Tuning::leadBitsBeforeSync) - 1));
    // An exact frame soon after an inexact one follows that byte, not the lead tone, when the
    // inexact one was the 0xAA some tapes write before the sync byte (or was this same frame,
    // seen by a neighbouring alignment). Any other exact frame there is in the block's own
    // bytes, after its sync byte read with one bit wrong: the first bytes of a name make the
    // sync byte's frame often enough ("FI" does, fifteen bits on).
    if (leadErrors > tuning.leadErrors
        && !(pending.active && frameErrors == 0 && (b - pending.bin <= nb || followsFixByte(c, c.count))))
        return;
    const double metric = frameMetric(c, c.count);
    // At 300 baud a bit holds four times the energy, so its frame reads far clearer; in
    // automatic mode a doubtful one is more likely a 1200-baud signal misread.
    if (metric < (fam == 1 && want1200 ? tuning.slowSyncMetric : tuning.syncMetric))
        return;
    Match m;
    m.active = true;
    m.family = fam;
    m.offset = off;
    m.exact = frameErrors == 0;
    m.metric = metric;
    m.bin = b;
    m.bitCount = c.count;
    if (!pending.active) {
        m.deadline = b + wait(m.exact, nb);
        pending = m;
    } else if (b - pending.bin <= nb) {
        // The same frame seen by a neighbouring alignment: the one that reads it best wins.
        if (m.metric > pending.metric) {
            m.deadline = b + wait(m.exact, nb);
            pending = m;
        }
    } else if (m.exact && !pending.exact) {
        // A later exact frame: the first was the byte before the sync byte.
        m.deadline = b + wait(true, nb);
        pending = m;
    }
}

SyncHunt::Sync SyncHunt::sync(double inc)
{
    Match m = pending;
    pending = {};
    auto frameErrorsAt = [](const Candidate& c, int64_t end) {
        int errors = 0;
        for (int k = 0; k < frameBits; ++k) {
            const bool one = c.bit(end - 1 - k).soft > 0;
            errors += one != (((syncFrame >> k) & 1) != 0);
        }
        return errors;
    };
    if (m.family == 1 && want1200) {
        // A 300-baud frame read where a 1200-baud alignment saw a sync frame too is a
        // 1200-baud block read four cycles a bit: at 300 baud every 1200-baud bit would come
        // four times alike, and no 1200-baud frame could show.
        const double frameStart = slow[static_cast<size_t>(m.offset)].bit(m.bitCount - frameBits).start;
        for (int o = 0; o < 4; ++o) {
            const Candidate& c = fast[static_cast<size_t>(o)];
            for (int64_t end = c.count; end >= std::max<int64_t>(frameBits, c.count - Tuning::bitRing + frameBits); --end) {
                if (c.bit(end - frameBits).start < frameStart)
                    break;
                const double metric = frameMetric(c, end);
                if (frameErrorsAt(c, end) <= tuning.frameErrors && metric >= tuning.syncMetric && (m.family == 1 || metric > m.metric)) {
                    m.family = 0;
                    m.offset = o;
                    m.bitCount = end;
                    m.metric = metric;
                }
            }
        }
    }
    // Every alignment of the family has read the same stretch of tape: the one whose bits
    // there read best as the sync frame is the true one (at low SNR it need not be the one
    // that matched).
    const std::span<const Candidate> family = m.family == 0 ? std::span<const Candidate>(fast) : std::span<const Candidate>(slow);
    const double frameStart = candidate(m.family, m.offset).bit(m.bitCount - frameBits).start;
    const double bitSamples = (m.family == 0 ? 1 : 4) / inc;
    for (int o = 0; o < static_cast<int>(family.size()); ++o) {
        const Candidate& c = family[static_cast<size_t>(o)];
        for (int64_t end = c.count; end >= std::max<int64_t>(frameBits, c.count - Tuning::bitRing + frameBits); --end) {
            const double start = c.bit(end - frameBits).start;
            if (std::fabs(start - frameStart) > tuning.sameFrame * bitSamples)
                continue;
            const double metric = frameMetric(c, end);
            if (metric > m.metric + 1e-9) {
                m.offset = o;
                m.bitCount = end;
                m.metric = metric;
            }
            break;
        }
    }
    return {m.family, m.offset, m.bitCount};
}

} // namespace velmorin::robust
