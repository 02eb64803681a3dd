// A block's length from its header as read, which may be damaged: the framer must know where
// a block ends before the block's own CRC can say anything.
#pragma once

#include "robust/tuning.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmorin::robust {

struct HeaderLength {
    size_t length = 0;   // the data length the header gives
    bool known = false;  // the header's CRC holds, or a fix of its weak bits makes it hold
    size_t nameEnd = 0;  // the index of the name's zero (moved when the fix moves it)
};

// bytes runs from the sync byte to the header's CRC, the name's zero at nameEnd; soft holds
// their soft values, 8 a byte. A header whose CRC fails is given the fix of its weak bits
// that the CRC-aided repair's odds test takes (tape::findFix over the header); a weak name
// byte one flip from zero may be the name's end (read as something else, it puts every
// field a byte late), a layout of its own whose fix must clear it. When exactly one layout
// has a fix, the length is that fix's (the block itself is repaired, or not, when it ends).
// Without one, the largest block's length, not known.
HeaderLength readHeaderLength(std::span<const uint8_t> bytes, std::span<const float> soft, size_t nameEnd, const Tuning& tuning);

} // namespace velmorin::robust
