// Takes merged below blocks: the tape of several recordings as one timeline, for the UEF and
// CSW writers and for what lies in no block. The merged blocks are the anchors. Each merged
// block's stretch is its best copy's stretch as that take held it (framing, baud and timing
// kept), with the merged and repaired bytes written in where they differ. Between two merged
// blocks the takes that hold both, one right after the other, line up: their stretches there
// (lead tones, silences, bytes between blocks, a loader's stream, cycles) are taken from the
// best of them, and its data bits are combined by soft value with every copy whose data
// stretches there have the same framings and lengths. Where no take holds both, what a take
// holds after the one (its end) and before the other (its start) is kept, and failing that
// the later block gets the lead the blocks-only timeline gives it.
#pragma once

#include "takes/takes.h"
#include "tape/timeline.h"

#include <span>
#include <vector>

namespace velmorin::takes {

// One take's whole tape: its timeline and where each of its blocks (the ones given to
// mergeTakes, in that order) lies in it. A block with no place there is only a block.
struct TakeTape {
    tape::Timeline timeline;
    std::vector<tape::BlockPlace> places;
    // Made from its blocks (tapeFromBlocks): its tones and silences are not heard but given.
    bool rebuilt = false;
};

// A take that gave blocks only: the timeline tape::timelineFromBlocks makes of them.
TakeTape tapeFromBlocks(std::span<const tape::Block> blocks);

// A take whose reader gave its timeline and its blocks apart (a decoder that transcribed the
// tape): each block placed where tape::findBlocks finds its bytes in the timeline, within
// placeSeconds of its own start and in tape order; a block found nowhere there has no place.
// With no timeline, tapeFromBlocks.
TakeTape tapeOf(tape::Timeline timeline, std::span<const tape::Block> blocks);

inline constexpr double placeSeconds = 1.0;

struct MergedTimeline {
    tape::Timeline timeline;
    std::vector<tape::BlockPlace> places;  // one per merged block, where it lies in timeline
};

// The merged tape (mergeTakes of blocks, the takes whose tapes these are, in the same order)
// as one timeline.
//
// Which copy between two blocks is the best: the one with the most bits in bytes whose
// framing holds (start, parity and stop bits), then the one with the most data and cycle
// bits, then one heard rather than rebuilt from blocks, then the earlier take. A copy's soft values count in units of its own median
// magnitude there, at most twice that; a bit without a soft value (a UEF) counts one such
// unit. A sum of zero keeps the best copy's bit.
MergedTimeline mergeTimelines(std::span<const TakeTape> tapes, std::span<const std::vector<tape::Block>> blocks,
                              const MergedTape& merged);

} // namespace velmorin::takes
