// Several recordings of one tape: one list of blocks from all of them.
#pragma once

#include "tape/tape.h"

#include <vector>

namespace velmorin::rescue {

// The blocks of every take in one tape order. The first take's blocks stand as they are;
// a block of a later take (identified by name, load, exec, number, length and flag, which a
// good header CRC vouches for) takes the place of a damaged copy already there, is dropped
// when a good copy is there, and is put in after the block it followed in its own take when
// no earlier take had it. Blocks of later takes whose header failed its CRC are dropped:
// nothing says where they belong. Each block keeps its take number.
std::vector<tape::Block> mergeTakes(std::vector<std::vector<tape::Block>> takes);

} // namespace velmorin::rescue
