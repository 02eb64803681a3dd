// What flipping bits of a block does to its data CRC, for fixtures of damage that a CRC passes
// by chance: bits whose flips together leave the CRC as another fix leaves it.
#pragma once

#include "tape/tape.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace crc_syndromes {

// Per data bit (counted from the first data byte's least significant bit), what its flip does
// to the data CRC, and the bit that gives each such change.
struct DataSyndromes {
    size_t dataAt = 0;  // the first data byte, from the sync byte
    std::vector<uint16_t> ofBit;
    std::map<uint16_t, size_t> bitOf;
};

inline DataSyndromes dataSyndromes(const std::vector<uint8_t>& block)
{
    DataSyndromes s;
    s.dataAt = velmorin::tape::parseBlock(block).dataOffset();
    const auto data = std::span<const uint8_t>(block).subspan(s.dataAt, block.size() - 2 - s.dataAt);
    const uint16_t crc = velmorin::tape::tapeCrc(data);
    for (size_t p = 0; p < data.size() * 8; ++p) {
        std::vector<uint8_t> flipped(data.begin(), data.end());
        flipped[p / 8] ^= static_cast<uint8_t>(1u << (p % 8));
        s.ofBit.push_back(static_cast<uint16_t>(velmorin::tape::tapeCrc(flipped) ^ crc));
        s.bitOf[s.ofBit.back()] = p;
    }
    return s;
}

// count data bits (two or more), none of them in avoid, whose flips together change the CRC
// as syndrome says: the first count - 2 from `from` on, the last two found to fit. Empty when
// there are none. (The polynomial's factor x + 1 sees every odd number of flips: a fix and the
// damage it passes for make an even number.)
inline std::vector<size_t> bitsWithSyndrome(const DataSyndromes& s, uint16_t syndrome, size_t count,
                                            const std::vector<size_t>& avoid, size_t from = 300)
{
    std::vector<size_t> bits;
    auto taken = [&](size_t p) {
        return std::find(avoid.begin(), avoid.end(), p) != avoid.end() || std::find(bits.begin(), bits.end(), p) != bits.end();
    };
    for (size_t p = from; bits.size() + 2 < count && p < s.ofBit.size(); ++p)
        if (!taken(p)) {
            bits.push_back(p);
            syndrome ^= s.ofBit[p];
        }
    for (size_t a = from; bits.size() + 2 == count && a < s.ofBit.size(); ++a) {
        const auto it = s.bitOf.find(static_cast<uint16_t>(syndrome ^ s.ofBit[a]));
        if (taken(a) || it == s.bitOf.end() || it->second == a || taken(it->second))
            continue;
        bits.push_back(a);
        bits.push_back(it->second);
        return bits;
    }
    return {};
}

} // namespace crc_syndromes
