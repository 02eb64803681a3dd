#include "takes/slip.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmorin::takes::detail {

namespace {

// A data bit's place in the frames, counting from the sync byte's start bit.
int64_t streamOf(size_t bit)
{
    return static_cast<int64_t>(bit / 8) * frameBits + 1 + static_cast<int64_t>(bit % 8);
}

int64_t floorMod(int64_t a, int64_t m)
{
    return ((a % m) + m) % m;
}

// The copy's data bit read at frame place q, or -1 where q is a start or stop bit of its frames.
int64_t dataBitAt(int64_t q)
{
    if (q < 0)
        return -1;
    const int64_t inFrame = q % frameBits;
    return inFrame >= 1 && inFrame <= 8 ? q / frameBits * 8 + inFrame - 1 : -1;
}

// The copy's bit that the block's data bit is read from, taken shift places on; -1 none.
int64_t sourceOf(size_t bit, int shift, size_t copyBits)
{
    const int64_t at = dataBitAt(streamOf(bit) - shift);
    return at >= 0 && static_cast<size_t>(at) < copyBits ? at : -1;
}

int agreement(float copy, float others)
{
    if (copy == 0 || others == 0)
        return 0;
    return (copy > 0) == (others > 0) ? 1 : -1;
}

// Shifted into step, a copy may disagree with the others in one bit in this many at most: copies
// of one block read where the takes still give a file differ in a few bits of a block's two
// thousand, junk (or a copy shifted wrongly) in half of them; without this bound, junk against
// junk found a shift by chance some times in 20,000 trials of random damage.
constexpr int mostDisagreeing = 8;
// The first bit of the block's sync byte is not looked at: the sync hunt sets it as it should be.
constexpr size_t firstBit = 8;

} // namespace

std::optional<Slip> findSlip(std::span<const float> copy, std::span<const float> others)
{
    const size_t bits = others.size();
    if (bits <= firstBit)
        return std::nullopt;
    std::optional<Slip> best;
    int bestGain = minGain - 1;
    std::vector<int> gainFrom(bits + 1);
    for (int shift = -mostShift; shift <= mostShift; ++shift) {
        if (shift == 0)
            continue;
        // gainFrom[i]: how many more bits from i on agree with the others read shifted than as read.
        gainFrom[bits] = 0;
        for (size_t i = bits; i-- > firstBit;) {
            const float asRead = i < copy.size() ? copy[i] : 0.0f;
            const int64_t source = sourceOf(i, shift, copy.size());
            const float shifted = source >= 0 ? copy[static_cast<size_t>(source)] : 0.0f;
            gainFrom[i] = gainFrom[i + 1] + agreement(shifted, others[i]) - agreement(asRead, others[i]);
        }
        size_t from = firstBit;
        for (size_t i = firstBit; i < bits; ++i)
            if (gainFrom[i] > gainFrom[from])
                from = i;
        if (gainFrom[from] <= bestGain)
            continue;
        // Shifted, the later part must agree with the others as copies of one block do, not as
        // junk does half the time.
        int counted = 0, differ = 0;
        for (size_t i = from; i < bits; ++i) {
            const int64_t source = sourceOf(i, shift, copy.size());
            const int a = source >= 0 ? agreement(copy[static_cast<size_t>(source)], others[i]) : 0;
            counted += a != 0;
            differ += a < 0;
        }
        if (differ * mostDisagreeing > counted)
            continue;
        // The copy's own bits that the shift puts on the tape's start bits (0) and stop bits (1),
        // from the slip on: a copy in step that is compared with a slipped one would need the
        // shift the other way, and reads data there.
        int framing = 0, framedRight = 0;
        for (int64_t q = streamOf(from) - shift; dataBitAt(q) < static_cast<int64_t>(copy.size()); ++q) {
            const int64_t data = dataBitAt(q);
            if (data < 0)
                continue;
            const int64_t onTape = floorMod(q + shift, frameBits);
            if (onTape != 0 && onTape != frameBits - 1)
                continue;
            const float v = copy[static_cast<size_t>(data)];
            ++framing;
            framedRight += (v > 0) == (onTape == frameBits - 1) && v != 0 ? 1 : 0;
        }
        if (framing < 8 || framedRight * 10 < framing * 9)
            continue;
        best = Slip{from, shift, gainFrom[from]};
        bestGain = gainFrom[from];
    }
    return best;
}

std::vector<float> reframed(std::span<const float> copy, size_t bits, const Slip& slip)
{
    std::vector<float> out(bits, 0.0f);
    const size_t guardFrom = slip.from > guardBits ? slip.from - guardBits : 0;
    for (size_t i = 0; i < bits; ++i) {
        if (i < guardFrom) {
            out[i] = i < copy.size() ? copy[i] : 0.0f;
        } else if (i >= slip.from + guardBits) {
            const int64_t source = sourceOf(i, slip.shift, copy.size());
            out[i] = source >= 0 ? copy[static_cast<size_t>(source)] : 0.0f;
        }
    }
    return out;
}

} // namespace velmorin::takes::detail
