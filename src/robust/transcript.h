// The transcript: the robust decoder's reading of the tape appended to a tape::Timeline as it
// goes. The decoder says where (in samples) a tone, a block or a stretch of data lay; the
// transcript turns that into the timeline's stretches: silence where nothing was heard, tones
// with the cycles the clock measured, the bits of blocks and streams framed as they hold.
// Soft values are kept only for bits that no block whose CRCs hold covers.
#pragma once

#include "robust/edges.h"
#include "tape/tape.h"
#include "tape/timeline.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velmorin::robust {

class Transcript {
public:
    // on: transcribe at all (else every call does nothing); soft: keep the soft values.
    Transcript(double sampleRate, bool on, bool soft = true);

    bool on() const { return active; }

    // Measured on generated tapes, in 1200 Hz cycles at the nominal speed: the tone search
    // places a tone's start this far before it began, and the lock's average notices a tone
    // gone this far after it went (on a tone; inside a stream of data, streamLockLate). The
    // timeline's tones and silences are put right by them.
    static constexpr double searchEarly = 30;
    static constexpr double lockLate = 35;
    // Inside a stream of data the lock notices sooner.
    static constexpr double streamLockLate = 10;

    // Lead tone from sample from to sample to, at the speed the clock measured (relative to
    // nominal).
    void tone(double from, double to, double speed);
    // Cycles read pulse by pulse (Edges), from sample edge.begin to edge.end: at a tone's start
    // between the silence before it and the tone; at its end between the tone and the silence
    // after; between two stretches of one tone; or alone between silences. speed as for tone().
    void edge(const Edges::Edge& edge, double speed);
    // A block as the framer read it: read holds its bytes from the sync byte, soft 8 a byte
    // (the data bits'); block the block handed on, whose bytes (repaired where they were)
    // take the place of those read. It began at sample from.
    // first: the first byte as its frame read. A lone 0xAA in a lead tone is the tone's dummy byte.
    // handedOn: the block goes to the decoder's sink (its place is kept).
    void block(const tape::Block& block, bool handedOn, std::span<const uint8_t> read, std::span<const float> soft,
               uint8_t first, double from, double speed);
    // A stream's bits one at a time, as read on the clock between tones (a loader's stream,
    // bytes between blocks): the first from sample at, at the speed and baud then, each of the
    // others straight after the one before (a bit at another baud begins a stretch of its own).
    // Framed when the stream ends (or, for a long one,
    // a stretch at a time): wherever a framing holds, its frames (8N1; 7 or 8 data bits,
    // parity none, even or odd, 1 or 2 stop bits, the one that holds longest from there);
    // bits no framing holds, as they came. Soft values kept for all of them.
    void streamBit(int bit, float soft, double at, double speed, int baud);
    // Bits of a stream are waiting to be framed.
    bool inStream() const { return !streamBits.empty(); }
    // The stream ends; its last drop bits were read after the signal had gone, and are left out.
    void endStream(size_t drop = 0);
    // The stream runs into a tone whose first ones (soft values given, each read straight
    // after the one before) may still be the stop, parity or last data bits of its last frame:
    // it takes the first (a stop bit, or idle after one) and as many more as complete that
    // frame, and ends. Returns how many it took.
    size_t endStreamIntoTone(std::span<const float> ones);
    // The sample the timeline has reached, and the tape's speed (relative to nominal) its
    // base frequency follows now.
    double reached() const { return written; }
    double speedNow() const;
    // Bits at the end of the stream waiting to be framed whose soft values are weaker than below.
    size_t weakTail(float below) const;
    // The input ended at this sample: what is left is silence.
    void finish(double end);

    // Where each block given to block() with handedOn lies in the timeline.
    const std::vector<tape::BlockPlace>& places() const { return blockPlaces; }
    const tape::Timeline& timeline() const { return line; }
    tape::Timeline take() { return std::move(line); }

private:
    // betweenEdges: from a tone's end to the next tone's start, both read pulse by pulse.
    void silenceTo(double at, bool betweenEdges = false);
    void speedIs(double speed);
    void flushTone();
    // Returns the bits it took.
    size_t frameStream(bool whole, size_t tail = 0);
    size_t framesHeld(size_t at, const tape::Framing& framing, size_t most) const;
    void lasted(size_t before, double joined, size_t bitCount, double from, double speed);

    double rate;
    bool active;
    tape::Timeline line;
    double written = 0;  // the sample the timeline has reached
    double edgeWritten = -1;  // where the last cycles read pulse by pulse ended, when nothing came after
    // The lead tone being heard, appended when something else comes (its dummy byte within).
    struct Tone {
        uint64_t cycles = 0;
        int32_t dummyAt = -1;
        double seconds = 0;
    } pending;
    // The stream being read, not yet framed: its bits and soft values, the sample its first
    // began at, the speed and baud, and the framing that held last.
    std::vector<uint8_t> streamBits;
    std::vector<float> streamSoft;
    double streamFrom = 0;
    double streamSpeed = 1;
    int streamBaud = 1200;
    tape::Framing lastFraming;
    std::vector<tape::BlockPlace> blockPlaces;
};

} // namespace velmorin::robust
