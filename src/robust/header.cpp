/*
 * Works out a block's data length from header bytes that may be misread. The CRC is tried on the
 * bytes as they stand, and only when it fails is a fix sought for each place the name could end.
 * Fixes are applied to copies, so the caller's bytes stay as read, and nothing is kept between
 * calls.
 */
#include "robust/header.h"

#include "tape/format.h"
#include "tape/repair.h"
#include "tape/tape.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <optional>
#include <vector>

namespace velmorin::robust {

namespace {

namespace format = tape::format;

// The length in a header whose name's zero is at zero, with the bits of fix flipped.
size_t lengthOf(std::span<const uint8_t> bytes, size_t zero, const std::vector<int>& fix)
{
    std::array<uint8_t, format::lengthBytes> length{};
    const size_t at = format::fieldsAt(zero) + format::lengthAt;
    for (size_t i = 0; i < length.size(); ++i)
        length[i] = bytes[at + i];
    // Fix bits count from the first byte of the block, lowest bit first: with at = 20, bit 163 is
    // byte 20, bit 3, and flips 8 in length[0]. Bits outside the length are passed over.
    for (int bit : fix) {
        const size_t byte = static_cast<size_t>(bit / 8);
        if (byte >= at && byte < at + length.size())
            length[byte - at] ^= static_cast<uint8_t>(1u << (bit % 8));
    }
    return format::little(length, 0, length.size());
}

} // namespace

HeaderLength readHeaderLength(std::span<const uint8_t> bytes, std::span<const float> soft, size_t nameEnd, const Tuning& tuning)
{
    const HeaderLength unknown{tuning.maxBadHeaderLength, false, nameEnd};
    // Guards the indexing below, which trusts nameEnd and reads eight soft values a byte.
    if (nameEnd == 0 || bytes.size() < format::dataAt(nameEnd) || soft.size() < bytes.size() * 8)
        return unknown;
    const size_t crcAt = format::headerCrcAt(nameEnd);
    if (tape::tapeCrc(bytes.subspan(format::nameAt, crcAt - format::nameAt)) == format::crcAt(bytes, crcAt))
        return {lengthOf(bytes, nameEnd, {}), true, nameEnd};

    tape::RepairSettings settings;
    settings.weakBelow = tuning.weakBit;
    settings.listSize = tuning.repairCandidates;
    // The fix for a layout with the name's zero at zero: one that leaves that byte zero, and
    // for a zero read as one weak bit set, clears that bit.
    auto fixFor = [&](size_t zero) -> std::optional<std::vector<int>> {
        const size_t end = format::dataAt(zero);
        const tape::CrcSpan header{format::nameAt, end};
        auto fix = tape::findFix(bytes.first(end), soft.first(end * 8), std::span(&header, 1), settings);
        if (!fix)
            return std::nullopt;
        uint8_t zeroByte = bytes[zero];
        for (int bit : *fix)
            if (static_cast<size_t>(bit / 8) == zero)
                zeroByte ^= static_cast<uint8_t>(1u << (bit % 8));
        // A fix can satisfy the CRC yet leave this byte set, and then the name would not end here,
        // so the layout contradicts itself.
        if (zeroByte != 0)
            return std::nullopt;
        return fix;
    };
    int layouts = 0;
    HeaderLength found = unknown;
    auto consider = [&](size_t zero) {
        if (const auto fix = fixFor(zero)) {
            ++layouts;
            found = {lengthOf(bytes, zero, *fix), true, zero};
        }
    };
    consider(nameEnd);
    for (size_t j = format::nameAt; j < nameEnd; ++j) {
        const unsigned byte = bytes[j];
        // One set bit makes countr_zero find the very bit to clear: 0x10 looks up soft value 4 of
        // byte j.
        if (std::popcount(byte) == 1 && std::fabs(soft[j * 8 + static_cast<size_t>(std::countr_zero(byte))]) < tuning.weakBit)
            consider(j);
    }
    // found holds the last layout that had a fix, so with two there is no telling which is right.
    if (layouts == 1 && found.length <= tuning.maxBadHeaderLength)
        return found;
    return unknown;
}

} // namespace velmorin::robust
