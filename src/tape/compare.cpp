#include "tape/compare.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace velmorin::tape {

namespace {

// Bits compared a window at a time when a run is looked for: long enough that a window found
// by chance elsewhere in hours of tape is out of the question.
constexpr size_t window = 64;

void add(TapeBits& out, TapeBits::Kind kind, double seconds)
{
    if (!out.segments.empty() && out.segments.back().kind == kind) {
        out.segments.back().seconds += seconds;
        return;
    }
    out.segments.push_back({kind, seconds, 0, 0});
}

void addBit(TapeBits& out, int bit)
{
    if (out.segments.empty() || out.segments.back().kind != TapeBits::Kind::bits)
        out.segments.push_back({TapeBits::Kind::bits, 0, out.bits.size(), 0});
    out.bits.push_back(static_cast<uint8_t>(bit));
    ++out.segments.back().count;
}

const char* kindName(TapeBits::Kind kind)
{
    switch (kind) {
    case TapeBits::Kind::tone: return "tone";
    case TapeBits::Kind::silence: return "silence";
    case TapeBits::Kind::bits: return "data";
    }
    return "?";
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", value);
    return text;
}

uint64_t windowAt(const std::vector<uint8_t>& bits, size_t at)
{
    uint64_t value = 0;
    for (size_t i = 0; i < window; ++i)
        value = value << 1 | bits[at + i];
    return value;
}

} // namespace

TapeBits tapeBits(const Timeline& timeline)
{
    TapeBits out;
    for (size_t index = 0; index < timeline.size(); ++index) {
        const Stretch& s = timeline[index];
        switch (s.kind) {
        case StretchKind::tone:
            if (s.seconds > 0)
                add(out, TapeBits::Kind::tone, s.seconds);
            break;
        case StretchKind::silence:
            if (s.seconds > 0)
                add(out, TapeBits::Kind::silence, s.seconds);
            break;
        case StretchKind::data:
            for (uint64_t i = 0; i < s.count; ++i)
                addBit(out, timeline.bit(s, i));
            break;
        case StretchKind::cycles:
            cycleBits(timeline, index, [&out](int bit, double, double, uint64_t, uint64_t) { addBit(out, bit); });
            break;
        }
    }
    return out;
}

std::string differences(const TapeBits& original, const TapeBits& copy, const Tolerance& tolerance)
{
    const size_t n = std::min(original.segments.size(), copy.segments.size());
    for (size_t i = 0; i < n; ++i) {
        const TapeBits::Segment& a = original.segments[i];
        const TapeBits::Segment& b = copy.segments[i];
        const std::string where = "segment " + std::to_string(i) + " (" + kindName(a.kind) + ")";
        if (a.kind != b.kind)
            return where + ": the copy has " + kindName(b.kind);
        switch (a.kind) {
        case TapeBits::Kind::tone:
            if (std::abs(a.seconds - b.seconds) > tolerance.toneShare * a.seconds)
                return where + ": " + number(a.seconds) + " s, the copy " + number(b.seconds) + " s";
            break;
        case TapeBits::Kind::silence:
            if (std::abs(a.seconds - b.seconds) > tolerance.silenceSeconds)
                return where + ": " + number(a.seconds) + " s, the copy " + number(b.seconds) + " s";
            break;
        case TapeBits::Kind::bits:
            if (a.count != b.count)
                return where + ": " + std::to_string(a.count) + " bits, the copy " + std::to_string(b.count);
            for (uint64_t k = 0; k < a.count; ++k)
                if (original.bits[a.firstBit + k] != copy.bits[b.firstBit + k])
                    return where + ": bit " + std::to_string(k) + " differs";
            break;
        }
    }
    if (original.segments.size() != copy.segments.size())
        return std::to_string(original.segments.size()) + " segments, the copy " + std::to_string(copy.segments.size());
    return {};
}

namespace {

// Every window of bits, by its bits and then its place, to find where a run goes on.
std::vector<std::pair<uint64_t, size_t>> windows(const std::vector<uint8_t>& bits)
{
    std::vector<std::pair<uint64_t, size_t>> all;
    if (bits.size() < window)
        return all;
    all.reserve(bits.size() - window + 1);
    uint64_t value = windowAt(bits, 0);
    for (size_t j = 0;; ++j) {
        all.push_back({value, j});
        if (j + window >= bits.size())
            break;
        value = value << 1 | bits[j + window];
    }
    std::sort(all.begin(), all.end());
    return all;
}

// How far past from the window value next lies in bits; none: SIZE_MAX.
size_t distance(const std::vector<std::pair<uint64_t, size_t>>& index, uint64_t value, size_t from)
{
    const auto at = std::lower_bound(index.begin(), index.end(), std::make_pair(value, from));
    return at != index.end() && at->first == value ? at->second - from : SIZE_MAX;
}

} // namespace

Kept bitsKept(const std::vector<uint8_t>& original, const std::vector<uint8_t>& copy)
{
    Kept result;
    result.bits = original.size();
    const auto originalWindows = windows(original);
    const auto copyWindows = windows(copy);
    size_t i = 0, j = 0;
    bool inRun = false;
    while (i < original.size()) {
        if (j < copy.size() && original[i] == copy[j]) {
            if (!inRun && i + window <= original.size() && j + window <= copy.size())
                inRun = std::equal(original.begin() + static_cast<std::ptrdiff_t>(i),
                                   original.begin() + static_cast<std::ptrdiff_t>(i + window),
                                   copy.begin() + static_cast<std::ptrdiff_t>(j));
            if (inRun) {
                ++result.kept;
                ++i;
                ++j;
                continue;
            }
        }
        inRun = false;
        // The runs part here: bits changed (both go on alike a few bits on), the copy added
        // bits (the original goes on further on in the copy) or dropped some (the copy goes
        // on further on in the original). The nearest is taken; none: both go on a bit.
        size_t changed = SIZE_MAX;
        for (size_t d = 1; d <= window && i + d + window <= original.size() && j + d + window <= copy.size(); ++d) {
            if (std::equal(original.begin() + static_cast<std::ptrdiff_t>(i + d),
                           original.begin() + static_cast<std::ptrdiff_t>(i + d + window),
                           copy.begin() + static_cast<std::ptrdiff_t>(j + d))) {
                changed = d;
                break;
            }
        }
        const size_t added = i + window <= original.size() ? distance(copyWindows, windowAt(original, i), j) : SIZE_MAX;
        const size_t dropped = j + window <= copy.size() ? distance(originalWindows, windowAt(copy, j), i) : SIZE_MAX;
        if (changed == SIZE_MAX && added == SIZE_MAX && dropped == SIZE_MAX) {
            ++i;
            j = std::min(j + 1, copy.size());
            continue;
        }
        if (changed <= added && changed <= dropped) {
            i += changed;
            j += changed;
        } else if (added <= dropped) {
            j += added;
        } else {
            i += dropped;
        }
        inRun = true;
    }
    return result;
}

} // namespace velmorin::tape
