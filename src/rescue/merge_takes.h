// Several recordings of one tape: one list of blocks from all of them.
#pragma once

#include "takes/timeline_merge.h"
#include "tape/tape.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velmorin::rescue {

// A take's copy of a block that the merge left out of the block's sum: it disagreed with the
// other copies beyond what the noise of both explains (out of step, or another block).
struct LeftOutCopy {
    int take = 0;        // counted from 0
    std::string name;    // the block's, as merged
    int number = 0;
    double time = 0;     // where the copy lay in its take, seconds
    std::string why;     // the merge's note on the block
};

// A copy whose bit clock slipped partway through a block, re-framed from there for the merge.
struct SlippedCopy {
    int take = 0;        // counted from 0
    std::string name;    // the block's, as merged
    int number = 0;
    double time = 0;     // where the copy lay in its take, seconds
    size_t byte = 0;     // the block's byte (from the sync byte) where its frames ran off
    int shift = 0;       // bits its frames ran ahead of the tape's: +1 a bit dropped, -1 one too many
};

struct MergedTakes {
    std::vector<tape::Block> blocks;    // in tape order
    std::vector<std::string> origins;   // of each block: "ok 2", "merged 1+3", "damaged 2", ...
    std::vector<std::string> warnings;  // what the merge had to leave apart
    std::vector<LeftOutCopy> leftOut;   // copies left out of a block's sum, in tape order
    std::vector<SlippedCopy> slipped;   // copies re-framed where their clock slipped, in tape order
    // The takes' timelines merged around the blocks, when asked for.
    std::optional<takes::MergedTimeline> timeline;
    // Of each block, whether it lies in a loader's stream (tape::inStream) in every take that
    // heard it (tapes rebuilt from blocks show nothing), at least one: the same whatever the
    // order of the takes. Empty when no tapes were given.
    std::vector<bool> inStream;
};

// The blocks of every take in one tape order, through the merge of takes: every block from a
// take that read it cleanly, else the copies' vote, else the best damaged copy as read. Each
// block keeps the take it came from. A block made by the vote keeps the signal trace of the
// copy it was placed by (the vote itself has no signal), so the place where that copy went
// wrong can still be drawn. tapes, when given, are the takes' own (one per take): the blocks
// in a loader's stream are found in them, and with below the merged timeline is made of them.
// The tapes are emptied once read (before the merge, when not below): a caller reads them no
// more, and never holds them beside the merge.
MergedTakes mergeTakes(std::vector<std::vector<tape::Block>> takes, std::span<takes::TakeTape> tapes = {},
                       bool below = false);

} // namespace velmorin::rescue
