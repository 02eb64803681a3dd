// What a take keeps of its blocks as the decoder hands them on: only what may still be read.
// A tape of hours holds thousands of blocks, and a block's soft values and signal trace are
// some kilobytes each.
#pragma once

#include "tape/tape.h"

#include <cstddef>
#include <vector>

namespace velmorin::rescue {

// A take's blocks in tape order, each kept as it comes:
// - soft values where the merge of takes reads them (a block not read cleanly) and where the
//   report may draw them (the first htmlreport::drawnPlaces repaired blocks, and only when a
//   report is made, that is traces > 0); a block read cleanly, or a repaired one beyond those,
//   keeps none;
// - at most traces signal traces, the damaged blocks' before the repaired ones', each in tape
//   order: a damaged block's trace takes the place of the last repaired one's kept; a trace
//   not kept is marked as dropped.
class KeptBlocks {
public:
    explicit KeptBlocks(size_t traces) : traces(traces) {}
    // Keeps the block, without what no one will read; returns it as kept.
    const tape::Block& add(tape::Block&& block);
    std::vector<tape::Block> blocks;

private:
    void keepTrace(tape::Block& block);

    size_t traces;
    std::vector<size_t> withTrace;  // the blocks that keep their traces, in tape order
    size_t repairedWithSoft = 0;
};

} // namespace velmorin::rescue
