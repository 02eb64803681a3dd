// Two timelines compared as the machine would hear them: the data bits, in order, between
// tones and silences. Used by the round-trip checks and by the measure of how much of a
// tape an image keeps, whether the image was made from the tape's own transcription or from
// its sound.
#pragma once

#include "tape/timeline.h"

#include <cstdint>
#include <string>
#include <vector>

namespace velmorin::tape {

// The tape as a run of segments: tone (its length), silence (its length), and bits (data
// bits as they stand and cycles as bits at their baud, one run however many stretches and
// framings it took). Adjacent segments of one kind are one; empty ones are dropped.
struct TapeBits {
    enum class Kind : uint8_t { tone, silence, bits };
    struct Segment {
        Kind kind;
        double seconds = 0;    // tone and silence
        uint64_t firstBit = 0; // bits: into bits below
        uint64_t count = 0;
        double start = 0;      // where it begins on the tape, seconds
    };
    std::vector<Segment> segments;
    std::vector<uint8_t> bits;  // every data bit, 0 or 1, in order
};

TapeBits tapeBits(const Timeline& timeline);

// How close two tapes must be to be the same.
struct Tolerance {
    double toneShare = 0.01;      // tone lengths within 1 %
    double silenceSeconds = 0.01; // silences within 10 ms
};

// Empty when copy has the same segments as original, the same bits in each, tone and silence
// lengths within the tolerance; otherwise the first difference, in words.
std::string differences(const TapeBits& original, const TapeBits& copy, const Tolerance& tolerance = {});

// The original's data bits found in the copy in the same order (runs of the copy's bits that
// agree with the original's, found past bits dropped or added on either side).
struct Kept {
    uint64_t bits = 0;   // the original's data bits
    uint64_t kept = 0;   // of them in the copy, in order
    double share() const { return bits == 0 ? 1.0 : static_cast<double>(kept) / static_cast<double>(bits); }
};

Kept bitsKept(const std::vector<uint8_t>& original, const std::vector<uint8_t>& copy);

// The runs that make up what bitsKept counts: original[original, +length) is
// copy[copy, +length); in the original's order, apart, and in the same order in the copy.
struct KeptRun {
    uint64_t original = 0;
    uint64_t copy = 0;
    uint64_t length = 0;
};
std::vector<KeptRun> keptRuns(const std::vector<uint8_t>& original, const std::vector<uint8_t>& copy);

} // namespace velmorin::tape
