#include "robust/header.h"

#include "tape/format.h"
#include "tape/tape.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace velmorin::robust {

namespace {

namespace format = tape::format;

constexpr int maxCandidates = 32;

} // namespace

HeaderLength readHeaderLength(std::span<const uint8_t> bytes, std::span<const float> soft, size_t nameEnd, const Tuning& tuning)
{
    const size_t n = bytes.size();
    std::array<uint8_t, 32> h{};
    if (n > h.size())
        return {tuning.maxBadHeaderLength, false, nameEnd};
    std::copy(bytes.begin(), bytes.end(), h.begin());
    size_t zero = nameEnd;
    auto fits = [&] {
        const size_t crcAt = format::headerCrcAt(zero);
        return tape::tapeCrc(std::span<const uint8_t>(h).subspan(format::nameAt, crcAt - format::nameAt)) == format::crcAt(h, crcAt);
    };
    auto length = [&] { return size_t{format::little(h, format::fieldsAt(zero) + format::lengthAt, format::lengthBytes)}; };
    if (fits())
        return {length(), true, nameEnd};
    auto weakness = [&](int bit) { return std::fabs(soft[static_cast<size_t>(bit)]); };
    // The weakest bits after the sync byte, weakest first.
    const int most = std::clamp(tuning.repairCandidates, 0, maxCandidates);
    std::array<int, maxCandidates> weak{};
    int count = 0;
    for (int i = 8; i < static_cast<int>(n * 8); ++i) {
        const float a = weakness(i);
        if (!(a < tuning.weakBit) || most == 0 || (count == most && !(a < weakness(weak[static_cast<size_t>(most - 1)]))))
            continue;
        int at = std::min(count, most - 1);
        for (; at > 0 && weakness(weak[static_cast<size_t>(at - 1)]) > a; --at)
            weak[static_cast<size_t>(at)] = weak[static_cast<size_t>(at - 1)];
        weak[static_cast<size_t>(at)] = i;
        count = std::min(count + 1, most);
    }
    auto flip = [&](int bit) { h[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8)); };
    int passing = 0;
    size_t found = 0, foundZero = 0;
    // Flips of the header's own bits (not of its zero, nor of bytes after its CRC), up to
    // `most` of them.
    auto tryFlips = [&](int most) {
        auto usable = [&](int bit) {
            const size_t byte = static_cast<size_t>(bit / 8);
            return byte != zero && byte < format::dataAt(zero);
        };
        auto check = [&] {
            if (fits())
                ++passing, found = length(), foundZero = zero;
        };
        for (int i = 0; i < count; ++i) {
            if (!usable(weak[static_cast<size_t>(i)]))
                continue;
            flip(weak[static_cast<size_t>(i)]);
            check();
            for (int j = i + 1; most >= 2 && j < count; ++j) {
                if (!usable(weak[static_cast<size_t>(j)]))
                    continue;
                flip(weak[static_cast<size_t>(j)]);
                check();
                flip(weak[static_cast<size_t>(j)]);
            }
            flip(weak[static_cast<size_t>(i)]);
        }
    };
    tryFlips(2);
    for (size_t j = 1; j < nameEnd; ++j) {
        if (std::popcount(static_cast<unsigned>(h[j])) != 1 || !(weakness(static_cast<int>(j * 8) + std::countr_zero(static_cast<unsigned>(h[j]))) < tuning.weakBit))
            continue;
        const uint8_t was = h[j];
        h[j] = 0;
        zero = j;
        if (fits())
            ++passing, found = length(), foundZero = zero;
        tryFlips(1);
        h[j] = was;
    }
    if (passing == 1 && found <= tuning.maxBadHeaderLength)
        return {found, true, foundZero};
    return {tuning.maxBadHeaderLength, false, nameEnd};
}

} // namespace velmorin::robust
