#include "tape/custom_data.h"

#include "tape/format.h"

#include <algorithm>

namespace velmorin::tape {

namespace {

struct Span {
    uint64_t begin;
    uint64_t end;
};

bool carriesBits(const Stretch& s)
{
    return s.kind == StretchKind::data || s.kind == StretchKind::cycles;
}

// The time of bit i of a stretch: its bits share its length evenly (a measured length included).
double bitTime(const Stretch& s, uint64_t i)
{
    return s.count == 0 ? s.start : s.start + s.seconds * static_cast<double>(i) / static_cast<double>(s.count);
}

} // namespace

std::vector<CustomData> customData(const Timeline& timeline, std::span<const BlockPlace> places)
{
    const std::span<const Stretch> all = timeline.stretches();
    std::vector<std::vector<Span>> covered(all.size());
    for (const BlockPlace& p : places) {
        if (p.begin.stretch >= all.size() || p.end.stretch >= all.size() || p.end.stretch < p.begin.stretch)
            continue;
        for (size_t i = p.begin.stretch; i <= p.end.stretch; ++i) {
            const uint64_t from = i == p.begin.stretch ? p.begin.bit : 0;
            const uint64_t to = i == p.end.stretch ? p.end.bit : all[i].count;
            if (to > from)
                covered[i].push_back({from, std::min(to, all[i].count)});
        }
    }
    std::vector<CustomData> runs;
    bool open = false; // the last run reaches the end of the stretch before this one
    for (size_t i = 0; i < all.size(); ++i) {
        const Stretch& s = all[i];
        if (!carriesBits(s)) {
            open = false;
            continue;
        }
        std::vector<Span>& spans = covered[i];
        std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
        uint64_t at = 0;
        auto free = [&](uint64_t from, uint64_t to) {
            if (to <= from)
                return;
            if (open && from == 0 && !runs.empty()) {
                runs.back().bits += to;
                runs.back().seconds = bitTime(s, to) - runs.back().start;
            } else {
                runs.push_back({{i, from}, to - from, bitTime(s, from), bitTime(s, to) - bitTime(s, from)});
            }
            open = to == s.count;
        };
        open = open && (spans.empty() || spans.front().begin > 0);
        for (const Span& c : spans) {
            free(at, c.begin);
            at = std::max(at, c.end);
        }
        if (at < s.count)
            free(at, s.count);
        else
            open = false;
    }
    // One byte between two tones is a lead tone's dummy byte, which some transcriptions keep
    // as data: no custom data.
    auto dummyByte = [&](const CustomData& r) {
        const size_t i = r.begin.stretch;
        const Stretch& s = all[i];
        const uint64_t oneByte = s.framed ? static_cast<uint64_t>(s.framing.bitsPerByte()) : 10;
        return r.begin.bit == 0 && r.bits == s.count && s.count <= oneByte && i > 0 && i + 1 < all.size() &&
               all[i - 1].kind == StretchKind::tone && all[i + 1].kind == StretchKind::tone;
    };
    // A few cycles and nothing else beside a tone are that tone's edge as the motor and the
    // head make it (a motor start's mixed cycles, a trailer's last half cycle, a pause in a
    // lead): the image keeps them, but they are no custom data.
    constexpr uint64_t mostEdgeCycles = 32;
    auto toneEdge = [&](const CustomData& r) {
        if (r.bits > mostEdgeCycles || r.begin.bit != 0)
            return false;
        size_t i = r.begin.stretch;
        uint64_t left = r.bits;
        for (; i < all.size() && left > 0; ++i) {
            if (all[i].kind != StretchKind::cycles || all[i].count > left)
                return false;
            left -= all[i].count;
        }
        const size_t first = r.begin.stretch;
        return left == 0 && ((first > 0 && all[first - 1].kind == StretchKind::tone) ||
                             (i < all.size() && all[i].kind == StretchKind::tone));
    };
    runs.erase(std::remove_if(runs.begin(), runs.end(), [&](const CustomData& r) { return dummyByte(r) || toneEdge(r); }),
               runs.end());
    return runs;
}

bool inStream(const Timeline& timeline, const BlockPlace& place)
{
    // More bytes than twice a block with the longest name and a full payload.
    constexpr uint64_t streamBytes = 2 * format::blockSize(format::lastZeroAt, format::fullBlockBytes);
    // Tone shorter than this between bytes is idle stop bits, read through (as the blocks are).
    constexpr double idle = 0.1;
    uint64_t bytes = 0;
    for (size_t i = place.begin.stretch; i < timeline.size(); ++i) {
        const Stretch& s = timeline[i];
        if (s.kind == StretchKind::tone && s.seconds < idle)
            continue;
        if (s.kind != StretchKind::data || !s.framed)
            return false;
        const auto per = static_cast<uint64_t>(s.framing.bitsPerByte());
        for (uint64_t b = i == place.begin.stretch ? place.begin.bit / per : 0; b < timeline.byteCount(s); ++b) {
            if (!timeline.frames(s, static_cast<size_t>(b), s.framing.parity))
                return false;
            if (++bytes > streamBytes)
                return true;
        }
    }
    return false;
}

} // namespace velmorin::tape
