// Which blocks of different takes are the same block of the tape.
#pragma once

#include "tape/tape.h"

#include <cstddef>
#include <string>
#include <vector>

namespace velmorin::takes::detail {

struct CopyRef {
    int take = 0;
    size_t index = 0;  // into that take's blocks
};

struct Alignment {
    std::vector<std::vector<CopyRef>> entries;  // one per distinct block, in tape order
    std::vector<std::string> warnings;
};

// Blocks with good headers are the same block when name, load, exec, block number, length
// and flag agree (a repeat within one take, as after a rewind, joins the earlier copy;
// a file that came to its last block and starts again is a second file). A block with a
// damaged header joins only a block that lies between the same neighbours, at the place
// the neighbours give it, and agrees in most fields. A take marked apart joins nothing:
// its blocks follow the others' as blocks of their own.
// numbers name the takes in warnings (counted from 0).
Alignment alignTakes(const std::vector<std::vector<tape::Block>>& takes, const std::vector<int>& numbers,
                     double positionTolerance, const std::vector<bool>& apart = {});

} // namespace velmorin::takes::detail
