// A copy whose bit clock slipped partway through a block: a bit dropped or one too many, and
// from there on every frame of ten is read off by that many bits, so every byte after the
// slip is misframed. Against the sum of the other copies the slip shows as agreement that
// collapses from one point on and comes back when the copy's later bits are taken that many
// places on; the copy's own bits that then fall on the tape's start and stop bits read as
// those (0 and 1), which tells the slipped copy from the one it is compared with. Bits are
// 8 a byte from the sync byte, least significant first, as tape::Block holds them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace velmorin::takes::detail {

struct Slip {
    size_t from = 0;  // the block's data bit (8 a byte) from which the copy is read shifted
    int shift = 0;    // bits the copy's frames run ahead of the tape's: +1 a bit dropped, -1 one inserted
    int gain = 0;     // bits from there on that agree with the others once shifted, less those as read
};

// Frames of ten on tape: a start bit, eight data bits, a stop bit.
inline constexpr int frameBits = 10;
// Shifts tried: a slip of one or two bits either way.
inline constexpr int mostShift = 2;

// Where the copy's bits (log-likelihood ratios, positive for a 1; 0 where it has none) fall
// out of step with others (the other copies' sum over the whole block) and the shift that
// brings them back, when that is beyond doubt: the later part then agrees with the others in
// at least minGain more bits than as read, and at least nine in ten of its bits that fall on
// start and stop bits read as them. Nothing when the copy is in step or no shift explains it.
std::optional<Slip> findSlip(std::span<const float> copy, std::span<const float> others);

// The copy's bits in the block's frames, bits long: as read before slip.from, taken shift
// places on after it; the bits the copy read as start and stop bits, those beyond its end and
// those within guardBits of the slip (where it happened is known to a few bits) are 0.
std::vector<float> reframed(std::span<const float> copy, size_t bits, const Slip& slip);

inline constexpr int minGain = 32;
inline constexpr size_t guardBits = 16;

} // namespace velmorin::takes::detail
