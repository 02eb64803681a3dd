// The edges of a tone, pulse by pulse: where a tone begins after silence or ends before it,
// a recording has what no bit clock reads, single pulses (half cycles) and a few cycles of
// either tone. The cleaned signal's last samples are kept, and once a tone has been heard
// (its level known) the flanks around its edge are read: each pulse from the zero crossing
// where it began, a pulse counting only when it swings past half the tone's level, so that
// noise far below the tone adds none. A pulse of the high tone's length and one of the low
// tone's are told apart by the clock's speed; pairs of one tone are whole cycles, a pulse left
// over a half. The same reading finds cycles of the two tones on a lead that no frame
// explains, and cycles alone between two silences (a loader's or a recording's fragments,
// which no tone search hears). Nothing is read where the silence beside them is not quiet (a
// weak or noisy recording): there they are not known, and the timeline keeps what it kept
// before.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmorin::robust {

class Edges {
public:
    // nominal: samples per 1200 Hz cycle at the nominal speed; on: keep samples at all.
    Edges(double nominal, bool on);

    // The next cleaned samples, in order (the first is sample kept()).
    void keep(std::span<const float> cleaned);
    int64_t kept() const { return total; }

    // Cycles of 1200 Hz after the tone's heard start that toneStart reads.
    static constexpr double lookAhead = 48;
    // The most cycles a stretch read here holds (a stretch of cycles alone between silences
    // may be a few hundred; beside a tone, edgeCycles at most).
    static constexpr size_t mostCycles = 512;
    struct Edge {
        double begin = 0;  // the sample where its first pulse began (start) or the tone's last ended (end)
        double end = 0;    // where its last pulse ended (start: the tone's first began)
        bool trailing = false;  // after a tone (a half there ends a stretch of cycles, else begins one)
        size_t count = 0;  // cycles, in time order
        std::array<bool, mostCycles> high{};
        std::array<bool, mostCycles> half{};
    };
    // A tone heard from about sample around, steps cycles of 1200 Hz a sample at the tape's
    // speed: the silence before it, the cycles between (none, or a few), and where the tone's
    // first pulse began. None when the samples are no longer kept, or no quiet silence lies
    // within a few dozen cycles before.
    std::optional<Edge> toneStart(double around, double step);
    // A tone that went at about sample around: where its last pulse ended, the cycles after
    // it and where they end, before a quiet silence. None as for the start.
    std::optional<Edge> toneEnd(double around, double step);

    // Cycles of other kinds between two stretches of one tone, heard from about sample from
    // to about to (the lead's windows that were not clean): where the tone before went (its
    // last pulse's end), the cycles, and where the tone came back. None where the pulses
    // between are not clean cycles of the two tones back to back, or hold no low-tone pulse.
    std::optional<Edge> betweenTones(double from, double to, double step);

    // Cycles alone between two quiet silences, with no tone beside them (a loader's or a
    // recording's fragments), from about sample from up to sample to: the first such stretch
    // whose silence after it ends before to. next gets where to look on from: past it, or,
    // when none is found, the start of what may still be one going on at to.
    std::optional<Edge> cyclesAlone(double from, double to, double step, double& next);

private:
    struct Pulse {
        double begin;     // the zero crossing before its swing
        double end;       // and after it
        double rise = 0;  // where it swung past the threshold, and came back
        double fall = 0;
        int8_t kind = 0;  // 1 the high tone's length, 0 the low tone's, -1 neither
        float peak = 0;   // its largest magnitude
    };
    float at(int64_t i) const { return ring[static_cast<size_t>(i) & mask]; }
    // The kept samples as cleaned (centre 0), or each less the mean of the centre samples
    // about it (see edges.cpp).
    class Centred;
    // The tone's level: the peak of a sine with the mean magnitude of samples from..to.
    double level(int64_t from, int64_t to, double centre) const;
    // The pulses from..to that swing past threshold (each in pulses), their kind by step;
    // returns where it stopped (to, or earlier when it could hold no more).
    double readPulses(int64_t from, int64_t to, double threshold, double step, double centre);
    // The pulses around a tone's end at about sample around (lookAhead cycles before it,
    // lookBack after, those kept): the tone's level, where the reading stopped, and the high
    // tone's half cycle in samples; none when they are not kept.
    struct Reading {
        double tone;
        double stopped;
        double highHalf;
    };
    std::optional<Reading> readEnding(double around, double step, double centre);
    // The pulses from sample first to last, the tone's level measured from first to toneTo;
    // none unless they are still kept and the window reaches past the sample past.
    std::optional<Reading> readWindow(double first, double last, double past, double toneTo, double step, double centre);
    // toneStart and toneEnd read the samples as centre says; eitherWay reads them as cleaned,
    // then, where that finds no edge, centred on each cycle.
    std::optional<Edge> startAt(double around, double step, double centre);
    std::optional<Edge> endAt(double around, double step, double centre);
    using Reader = std::optional<Edge> (Edges::*)(double around, double step, double centre);
    std::optional<Edge> eitherWay(Reader read, double around, double step);
    // The signal between from and to stays within quiet.
    bool quiet(double from, double to, double limit, double centre) const;

    bool active;
    std::vector<float> ring;
    size_t mask = 0;
    int64_t total = 0;
    std::vector<Pulse> pulses;  // reserved once
};

} // namespace velmorin::robust
