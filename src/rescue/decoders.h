// The decoders the rescue command can run on a take's signal, by name.
#pragma once

#include "rescue/stub_recording.h"
#include "tape/tape.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmorin::rescue {

enum class DecoderKind { classic, robust };

struct DecoderInfo {
    DecoderKind kind;
    const char* name;   // as --decoder takes it
    bool available;     // built into this program
};

// Every decoder known, the default first.
std::span<const DecoderInfo> decoders();

// Receives each block the moment it is decoded.
using BlockSink = std::function<void(const tape::Block&)>;

// Decodes the whole signal of one take (numbered take in the blocks), handing every block to
// sink as it comes; returns them all in tape order.
std::vector<tape::Block> decodeTake(DecoderKind kind, recordings::SignalSource& signal, int take,
                                    const BlockSink& sink);

// The classic decoder, as velmorin runs it, on the signal scaled to 8-bit samples.
std::vector<tape::Block> decodeClassic(recordings::SignalSource& signal, int take, const BlockSink& sink);

} // namespace velmorin::rescue
