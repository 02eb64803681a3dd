// Set bits counted with shifts and masks. The baseline build has no popcount instruction, so
// std::popcount there is a call into the compiler's library; the sync hunt counts the errors
// in a candidate's last bits on every bin of a lead.
#pragma once

#include <cstdint>

namespace velmorin::robust {

constexpr int bitsSet(uint64_t x)
{
    x = x - ((x >> 1) & 0x5555555555555555u);
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

static_assert(bitsSet(0) == 0 && bitsSet(1) == 1 && bitsSet(0xA9) == 4 && bitsSet(~uint64_t(0)) == 64 && bitsSet(uint64_t(1) << 63) == 1);

} // namespace velmorin::robust
