// CRC-aided correction: when a block's CRC fails, the weakest bits are the likely culprits.
#pragma once

#include "tape/tape.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace velmorin::tape {

// How the repair reads soft values and how far it looks.
struct RepairSettings {
    // A bit whose soft value is below this in magnitude is weak: only weak bits are flipped.
    float weakBelow = 0.5f;
    // The weakest bits that pairs and triples are drawn from (the list search); at most 64.
    int listSize = 24;
    // Of the fixes of up to three of those bits, only the likeliest this many may be taken: a
    // block may hold damage its soft values do not show (a click read as sure), and then each
    // fix the search may take passes the CRC by chance once in 65,536 whatever the odds say.
    int listLength = 64;
    // Log-likelihood ratio per unit of soft value; 0 when the soft values have a scale of
    // their own, which is then estimated from the block (2 m / v, Gaussian noise on two levels).
    double llrPerUnit = 0;
};

// Log-likelihood ratio per unit of soft value for a block's soft values (one per bit, the sync
// byte's first): 2 m / v, with m the mean and v the variance of their magnitudes after the sync
// byte, as for Gaussian noise on two levels +m and -m; as settings give it when they do; 0 when
// there is nothing to go by.
double llrScale(std::span<const float> soft, const RepairSettings& settings = {});

// bytes [begin, end) end with the CRC of the rest: the header from the byte after the sync
// byte, or the payload.
struct CrcSpan {
    size_t begin = 0;
    size_t end = 0;
};

// The list search: the flips of weak bits that make every span's CRC hold, found through the
// CRC syndrome (the single bit it points to; pairs and triples with the weakest bits of the
// list, ordered by their joint likelihood, the listLength likeliest), taken only when the soft values make the fix at
// least requiredOdds times likelier than every other fix that holds and than the error
// patterns left untried passing by chance (one in 65,536). soft holds one value per bit of
// bytes, least significant bit first; bits outside the spans are never flipped. Returns the
// bit indices to flip, or nothing.
std::optional<std::vector<int>> findFix(std::span<const uint8_t> bytes, std::span<const float> soft,
                                        std::span<const CrcSpan> spans, const RepairSettings& settings);

// The odds a fix must have over the alternatives: never a repaired block likelier wrong than
// one in this many.
constexpr double requiredOdds = 1e5;

// Repairs a block whose CRC failed by flipping weak bits (findFix over its header and its
// payload). A flip is kept only when the block then parses with both CRCs good and its length
// still fits what was read. Then block holds the corrected bytes and header, its state is
// repaired and correctedBits names the flipped bits. Returns whether it was repaired. A block
// without soft values, a good block, or one cut short is left as it is.
bool repairBlock(Block& block, const RepairSettings& settings);
// The same with the soft values on their own scale (weakBelow in their units).
bool repairBlock(Block& block, float weakBelow, int listSize = 24);

// What the blocks around a block say its header is: the name, load and execution addresses
// and spare bytes of its file's block before it. When the file's block after it follows, two
// numbers on, it is the one between: its number one more, length 256 and the flag of the block
// before; else number, length and flag are left to what was read (complete is false).
struct PredictedHeader {
    BlockHeader header;
    bool complete = false;
};

// From the nearest good blocks before and after a damaged one (after may be null): nothing
// when before is missing, not good, or its file's last block, or when after is of the same
// file but more than one number on.
std::optional<PredictedHeader> predictHeader(const Block* before, const Block* after);

// A block whose header failed, repaired from its predicted header. Where the header as read
// differs from the prediction only in weak bits, whose odds together are not too low for a
// header the blocks around foretell (and the CRC then holds, after at most a fix of weak bits
// in the CRC bytes), it takes the predicted header. Where the header cannot be read, the block
// is the predicted block when the prediction is complete, placeFits (the caller's check that
// it lies between the blocks around it), its length fits what was read and its data CRC holds as read; the header CRC is
// then the prediction's own. Either way the data must then hold, as read or after the repair
// of weak bits. Returns whether it was repaired (state repaired, correctedBits the bits that
// changed).
bool repairFromPrediction(Block& block, const PredictedHeader& predicted, bool placeFits, const RepairSettings& settings);

} // namespace velmorin::tape
