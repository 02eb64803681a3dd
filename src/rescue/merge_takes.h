// Several recordings of one tape: one list of blocks from all of them.
#pragma once

#include "tape/tape.h"

#include <string>
#include <vector>

namespace velmorin::rescue {

struct MergedTakes {
    std::vector<tape::Block> blocks;    // in tape order
    std::vector<std::string> origins;   // of each block: "ok 2", "merged 1+3", "damaged 2", ...
    std::vector<std::string> warnings;  // what the merge had to leave apart
};

// The blocks of every take in one tape order, through the merge of takes: every block from a
// take that read it cleanly, else the copies' vote, else the best damaged copy as read. Each
// block keeps the take it came from. A block made by the vote keeps the signal trace of the
// copy it was placed by (the vote itself has no signal), so the place where that copy went
// wrong can still be drawn.
MergedTakes mergeTakes(std::vector<std::vector<tape::Block>> takes);

} // namespace velmorin::rescue
