// Where in a block it went wrong, in words and as the bytes around the place.
#pragma once

#include "tape/tape.h"

#include <string>

namespace velmorin::htmlreport {

// The bit to show, as an index into the block's soft values (8 a byte from the sync byte,
// least significant first): the one the decoder marked in its trace, else the first one a
// repair flipped, else the weakest; -1 when the block has no soft values.
int placeBit(const tape::Block& block);

// Where that bit lies: "bit 3 of byte 0x1c (data byte 0x05)", "bit 0 of byte 0x09 (header)".
std::string bitPlace(const tape::Block& block, int bit);

// One plain sentence (HTML-safe, ending with a full stop) of what went wrong: lock lost and
// why, a CRC that failed and with how many weak bits, what the repair or the merge did.
// takeSeconds is the length of the block's take (0 when unknown).
std::string whatWentWrong(const tape::Block& block, double takeSeconds);

// An inline SVG of at least three bytes either side of the bit (as far as the block goes):
// each byte's value in hexadecimal and its offset in the block, and under it the soft values
// of its eight bits as bars against a scale, the weak ones and the place marked. Empty when
// the block has no bytes.
std::string bytesPicture(const tape::Block& block, int bit);

} // namespace velmorin::htmlreport
