// The robust decoder: reads a tape signal by correlating whole bits with the two tones instead
// of following flanks, so it reads far weaker, noisier and more distorted recordings.
//
// The samples are cleaned by subtracting a moving average over four bit periods (DC and hum
// go, both tones stay). A lead tone is found by mixing with 2400 Hz over one-bit windows: a
// steady tone keeps its phase from window to window, and the phase advance gives the tape's
// true speed. From then on a bit clock runs on the carrier phase (a second-order loop that
// follows speed, wow and flutter), every bit slot is correlated with one cycle of 1200 Hz and
// two of 2400 Hz, and the in-phase difference is the bit's soft value. On the lead the clock
// is known only to a quarter of a 1200 Hz cycle and the polarity not at all, so the four
// candidate offsets (sixteen at 300 baud) are read side by side until one of them shows the
// sync byte's frame. The block's bytes are then read back to back, without a start-bit hunt,
// until its length is reached or the tones fade (the lock-loss test); both CRCs are checked
// and a failed block is handed to the CRC-aided repair. Once a header gives the block's
// length (its CRC holds, or one fix of its weak bits makes it hold), a dropout or a burst of
// noise does not end the block: the clock runs on as it was, the bits there get weak soft
// values, and only a tone gone for more than twelve bytes cuts the block short. The point
// between a '1' and a '0' follows how the two tones read in the block (a head low-pass
// weakens 2400 Hz more than 1200 Hz).
//
// Push-based and bounded: memory does not grow with the tape, and feeding samples allocates
// nothing (a block's bytes grow as they are read, once per byte).
#pragma once

#include "robust/tuning.h"
#include "tape/tape.h"
#include "tape/timeline.h"

#include <cstdint>
#include <memory>
#include <span>

namespace velmorin::robust {

struct Options {
    int baud = 0;        // 0: found from the signal (1200 or 300); 1200 or 300 forces it
    bool repair = true;  // CRC-aided repair of damaged blocks
    // The tape transcribed as the decoder hears it (Decoder::timeline): tones with their
    // measured cycles, silences, every block's bits (a repaired block's as corrected) and the
    // soft values of those that no block whose CRCs hold covers.
    bool timeline = false;
    // The timeline keeps those soft values (only a merge with other takes' timelines reads them).
    bool timelineSoft = true;
};

// What the signal holds now, for a live status line.
enum class SignalState {
    none,      // no tone: silence, noise or something that is not a tape
    leadTone,  // a steady 2400 Hz tone (lead tone, or the tone between blocks)
    data,      // inside a block
};

// The block stream, with the signal's state as it changes. Each block reaches block() as it
// ends: bytes from the sync byte, soft values, state (ok, repaired or damaged), positions,
// lead tone and gap, and a trace of the signal for damaged or repaired blocks.
class SignalSink : public tape::BlockSink {
public:
    // The signal changed from one state to another at this sample.
    virtual void signal(SignalState /*state*/, int64_t /*sample*/) {}

protected:
    ~SignalSink() = default;
};

class Decoder {
public:
    // sampleRate in samples per second (8,000 to 384,000 are sensible). Throws
    // std::invalid_argument for a rate outside 1,000 to 10,000,000 or a baud rate other than
    // 0, 300 or 1200. Memory is fixed here: about 100 KiB at 44,100 samples a second, plus
    // the block being read. tuning: the decoder's numbers, for a sweep that tries others.
    Decoder(double sampleRate, const Options& options, SignalSink& sink, const Tuning& tuning = Tuning{});
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Samples of any level, with or without DC, in pieces of any size; not-a-number,
    // infinities and values beyond 1e9 count as 0. Blocks reach the sink from inside.
    void feed(std::span<const float> samples);
    // The input has ended: a block being read is handed on as cut short.
    void finish();

    // Samples taken so far.
    int64_t samplesFed() const;

    // The tape transcribed so far (with Options::timeline; empty without); complete once
    // finish() has run, and then handed over by takeTimeline().
    const tape::Timeline& timeline() const;
    tape::Timeline takeTimeline();
    // Where each block handed to the sink lies in the timeline, in the order they came.
    const std::vector<tape::BlockPlace>& places() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace velmorin::robust
