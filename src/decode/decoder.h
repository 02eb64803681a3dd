// The state of one decoding: the source it reads, the signal state of the sample reader and
// the cycle detector, the tape's timing and the debug console. Every decoding step takes the
// decoder by reference; two decoders share nothing, so two recordings can be decoded at once.
#pragma once

#include "decode/ring.h"
#include "sources/sample_source.h"

#include <cstdint>
#include <fstream>

namespace velmorin {

// All in samples. A flank distance is half a cycle of the '1' tone, a quarter of a bit.
struct BitTiming {
    float meanFlankDistance = 0;
    float bitLength = 0;
    float zeroMin = 0;
    float zeroMax = 0;
    float oneMin = 0;
    float oneMax = 0;
};

struct ClassicDecoder {
    // Reads from source, which the caller opens and keeps alive; the state starts as at
    // start-up, the timing unset and the debug console closed.
    explicit ClassicDecoder(SampleSource& source) : currentSource(&source) {}
    ClassicDecoder(const ClassicDecoder&) = delete;
    ClassicDecoder& operator=(const ClassicDecoder&) = delete;

    // Puts the signal state back as at start-up; the timing, source and console stay.
    void resetSignalState()
    {
        sampleCount = 0;
        lastFlankCount = 0;
        polarity = 1;
        lowLevel = 0;
        highLevel = 0;
        SampleRing.reset();
    }

    // Before the source's span is replaced other than by a refill in nextSample() (a memory
    // source given another buffer): the ring lets go of the bytes it holds of the old one.
    void releaseSpan() { SampleRing.settle(); }

    SampleSource* currentSource; // the source the sample reader takes from

    // The signal state, one for the whole recording, never reset between blocks.
    int32_t sampleCount = 0;        // samples taken so far; the first is number 1
    int32_t lastFlankCount = 0;     // sampleCount at the flank nextFlank found last
    int32_t polarity = 1;           // +1 or -1, applied to every centred sample
    int32_t lowLevel = 0;           // trough of the most recent cycle, centred units
    int32_t highLevel = 0;          // peak of the most recent cycle, centred units
    CentredSampleRing SampleRing{128}; // the last 128 centred samples

    BitTiming bitTiming; // set by calibrate

    // The numbers of samples from a bit's start that make it bit-sized, fewest to most, as
    // worked out for the bit length in forLength (the byte reader's fast path keeps it).
    struct BitSamples {
        float forLength = 0;
        bool known = false;
        int64_t fewest = 1;
        int64_t most = 0;
    } bitSamples;

    // Timing and bit-error reports. Created unopened; while it is not open every write is
    // dropped (openDebugLog opens it on the console).
    std::ofstream debugLog;
};

} // namespace velmorin
