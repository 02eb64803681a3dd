// CRC-aided correction: when a block's CRC fails, the weakest bits are the likely culprits.
#pragma once

#include "tape/tape.h"

namespace velmorin::tape {

// The bits whose soft value is below weakBelow in magnitude are candidates; of them the
// maxCandidates weakest are tried, each alone and then in pairs. A flip is accepted only
// when the block then parses with both CRCs good and its length and bytes still fit what
// was read, when no other flip tried does too, and when the soft values make it far likelier
// than the errors left untried passing the CRC by chance (a block with many doubtful bits is
// not repaired: with 78 tries against a 16-bit CRC a wrong fix would be accepted about once
// in 840 such blocks). Then block holds the corrected bytes and header, its state is
// repaired and correctedBits names the flipped bits. Returns whether it was repaired. A
// block without soft values, a good block, or one cut short is left as it is. The soft
// values may have any scale; weakBelow is in the same units.
bool repairBlock(Block& block, float weakBelow, int maxCandidates = 12);

} // namespace velmorin::tape
