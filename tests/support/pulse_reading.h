// A square wave's pulses read literally as the tape's cycles, so that a recording (a CSW) and an
// image made from it are measured one way and against no decoder's reading: each pulse is half a
// cycle of the high or the low tone by its length, and the halves are paired into whole cycles in
// the phase that pairs them best (a single half where the phase turns, e.g. at a tone's edge);
// a pulse of neither tone is noise, and so is a handful of cycles between noise, so that hiss
// between files reads as the silence it is; a pulse longer than a few low halves is silence; a
// run of high cycles longer than any byte holds is lead tone; every other cycle is kept as it
// came; each stretch is as long as its pulses were. An image's timeline is read the same way
// from the pulses it would be written as.
#pragma once

#include "recordings/recordings.h"
#include "tape/compare.h"
#include "tape/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmorin::testsupport {

class PulseReading {
public:
    // One pulse (half a cycle), seconds.
    void half(double seconds)
    {
        if (seconds >= silenceFrom) {
            silence(seconds);
        } else if (seconds < noiseBelow || seconds > noiseAbove) {
            endRun();
            noiseSeconds += seconds;
            now += seconds;
        } else {
            if (run.empty())
                runStart = now;
            run.push_back(seconds);
            now += seconds;
        }
    }
    void silence(double seconds)
    {
        endRun();
        noiseSeconds += seconds;
        now += seconds;
        flushNoise(0, now);
    }
    // The tape read; each stretch as long as its pulses were.
    tape::Timeline finish()
    {
        endRun();
        flushNoise(shortestNoise, now);
        endTone();
        flushCycles(pending.size());
        return std::move(out);
    }

    // Half cycles at 1200 Hz base: 1/4800 s of the high tone, 1/2400 s of the low one.
    static constexpr double highHalf = 1.0 / 4800, lowHalf = 1.0 / 2400;

private:
    // A pulse this long is no cycle of either tone: silence (or a gap the machine hears as one).
    static constexpr double silenceFrom = 4 * lowHalf;
    // Pulses this far outside both tones are noise: the tape's own never come near (the real
    // recordings' shortest is 0.8 of a high half, their longest 1.2 of a low one).
    static constexpr double noiseBelow = 0.55 * highHalf, noiseAbove = 1.7 * lowHalf;
    // Fewer whole cycles than two of the least frames hold (0x00 in 8N1: nine low and two high)
    // between noise are noise too: hiss near a silence gives a few cycles that fit by chance.
    static constexpr size_t shortestRun = 22;
    // Noise shorter than a low cycle inside a run of cycles is a crackle read through, not silence.
    static constexpr double shortestNoise = 2 * lowHalf;
    // High cycles in a row beyond what a byte can hold (nine ones and idle bits: 2 cycles each,
    // and a margin): lead tone.
    static constexpr uint64_t toneFrom = 48;
    // What a single half costs against pairing: more than a pair of one tone's half with the
    // other's (ln 2 squared), so that a wrong phase is turned where it shows, and less than two
    // such pairs, so that a half cycle is not spent where a pair fits at all.
    static constexpr double singleHalfCost = 0.7;

    struct Cycle {
        bool high;
        double end;  // seconds from the start of the tape
    };

    static double misfit(double seconds, double nominal)
    {
        const double d = std::log(seconds / nominal);
        return d * d;
    }

    void endRun()
    {
        // Pairs or single halves, whichever fits the halves best in all (a shortest path).
        const size_t n = run.size();
        cost.assign(n + 1, 0);
        paired.assign(n + 1, 0);
        for (size_t k = 1; k <= n; ++k) {
            cost[k] = cost[k - 1] + singleHalfCost;
            paired[k] = 0;
            if (k >= 2) {
                const double high = misfit(run[k - 2], highHalf) + misfit(run[k - 1], highHalf);
                const double low = misfit(run[k - 2], lowHalf) + misfit(run[k - 1], lowHalf);
                if (cost[k - 2] + std::min(high, low) < cost[k]) {
                    cost[k] = cost[k - 2] + std::min(high, low);
                    paired[k] = high <= low ? 1 : 2;
                }
            }
        }
        // Each pulse's end, to time the cycles.
        ends.resize(n + 1);
        ends[0] = runStart;
        for (size_t k = 0; k < n; ++k)
            ends[k + 1] = ends[k] + run[k];
        cycles.clear();
        for (size_t k = n; k > 0;) {
            if (paired[k] != 0) {
                cycles.push_back({paired[k] == 1, ends[k]});
                k -= 2;
            } else {
                --k;
            }
        }
        std::reverse(cycles.begin(), cycles.end());
        const double seconds = n > 0 ? ends[n] - runStart : 0;
        run.clear();
        if (cycles.size() < shortestRun) {
            noiseSeconds += seconds;
            return;
        }
        flushNoise(shortestNoise, ends[0]);
        for (const Cycle& c : cycles) {
            if (!c.high)
                endTone();
            pending.push_back(c);
            highRun += c.high ? 1 : 0;
        }
    }

    // Noise (and silence) at least from long, ending at until, as silence.
    void flushNoise(double from, double until)
    {
        if (noiseSeconds >= from && noiseSeconds > 0) {
            endTone();
            flushCycles(pending.size());
            out.addSilence(until - out.seconds());
        }
        noiseSeconds = 0;
    }

    void endTone()
    {
        if (highRun >= toneFrom) {
            flushCycles(pending.size() - highRun);
            out.addTone(highRun, -1, pending.back().end - out.seconds());
            pending.clear();
        }
        highRun = 0;
    }

    void flushCycles(size_t keep)
    {
        if (keep == 0)
            return;
        for (size_t i = 0; i < keep; ++i)
            out.addCycle(pending[i].high);
        out.measured(pending[keep - 1].end - out.stretches().back().start);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(keep));
    }

    tape::Timeline out;
    double now = 0;                 // the pulses so far, seconds
    std::vector<double> run;        // halves since the last noise or silence
    double runStart = 0;
    std::vector<double> cost, ends;
    std::vector<uint8_t> paired;    // 0 single half, 1 high cycle, 2 low cycle
    std::vector<Cycle> cycles;
    std::vector<Cycle> pending;     // cycles since the last tone or silence
    uint64_t highRun = 0;
    double noiseSeconds = 0;
};

// A signal's pulses (its runs of one sign) read as above.
inline tape::Timeline pulsesAsTape(recordings::SignalSource& signal)
{
    PulseReading reading;
    std::vector<float> samples(65536);
    const double rate = signal.rate();
    int level = 0;
    uint64_t run = 0;
    for (size_t n; (n = signal.read(samples.data(), samples.size())) > 0;) {
        for (size_t i = 0; i < n; ++i) {
            const int now = samples[i] > 0 ? 1 : -1;
            if (now != level && level != 0) {
                reading.half(static_cast<double>(run) / rate);
                run = 0;
            }
            level = now;
            ++run;
        }
    }
    if (run > 0)
        reading.half(static_cast<double>(run) / rate);
    return reading.finish();
}

// The pulses an image's timeline would be written as: each bit as its cycles at its baud and
// base, each tone's cycles at its measured length, a silence as one long pulse.
template <class Pulse>
void pulsesOf(const tape::Timeline& image, Pulse&& pulse)
{
    auto cycles = [&pulse](bool high, float base, int halves) {
        for (int h = 0; h < halves; ++h)
            pulse(1.0 / ((high ? 4.0 : 2.0) * base));
    };
    auto bitCycles = [&cycles](int bit, const tape::Stretch& s) {
        const int lowPerBit = std::max(1, static_cast<int>(std::lround(s.base / s.baud)));
        for (int c = 0; c < (bit ? 2 * lowPerBit : lowPerBit); ++c)
            cycles(bit != 0, s.base, 2);
    };
    for (const tape::Stretch& s : image.stretches()) {
        switch (s.kind) {
        case tape::StretchKind::silence:
            if (s.seconds > 0)
                pulse(s.seconds);
            break;
        case tape::StretchKind::tone: {
            const double half = s.count > 0 && s.seconds > 0 ? s.seconds / (2.0 * static_cast<double>(s.count))
                                                            : 1.0 / (4.0 * s.base);
            // The dummy byte may come after the last cycle (a tone that ends with it).
            auto dummy = [&](uint64_t c) {
                if (static_cast<int64_t>(c) == s.dummyAt)
                    for (int bit : {0, 0, 1, 0, 1, 0, 1, 0, 1, 1})
                        bitCycles(bit, s);
            };
            for (uint64_t c = 0; c < s.count; ++c) {
                dummy(c);
                pulse(half);
                pulse(half);
            }
            dummy(s.count);
            break;
        }
        case tape::StretchKind::data:
            for (uint64_t i = 0; i < s.count; ++i)
                bitCycles(image.bit(s, i), s);
            break;
        case tape::StretchKind::cycles:
            for (uint64_t i = 0; i < s.count; ++i) {
                const bool half = (i == 0 && s.firstHalf) || (i + 1 == s.count && s.lastHalf);
                cycles(image.bit(s, i) != 0, s.base, half ? 1 : 2);
            }
            break;
        }
    }
}

// An image's timeline read as above from the pulses it would be written as, so that it compares
// with a recording's pulses as the cycles they are (bits at 300 baud, framed data, cycles, tones).
inline tape::Timeline pulsesAsTape(const tape::Timeline& image)
{
    PulseReading reading;
    pulsesOf(image, [&reading](double seconds) { reading.half(seconds); });
    return reading.finish();
}

// Of each of the original's data segments, how many bits a copy kept (the runs keptRuns gave).
struct StretchKept {
    size_t segment = 0;
    uint64_t bits = 0;
    uint64_t kept = 0;
};
inline std::vector<StretchKept> keptByStretch(const tape::TapeBits& original, const std::vector<tape::KeptRun>& runs)
{
    std::vector<StretchKept> out;
    size_t run = 0;
    for (size_t i = 0; i < original.segments.size(); ++i) {
        const tape::TapeBits::Segment& s = original.segments[i];
        if (s.kind != tape::TapeBits::Kind::bits)
            continue;
        const uint64_t end = s.firstBit + s.count;
        while (run < runs.size() && runs[run].original + runs[run].length <= s.firstBit)
            ++run;
        StretchKept k{i, s.count, 0};
        for (size_t r = run; r < runs.size() && runs[r].original < end; ++r)
            k.kept += std::min(end, runs[r].original + runs[r].length) - std::max(s.firstBit, runs[r].original);
        out.push_back(k);
    }
    return out;
}

} // namespace velmorin::testsupport
