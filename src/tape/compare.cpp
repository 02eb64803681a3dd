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

void add(TapeBits& out, TapeBits::Kind kind, double start, double seconds)
{
    if (!out.segments.empty() && out.segments.back().kind == kind) {
        out.segments.back().seconds += seconds;
        return;
    }
    out.segments.push_back({kind, seconds, 0, 0, start});
}

void addBit(TapeBits& out, int bit, double start)
{
    if (out.segments.empty() || out.segments.back().kind != TapeBits::Kind::bits)
        out.segments.push_back({TapeBits::Kind::bits, 0, out.bits.size(), 0, start});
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
                add(out, TapeBits::Kind::tone, s.start, s.seconds);
            break;
        case StretchKind::silence:
            if (s.seconds > 0)
                add(out, TapeBits::Kind::silence, s.start, s.seconds);
            break;
        case StretchKind::data:
            for (uint64_t i = 0; i < s.count; ++i)
                addBit(out, timeline.bit(s, i), s.start);
            break;
        case StretchKind::cycles:
            cycleBits(timeline, index, [&out](int bit, double start, double, uint64_t, uint64_t) { addBit(out, bit, start); });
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

// The original's bits [i0, i1) against the copy's [j0, j1): a part of the tapes still to align.
struct Span {
    size_t i0, i1, j0, j1;
};

// A window seen more often than this in either part does not anchor it (a run of zero bytes);
// where it lies is found by reaching along from a rarer one.
constexpr size_t commonWindow = 8;

// Hours of tape hold tens of millions of windows. Beyond this many a part's windows are sorted
// and paired a share at a time, each share those whose bits hash to it (equal windows stay
// together), so that only a share is held at once.
constexpr size_t windowsAtOnce = size_t(1) << 20;
constexpr int shareBits = 4;  // 16 shares

size_t shareOf(uint64_t value, int bits)
{
    return bits == 0 ? 0 : static_cast<size_t>((value * 0x9E3779B97F4A7C15u) >> (64 - bits));
}

// The windows lying wholly in bits [from, to) of one share, by their bits and then their place.
std::vector<std::pair<uint64_t, size_t>> windowsIn(const std::vector<uint8_t>& bits, size_t from, size_t to, size_t share,
                                                   int bitsOfShare)
{
    std::vector<std::pair<uint64_t, size_t>> all;
    if (to - from < window)
        return all;
    all.reserve(((to - from - window) >> bitsOfShare) + 1);
    uint64_t value = windowAt(bits, from);
    for (size_t j = from;; ++j) {
        if (shareOf(value, bitsOfShare) == share)
            all.push_back({value, j});
        if (j + window >= to)
            break;
        value = value << 1 | bits[j + window];
    }
    std::sort(all.begin(), all.end());
    return all;
}

// The windows found as often in one part of the original as in the copy's (rarely), the n-th
// of each with the n-th of the other, and of them the longest chain in the same order in both
// (places in the original, the longest increasing run of places in the copy). A tape that
// holds its files twice has no window found once; its first copy still pairs with the first.
std::vector<std::pair<size_t, size_t>> anchors(const std::vector<uint8_t>& original, const std::vector<uint8_t>& copy,
                                               const Span& span)
{
    const size_t longer = std::max(span.i1 - span.i0, span.j1 - span.j0);
    const size_t shorter = std::min(span.i1 - span.i0, span.j1 - span.j0);
    const int bitsOfShare = longer > windowsAtOnce ? shareBits : 0;
    std::vector<std::pair<size_t, size_t>> pairs;
    pairs.reserve(shorter);  // a window of the shorter part pairs once at most
    for (size_t share = 0; share < size_t(1) << bitsOfShare; ++share) {
        const auto a = windowsIn(original, span.i0, span.i1, share, bitsOfShare);
        const auto b = windowsIn(copy, span.j0, span.j1, share, bitsOfShare);
        for (size_t x = 0, y = 0; x < a.size() && y < b.size();) {
            if (a[x].first != b[y].first) {
                (a[x].first < b[y].first ? x : y)++;
                continue;
            }
            size_t xEnd = x, yEnd = y;
            while (xEnd < a.size() && a[xEnd].first == a[x].first)
                ++xEnd;
            while (yEnd < b.size() && b[yEnd].first == b[y].first)
                ++yEnd;
            if (xEnd - x == yEnd - y && xEnd - x <= commonWindow)
                for (size_t k = 0; k < xEnd - x; ++k)
                    pairs.push_back({a[x + k].second, b[y + k].second});
            x = xEnd;
            y = yEnd;
        }
    }
    std::sort(pairs.begin(), pairs.end());
    // Patience: tails[k] is the pair ending the best chain of k + 1 found so far.
    std::vector<size_t> tails, before(pairs.size(), SIZE_MAX);
    for (size_t k = 0; k < pairs.size(); ++k) {
        const auto at = std::lower_bound(tails.begin(), tails.end(), pairs[k].second,
                                         [&pairs](size_t t, size_t j) { return pairs[t].second < j; });
        if (at != tails.begin())
            before[k] = *(at - 1);
        if (at == tails.end())
            tails.push_back(k);
        else
            *at = k;
    }
    // The chain's pairs come before one another in pairs too: kept there, in place.
    std::vector<bool> inChain(pairs.size(), false);
    for (size_t k = tails.empty() ? SIZE_MAX : tails.back(); k != SIZE_MAX; k = before[k])
        inChain[k] = true;
    size_t kept = 0;
    for (size_t k = 0; k < pairs.size(); ++k)
        if (inChain[k])
            pairs[kept++] = pairs[k];
    pairs.resize(kept);
    return pairs;
}

} // namespace

std::vector<KeptRun> keptRuns(const std::vector<uint8_t>& original, const std::vector<uint8_t>& copy)
{
    // Windows found as often in both (and rarely), in the same order, anchor the copy to the
    // original; each is stretched both ways as far as the bits agree, and what lies between two
    // is aligned the same way by the windows rare there (a block's header, the same in every
    // block, is found once between two blocks' data). No match is taken for being nearest, so a
    // few bits at the copy's start that the original has far on cannot carry its place there.
    // Where a copy added bits that look like their neighbours (lead tone into ones), a run
    // reaches into them and the next starts after it.
    std::vector<KeptRun> runs;
    std::vector<Span> todo{{0, original.size(), 0, copy.size()}};
    while (!todo.empty()) {
        const Span span = todo.back();
        todo.pop_back();
        size_t lastI = span.i0, lastJ = span.j0;
        for (auto [i, j] : anchors(original, copy, span)) {
            if (i < lastI || j < lastJ) {
                const size_t over = std::max(lastI > i ? lastI - i : 0, lastJ > j ? lastJ - j : 0);
                if (over >= window)
                    continue;
                i += over;
                j += over;
            }
            size_t i1 = i, j1 = j;
            while (i > lastI && j > lastJ && original[i - 1] == copy[j - 1]) {
                --i;
                --j;
            }
            while (i1 < span.i1 && j1 < span.j1 && original[i1] == copy[j1]) {
                ++i1;
                ++j1;
            }
            if (i > lastI && j > lastJ)
                todo.push_back({lastI, i, lastJ, j});
            runs.push_back({i, j, i1 - i});
            lastI = i1;
            lastJ = j1;
        }
        if (lastI > span.i0 && span.i1 > lastI && span.j1 > lastJ)
            todo.push_back({lastI, span.i1, lastJ, span.j1});
    }
    std::sort(runs.begin(), runs.end(), [](const KeptRun& a, const KeptRun& b) { return a.original < b.original; });
    return runs;
}

Kept bitsKept(const std::vector<uint8_t>& original, const std::vector<uint8_t>& copy)
{
    Kept result;
    result.bits = original.size();
    for (const KeptRun& run : keptRuns(original, copy))
        result.kept += run.length;
    return result;
}

} // namespace velmorin::tape
