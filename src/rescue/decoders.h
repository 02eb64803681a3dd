// The decoders the rescue command can run on a take's signal, by name.
#pragma once

#include "recordings/recordings.h"
#include "tape/tape.h"
#include "tape/timeline.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmorin::rescue {

enum class DecoderKind { classic, robust };

// What a decoder writes down of the tape besides its blocks: nothing, the tape as it heard it,
// or that with the soft values of the bits no good block covers (which only a merge with
// other takes' tapes reads).
enum class Transcribe { none, tape, tapeAndSoft };

// Shown each block the moment it is decoded.
using OnBlock = std::function<void(const tape::Block&)>;

// What a decoder gives for a take: its blocks in tape order, and, when asked and the decoder
// can, the tape as it heard it (tones, silences, every bit it read) with the blocks' places
// in it; empty otherwise.
struct DecodedSignal {
    std::vector<tape::Block> blocks;
    tape::Timeline timeline;
    std::vector<tape::BlockPlace> places;  // each block's place in timeline, when there is one
};

// Decodes the whole signal of one take (numbered take in the blocks), showing every block to
// onBlock as it comes; returns them all in tape order, and as transcribe asks the timeline too. Of the signal traces a decoder keeps, at
// most traces blocks keep theirs (the damaged ones before the repaired ones, each in tape
// order); the others are dropped and marked so. traces 0 says that no report is made: then
// a repaired block keeps no soft values either (only the report draws them); with a report,
// only the first htmlreport::drawnPlaces repaired blocks keep theirs.
using DecodeFunction = DecodedSignal (*)(recordings::SignalSource& signal, int take, const OnBlock& onBlock,
                                        size_t traces, Transcribe transcribe);

struct DecoderInfo {
    DecoderKind kind;
    const char* name;       // as --decoder takes it
    DecodeFunction decode;  // null: not built into this program
    // The signal goes through the recordings' conditioner first (DC and hum out, the level
    // evened): the classic decoder's thresholds need a steady level; the robust one cleans and
    // measures the signal itself, and an envelope-following gain only unsettles its clock.
    bool conditioned;
    bool available() const { return decode != nullptr; }
};

// Every decoder known, the default first.
std::span<const DecoderInfo> decoders();

// The decoder of that kind (the default one when that kind is not built in).
const DecoderInfo& decoderFor(DecoderKind kind);

// The classic decoder, as velmorin runs it, on the signal scaled to 8-bit samples: blocks only.
DecodedSignal decodeClassic(recordings::SignalSource& signal, int take, const OnBlock& onBlock, size_t traces,
                            Transcribe transcribe);

// The robust decoder: whole-bit correlation, soft values, CRC-aided repair, and the tape as it
// heard it.
DecodedSignal decodeRobust(recordings::SignalSource& signal, int take, const OnBlock& onBlock, size_t traces,
                           Transcribe transcribe);

} // namespace velmorin::rescue
