// Several recordings of one tape: one list of blocks from all of them.
#pragma once

#include "tape/tape.h"

#include <string>
#include <vector>

namespace velmorin::rescue {

// The blocks of every take in one tape order, through the merge of takes: every block from a
// take that read it cleanly, else the copies' vote, else the best damaged copy as read. Each
// block keeps the take it came from. What the merge had to leave apart is told in warnings.
std::vector<tape::Block> mergeTakes(std::vector<std::vector<tape::Block>> takes,
                                    std::vector<std::string>* warnings = nullptr);

} // namespace velmorin::rescue
