// The cycle detector's search over the bytes of a source's span, shared by the cycle
// detector and the byte reader's fast path. Internal to the decoder.
#pragma once

#include "decode/decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace velmorin::bytesearch {

// The fast path works on the source's bytes as they are, turned so that the level being
// tracked is always a maximum: v = byte ^ flip. With polarity +1 a centred sample is
// byte - 127, with -1 it is 127 - byte = (255 - byte) - 128; so a peak is tracked on
// v = byte (offset 127) or v = ~byte (offset 128), a trough on the complement of those.
// A level outside 0..255 in these terms (one left from the other polarity) keeps the search
// on the centred path.
struct ByteLevels {
    uint8_t flip;   // 0x00 or 0xff: the peak's bytes; the trough's are the complement
    int32_t offset; // a peak's v - offset is the centred sample
};

inline ByteLevels byteLevels(const ClassicDecoder& d)
{
    return d.polarity < 0 ? ByteLevels{0xff, 128} : ByteLevels{0x00, 127};
}

inline bool isByte(int32_t v)
{
    return 0 <= v && v <= 255;
}

// The highest byte that ends a half cycle at the tracked level: the rule asks for a drop of
// at least half the distance to the fixed level (cycle halves) or of more than a third of it
// (flanks). A distance below zero counts as zero, as the centred cycle rule gives the same
// answer there; a flank search never starts below zero, where a third would differ.
template <bool flank>
inline int32_t endLevel(int32_t tracked, int32_t fixed)
{
    if constexpr (flank) {
        const auto distance = static_cast<uint32_t>(tracked > fixed ? tracked - fixed : 0);
        return tracked - static_cast<int32_t>(distance / 3) - 1;
    } else {
        // tracked - (tracked - fixed) / 2 rounded down is half way up, rounded up.
        return std::min(tracked, (tracked + fixed + 1) >> 1);
    }
}

// The first byte of p[0..n) that ends the half cycle, or n when none does; tracked follows
// every byte taken. A byte above the tracked level becomes the tracked level (one equal to it
// leaves the level where it is, whether the rule calls that extending a trough or not); any
// other ends the half cycle at or below the end level. While the bytes climb only the level
// follows them; the end level is worked out once, when a byte stops short of the level.
// Flipped, the levels are compared with the bytes as they are, the comparisons turned, so
// that no byte needs turning.
template <bool flank, bool flipped>
inline size_t findEnd(const uint8_t* p, size_t n, uint8_t& tracked, uint8_t fixed)
{
    const auto raw = [](int32_t v) { return flipped ? 255 - v : v; };
    const auto above = [](int32_t b, int32_t level) { return flipped ? b < level : b > level; };
    const auto ends = [](int32_t b, int32_t end) { return flipped ? b >= end : b <= end; };
    int32_t level = raw(tracked); // as a byte of the span
    size_t i = 0;
    // Where eight bytes are left, eight are looked at without testing for the end between them.
    for (;;) {
        int32_t b;
        // Climbing: up to the first byte not above the level.
        for (;;) {
            if (n - i >= 8) {
                size_t k = 0;
#pragma GCC unroll 8
                for (; k < 8; ++k) {
                    if (!above(p[i + k], level))
                        break;
                    level = p[i + k];
                }
                i += k;
                if (k < 8)
                    break;
            } else {
                if (i == n) {
                    tracked = static_cast<uint8_t>(raw(level));
                    return n;
                }
                if (!above(p[i], level))
                    break;
                level = p[i++];
            }
        }
        // Falling back: up to the first byte at or below the end level, or above the level.
        const int32_t end = raw(endLevel<flank>(raw(level), fixed));
        bool climbs = false;
        while (!climbs) {
            if (n - i >= 8) {
                size_t k = 0;
#pragma GCC unroll 8
                for (; k < 8; ++k) {
                    b = p[i + k];
                    if (above(b, level)) {
                        climbs = true;
                        break;
                    }
                    if (ends(b, end)) {
                        tracked = static_cast<uint8_t>(raw(level));
                        return i + k;
                    }
                }
                i += k;
            } else {
                if (i == n) {
                    tracked = static_cast<uint8_t>(raw(level));
                    return n;
                }
                b = p[i];
                if (above(b, level))
                    break;
                if (ends(b, end)) {
                    tracked = static_cast<uint8_t>(raw(level));
                    return i;
                }
                ++i;
            }
        }
    }
}

template <bool flank>
inline size_t findHalfCycleEnd(const uint8_t* p, size_t n, uint8_t flip, uint8_t& tracked, uint8_t fixed)
{
    return flip ? findEnd<flank, true>(p, n, tracked, fixed) : findEnd<flank, false>(p, n, tracked, fixed);
}

} // namespace velmorin::bytesearch
