// Takes: several recordings of one tape merged into one tape. Every block is taken from
// whichever take read it cleanly; where none did, the copies' bits are added as
// log-likelihood ratios (each take by its own noise) and the sum checked by both CRCs (then,
// if need be, corrected by the CRC-aided repair, whose odds test keeps it from guessing). A
// block no take holds cleanly and the copies cannot restore stays damaged, with the byte
// ranges of its payload that are not to be trusted.
//
// The sum lines copies up byte for byte from the sync byte. It needs one copy of the whole
// block (the length a good header gives, else the length the header of the copies' sum gives
// when its CRC holds, else the length most copies have); copies cut short add the bytes they
// hold, and copies longer than that (a misread length, a frame of the tone after the block)
// the bytes the block has; a copy whose bit clock slipped by a bit or two partway through (a
// bit dropped or one too many, every frame after it read off) adds its later bits where they
// line up, found against the others' sum; a copy that disagrees with the others beyond what
// the noise of both explains (bytes lost inside it put it out of step, or it is another block)
// is left out, while three or more copies are there to tell which. A copy that disagrees with
// the others where both read surely holds damage its soft values do not show: of three or
// more copies it leaves; of two, the sum is not repaired, and a copy is mended alone only by
// flips the other bears out.
#pragma once

#include "tape/tape.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velmorin::takes {

struct Options {
    // Log-likelihood ratio of a bit from a copy without soft values (classic decoder, UEF):
    // as sure as a bit read wrong once in 1,100. Each copy with soft values counts by its own
    // noise (2 m / v per unit of soft value).
    float hardLlr = 7.0f;
    // A bit whose log-likelihood ratio is below this (wrong once in 400) is weak: a byte of a
    // damaged block holding one is doubtful, and where two copies disagree with both above it
    // they disagree surely.
    float weakBelow = 6.0f;
    // The repair flips only bits whose log-likelihood ratio is below this, in a copy or in the
    // copies' sum; its odds test weighs the flips against every other pattern that may hold.
    // Not a bit one copy alone reads as surely as a copy may count (maxLlr): where the others
    // lack it, or read it weakly, it may be damage read as sure, and a flip there lets the CRC
    // pass by chance.
    float flipBelow = 10.0f;
    // No bit of a copy counts for more than this: a copy may hold damage that its soft values
    // do not show (a click, a crackle, a dropout read as sure), once in some thousand bits,
    // so two copies that disagree with confidence leave the bit in doubt for the repair
    // rather than sure either way.
    float maxLlr = 10.0f;
    int listSize = 24;  // weakest bits the repair draws pairs and triples from
    // A copy leaves the sum when it disagrees with the sum of the others in more bits than
    // the noise of both explains: their expected number, and this share of its bits more (a
    // dropout reads as junk whose soft values overstate how sure it is, which is not noise on
    // two levels; a copy out of step or of another block disagrees in half its bits).
    double disagreementShare = 0.05;
    // A sum is not repaired when a copy disagrees with the others, where both read surely,
    // in more bits than their noise explains by this many standard deviations and one: damage
    // the soft values do not show, under which the repair's odds are not to be believed.
    double sureSigmas = 4.0;
    // How far (seconds, on the clock of the take with the most good headers) a copy with a
    // damaged header may lie from the place the blocks around it give it and still join a
    // block; one percent of the distance to the nearest block both takes read well is added.
    double positionTolerance = 0.3;
};

// Payload bytes [begin, end) of a block, offsets from the first data byte.
struct PayloadRange {
    size_t begin = 0;
    size_t end = 0;
    bool operator==(const PayloadRange&) const = default;
};

// One take's copy of a merged block.
struct TakeCopy {
    int take = 0;                // the take's number, 0 for the first recording
    size_t position = 0;         // which of the takes given to mergeTakes
    size_t index = 0;            // into that take's blocks
    tape::BlockState state = tape::BlockState::cutShort;
    bool voted = false;          // its bits went into the sum
    bool leftOut = false;        // it disagreed with the other copies beyond what noise explains
    // Its bit clock slipped partway through: the bits its frames ran ahead of the tape's from
    // there on (+1 a bit dropped, -1 one too many; at most two), re-framed for the sum. 0: in step.
    int slip = 0;
    size_t slipByte = 0;  // the byte of the block it slipped in (or by the start of), when it slipped
};

struct MergedBlock {
    // The block of the merged tape: a good copy as its take read it (state ok or repaired,
    // take says which), the vote of several copies (state merged, fromTakes the takes
    // combined, correctedBits what the repair flipped after the vote), or, when none of
    // that gave both CRCs, the best damaged copy as read.
    tape::Block block;
    std::vector<TakeCopy> copies;  // every copy of it in every take, by take, in tape order
    // For a damaged block: the payload bytes not to be trusted (missing, weak, or where
    // the copies disagree); the whole payload when nothing narrows it down. Empty when good.
    std::vector<PayloadRange> doubtful;
    std::string note;  // why a copy was left out of the sum, or why the sum was refused
};

struct Report {
    // "take 2 shares no block with take 1", "take 2 holds no block", "take 2 holds other data
    // than take 1 under the same headers: not merged" (its blocks are then kept apart, after
    // the others'), and a block whose good copies in one take differ.
    std::vector<std::string> warnings;
    int ok = 0;        // good as one take read it (ok or repaired there)
    int merged = 0;    // restored by the vote (with or without repair)
    int damaged = 0;
};

struct MergedTape {
    std::vector<MergedBlock> blocks;  // one per distinct block, in tape order
    Report report;
    int takes = 0;
};

// Merges the takes, each its blocks in tape order. A take's number (in the result's Block::take,
// fromTakes, TakeCopy::take, warnings and notes) is the Block::take its blocks carry, when all
// of them carry the same and no two takes share one; else its place among the takes. A single
// take comes back block for block, its repeats joined.
MergedTape mergeTakes(const std::vector<std::vector<tape::Block>>& takes, const Options& options = {});
// The same merge, but a block taken from a good copy takes that copy's bytes and soft values
// instead of a copy of them; the take's block keeps the rest (its place, state and trace). For
// a caller that reads no take's bytes afterwards: hours of tape are then not held twice.
MergedTape mergeTakesMovingGood(std::vector<std::vector<tape::Block>>& takes, const Options& options = {});

// The merged tape's blocks in order, as one take's (merged.blocks[i].block for every i), for
// what takes a plain list of blocks: file assembly, the listing, the UEF writer.
std::vector<tape::Block> blocksOf(const MergedTape& merged);

// Where a block came from, takes counted from 1: "ok 2" (good in take 2), "repaired 2" (good
// in take 2 after its repair), "merged 1+3", "merged 1+3 repaired", "damaged 2" (the copy kept,
// as take 2 read it).
std::string originText(const MergedBlock& block);

} // namespace velmorin::takes
