#include "takes/timeline_merge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

namespace velmorin::takes {

using tape::Block;
using tape::BlockPlace;
using tape::Place;
using tape::Stretch;
using tape::StretchKind;
using tape::Timeline;

TakeTape tapeFromBlocks(std::span<const Block> blocks)
{
    TakeTape tape;
    tape.timeline = tape::timelineFromBlocks(blocks, {}, &tape.places);
    tape.rebuilt = true;
    return tape;
}

TakeTape tapeOf(Timeline timeline, std::span<const Block> blocks)
{
    if (timeline.empty())
        return tapeFromBlocks(blocks);
    TakeTape tape;
    const tape::FoundBlocks found = tape::findBlocks(timeline);
    tape.timeline = std::move(timeline);
    const BlockPlace none{{tape.timeline.size(), 0}, {tape.timeline.size(), 0}};
    size_t next = 0;
    for (const Block& b : blocks) {
        size_t at = next;
        while (at < found.blocks.size() && found.blocks[at].start < b.start - placeSeconds)
            ++at;
        while (at < found.blocks.size() && found.blocks[at].start <= b.start + placeSeconds &&
               found.blocks[at].bytes != b.bytes)
            ++at;
        if (at < found.blocks.size() && found.blocks[at].start <= b.start + placeSeconds) {
            tape.places.push_back(found.places[at]);
            next = at + 1;
        } else {
            tape.places.push_back(none);
        }
    }
    return tape;
}

namespace {

// A soft value counts at most this many times its copy's median magnitude: a bit read loud by
// one copy (a click) does not outvote two copies that read it plainly.
constexpr float loudest = 2.0f;

bool hasBits(const Stretch& s)
{
    return s.kind == StretchKind::data || s.kind == StretchKind::cycles;
}

// A piece of a stretch: the whole of a tone or silence, or bits [from, to) of data or cycles.
struct Piece {
    size_t stretch = 0;
    uint64_t from = 0;
    uint64_t to = 0;
};

// The pieces of a timeline from begin up to end (not included). A place at bit 0 of a tone or
// silence stands before it; the end of the tape is {size, 0}.
std::vector<Piece> piecesOf(const Timeline& t, Place begin, Place end)
{
    std::vector<Piece> pieces;
    for (size_t i = begin.stretch; i < t.size() && i <= end.stretch; ++i) {
        const Stretch& s = t[i];
        if (!hasBits(s)) {
            if (i < end.stretch && (i > begin.stretch || begin.bit == 0))
                pieces.push_back({i, 0, 0});
            continue;
        }
        const uint64_t to = std::min(i == end.stretch ? end.bit : s.count, s.count);
        const uint64_t from = std::min(i == begin.stretch ? begin.bit : 0, to);
        if (from < to)
            pieces.push_back({i, from, to});
    }
    return pieces;
}

// Whether a data piece is whole bytes of its framing.
bool wholeBytes(const Stretch& s, const Piece& p)
{
    const auto per = static_cast<uint64_t>(s.framing.bitsPerByte());
    return s.kind == StretchKind::data && s.framed && p.from % per == 0 && p.to % per == 0;
}

// Appends bits to out in the stretch's framing when they are whole bytes of it, else as they
// came; its length is the source's share, so that measured times are kept.
void appendBits(const Stretch& s, bool framed, std::span<const uint8_t> bits, std::span<const float> soft,
                double seconds, Timeline& out)
{
    const size_t before = out.size();
    const double joined = out.empty() ? 0 : out[out.size() - 1].seconds;
    if (framed)
        out.addFramedBits(bits, s.framing, soft);
    else
        out.addBits(bits, soft);
    out.measured(out.size() > before ? seconds : joined + seconds);
}

double shareOf(const Stretch& s, const Piece& p)
{
    return s.count == 0 ? 0 : s.seconds * static_cast<double>(p.to - p.from) / static_cast<double>(s.count);
}

void startPiece(const Stretch& s, const Piece& p, Timeline& out)
{
    out.setBaud(s.baud);
    out.setBase(s.base);
    if (s.phase >= 0 && p.from == 0)
        out.setPhase(s.phase);
}

// A piece as it stands; bits, when given, in place of its data bits (then without soft values).
void appendPiece(const Timeline& from, const Piece& p, Timeline& out, const std::vector<uint8_t>* bits = nullptr)
{
    const Stretch& s = from[p.stretch];
    startPiece(s, p, out);
    switch (s.kind) {
    case StretchKind::tone: out.addTone(s.count, s.dummyAt, s.seconds); return;
    case StretchKind::silence: out.addSilence(s.seconds); return;
    case StretchKind::data: {
        std::vector<uint8_t> own;
        std::vector<float> soft;
        if (!bits) {
            own.reserve(p.to - p.from);
            for (uint64_t i = p.from; i < p.to; ++i)
                own.push_back(static_cast<uint8_t>(from.bit(s, i)));
            if (s.hasSoft())
                for (uint64_t i = p.from; i < p.to; ++i)
                    soft.push_back(from.soft(s, i));
        }
        appendBits(s, wholeBytes(s, p), bits ? *bits : own, soft, shareOf(s, p), out);
        return;
    }
    case StretchKind::cycles: {
        std::vector<uint8_t> packed((p.to - p.from + 7) / 8);
        for (uint64_t i = p.from; i < p.to; ++i)
            if (from.bit(s, i))
                packed[(i - p.from) / 8] |= static_cast<uint8_t>(0x80 >> ((i - p.from) % 8));
        out.addCycles(packed, p.to - p.from, s.firstHalf && p.from == 0, s.lastHalf && p.to == s.count);
        out.measured(shareOf(s, p));
        return;
    }
    }
}

void appendPieces(const Timeline& from, const std::vector<Piece>& pieces, Timeline& out)
{
    for (const Piece& p : pieces)
        appendPiece(from, p, out);
}

// ---- the stretches between two blocks

// One take's stretches between two anchors.
struct Version {
    size_t take = 0;
    bool rebuilt = false;
    std::vector<Piece> pieces;
    uint64_t framedBits = 0;  // in bytes whose framing holds
    uint64_t bits = 0;        // data and cycles
    float level = 0;          // median soft magnitude of its data bits; 0 when none kept
};

Version versionOf(const TakeTape& tape, size_t take, Place begin, Place end)
{
    const Timeline& t = tape.timeline;
    Version v;
    v.take = take;
    v.rebuilt = tape.rebuilt;
    v.pieces = piecesOf(t, begin, end);
    std::vector<float> magnitudes;
    for (const Piece& p : v.pieces) {
        const Stretch& s = t[p.stretch];
        if (!hasBits(s))
            continue;
        v.bits += p.to - p.from;
        if (s.kind != StretchKind::data)
            continue;
        if (wholeBytes(s, p)) {
            const auto per = static_cast<uint64_t>(s.framing.bitsPerByte());
            for (uint64_t b = p.from / per; b < p.to / per; ++b)
                if (t.frames(s, static_cast<size_t>(b), s.framing.parity))
                    v.framedBits += per;
        }
        if (s.hasSoft())
            for (uint64_t i = p.from; i < p.to; ++i)
                if (const float m = std::fabs(t.soft(s, i)); m > 0)
                    magnitudes.push_back(m);
    }
    if (!magnitudes.empty()) {
        auto middle = magnitudes.begin() + static_cast<std::ptrdiff_t>(magnitudes.size() / 2);
        std::nth_element(magnitudes.begin(), middle, magnitudes.end());
        v.level = *middle;
    }
    return v;
}

bool better(const Version& a, const Version& b)
{
    if (a.framedBits != b.framedBits)
        return a.framedBits > b.framedBits;
    if (a.bits != b.bits)
        return a.bits > b.bits;
    if (a.rebuilt != b.rebuilt)
        return !a.rebuilt;
    return a.take < b.take;
}

std::vector<Piece> dataPieces(const Timeline& t, const Version& v)
{
    std::vector<Piece> out;
    for (const Piece& p : v.pieces)
        if (t[p.stretch].kind == StretchKind::data)
            out.push_back(p);
    return out;
}

// The same data stretches in the same framings, bit for bit in number.
bool linesUp(const Timeline& a, const std::vector<Piece>& pa, const Timeline& b, const std::vector<Piece>& pb)
{
    if (pa.size() != pb.size())
        return false;
    for (size_t i = 0; i < pa.size(); ++i) {
        const Stretch& sa = a[pa[i].stretch];
        const Stretch& sb = b[pb[i].stretch];
        if (pa[i].to - pa[i].from != pb[i].to - pb[i].from || sa.framed != sb.framed || sa.baud != sb.baud ||
            (sa.framed && !(sa.framing == sb.framing)))
            return false;
    }
    return true;
}

// A bit's vote from one copy: its soft value in units of the copy's median magnitude, or one
// unit where it kept none.
float weightOf(const Timeline& t, const Stretch& s, uint64_t i, float level)
{
    const float sign = t.bit(s, i) ? 1.0f : -1.0f;
    if (!s.hasSoft() || level <= 0)
        return sign;
    return std::clamp(t.soft(s, i) / level, -loudest, loudest);
}

// The best of the versions, its data bits combined with those of every version that lines up
// with it.
void appendBest(std::span<const TakeTape> tapes, std::vector<Version>& versions, Timeline& out)
{
    std::sort(versions.begin(), versions.end(), better);
    const Version& best = versions.front();
    const Timeline& bt = tapes[best.take].timeline;
    const std::vector<Piece> bestData = dataPieces(bt, best);
    std::vector<std::pair<const Version*, std::vector<Piece>>> others;
    for (size_t v = 1; v < versions.size(); ++v) {
        const Timeline& t = tapes[versions[v].take].timeline;
        std::vector<Piece> data = dataPieces(t, versions[v]);
        if (!bestData.empty() && linesUp(bt, bestData, t, data))
            others.emplace_back(&versions[v], std::move(data));
    }
    if (others.empty()) {
        appendPieces(bt, best.pieces, out);
        return;
    }
    size_t d = 0;
    std::vector<uint8_t> bits;
    for (const Piece& p : best.pieces) {
        const Stretch& s = bt[p.stretch];
        if (s.kind != StretchKind::data) {
            appendPiece(bt, p, out);
            continue;
        }
        bits.clear();
        for (uint64_t i = 0; i < p.to - p.from; ++i) {
            const int own = bt.bit(s, p.from + i);
            float sum = weightOf(bt, s, p.from + i, best.level);
            for (const auto& [version, data] : others) {
                const Timeline& t = tapes[version->take].timeline;
                sum += weightOf(t, t[data[d].stretch], data[d].from + i, version->level);
            }
            bits.push_back(static_cast<uint8_t>(sum > 0 ? 1 : sum < 0 ? 0 : own));
        }
        appendPiece(bt, p, out, &bits);
        ++d;
    }
}

// ---- a block's stretch

// A copy's block written in with the merged bytes: as the copy's stretches stand when its bytes
// are the merged ones; byte for byte in its framings where it holds the same number of whole
// bytes (a byte that differs written anew in the framing); else the merged bytes as 8N1.
void appendBlock(const Timeline& t, const BlockPlace& place, const Block& copy, const Block& merged, Timeline& out)
{
    const std::vector<Piece> pieces = piecesOf(t, place.begin, place.end);
    if (copy.bytes == merged.bytes) {
        appendPieces(t, pieces, out);
        return;
    }
    size_t bytes = 0;
    bool framed = !pieces.empty();
    for (const Piece& p : pieces) {
        const Stretch& s = t[p.stretch];
        framed = framed && wholeBytes(s, p) && s.framing.dataBits == 8;
        if (framed)
            bytes += static_cast<size_t>((p.to - p.from) / static_cast<uint64_t>(s.framing.bitsPerByte()));
    }
    if (!framed || bytes != merged.bytes.size()) {
        startPiece(pieces.empty() ? Stretch{} : t[pieces.front().stretch], {}, out);
        out.setBaud(merged.baud > 0 && merged.baud <= 65535 ? merged.baud : 1200);
        out.addBytes(merged.bytes);
        return;
    }
    size_t next = 0;
    std::vector<uint8_t> bits;
    for (const Piece& p : pieces) {
        const Stretch& s = t[p.stretch];
        const auto per = static_cast<uint64_t>(s.framing.bitsPerByte());
        bits.clear();
        for (uint64_t b = p.from / per; b < p.to / per; ++b, ++next) {
            const uint8_t value = merged.bytes[next];
            if (t.byte(s, static_cast<size_t>(b)) == value) {
                for (uint64_t i = b * per; i < (b + 1) * per; ++i)
                    bits.push_back(static_cast<uint8_t>(t.bit(s, i)));
                continue;
            }
            bits.push_back(0);
            for (int i = 0; i < 8; ++i)
                bits.push_back(value >> i & 1);
            if (s.framing.parity != tape::Parity::none)
                bits.push_back(static_cast<uint8_t>(tape::parityBit(value, 8, s.framing.parity)));
            bits.insert(bits.end(), s.framing.stopBits, 1);
        }
        appendPiece(t, p, out, &bits);
    }
}

struct CopyAt {
    size_t take = 0;
    size_t index = 0;
};

// Where a take's copies of a block are: in which merged block each lies.
std::vector<std::vector<std::optional<size_t>>> ownersOf(std::span<const TakeTape> tapes,
                                                         std::span<const std::vector<Block>> blocks,
                                                         const MergedTape& merged)
{
    std::vector<std::vector<std::optional<size_t>>> owner(tapes.size());
    for (size_t p = 0; p < tapes.size() && p < blocks.size(); ++p)
        owner[p].resize(std::min(blocks[p].size(), tapes[p].places.size()));
    for (size_t m = 0; m < merged.blocks.size(); ++m)
        for (const TakeCopy& c : merged.blocks[m].copies)
            if (c.position < owner.size() && c.index < owner[c.position].size())
                owner[c.position][c.index] = m;
    return owner;
}

// Where the bits appended last lie, the timeline having had stretches stretches before, the
// last of them lastCount bits: in it when they joined it, else from the first new stretch
// that holds bits.
BlockPlace placeOfNewest(const Timeline& t, size_t stretches, uint64_t lastCount)
{
    BlockPlace place;
    if (t.empty())
        return place;
    if (stretches > 0 && hasBits(t[stretches - 1]) && t[stretches - 1].count > lastCount) {
        place.begin = {stretches - 1, lastCount};
    } else {
        size_t i = stretches;
        while (i + 1 < t.size() && !hasBits(t[i]))
            ++i;
        place.begin = {i, 0};
    }
    place.end = {t.size() - 1, t[t.size() - 1].count};
    return place;
}

bool placed(const TakeTape& tape, size_t index)
{
    return index < tape.places.size() && tape.places[index].begin.stretch < tape.timeline.size();
}

} // namespace

MergedTimeline mergeTimelines(std::span<const TakeTape> tapes, std::span<const std::vector<Block>> blocks,
                              const MergedTape& merged)
{
    const size_t n = merged.blocks.size();
    const auto owners = ownersOf(tapes, blocks, merged);

    // The stretches before block k (k = n: after the last): the takes that hold block k - 1
    // and block k one right after the other; what a take holds after its last block and before
    // its first; and a take's stretches from one block to a later one, the blocks between
    // held only by other takes (fragments found in its stream, or blocks it lost).
    std::vector<std::vector<Version>> between(n + 1), tails(n + 1), heads(n + 1);
    struct Span {
        size_t from = 0, to = 0;  // before block from, through block to (n: to the end)
        Version version;
    };
    std::vector<Span> spans;
    for (size_t p = 0; p < tapes.size(); ++p) {
        const Timeline& t = tapes[p].timeline;
        std::vector<std::pair<size_t, size_t>> held;  // (merged block, index) in take order
        for (size_t i = 0; i < owners[p].size(); ++i)
            if (owners[p][i] && placed(tapes[p], i))
                held.emplace_back(*owners[p][i], i);
        const Place start{0, 0}, end{t.size(), 0};
        if (held.empty()) {
            if (n == 0)
                between[0].push_back(versionOf(tapes[p], p, start, end));
            continue;
        }
        // A take that begins after the first block or ends before the last: what it holds
        // there is kept when no take lines up, and stands for the blocks it does not hold
        // when none of them is good.
        const size_t first = held.front().first, last = held.back().first;
        Version head = versionOf(tapes[p], p, start, tapes[p].places[held.front().second].begin);
        Version tail = versionOf(tapes[p], p, tapes[p].places[held.back().second].end, end);
        if (first == 0) {
            between[0].push_back(std::move(head));
        } else {
            spans.push_back({0, first, head});
            heads[first].push_back(std::move(head));
        }
        if (last + 1 == n) {
            between[n].push_back(std::move(tail));
        } else {
            spans.push_back({last + 1, n, tail});
            tails[last + 1].push_back(std::move(tail));
        }
        for (size_t h = 0; h + 1 < held.size(); ++h) {
            const auto [m, i] = held[h];
            const auto [next, j] = held[h + 1];
            if (next <= m)
                continue;  // a repeat, or the tape wound back
            Version v = versionOf(tapes[p], p, tapes[p].places[i].end, tapes[p].places[j].begin);
            if (next == m + 1)
                between[next].push_back(std::move(v));
            else
                spans.push_back({m + 1, next, std::move(v)});
        }
    }

    // The way through the blocks that keeps the most bits (of blocks and of what lies between
    // them), never leaving a good block out: a take's stretches from one block to a later one
    // stand for the blocks between only where none of them is good.
    auto bitsOf = [](std::vector<Version>& versions) {
        return versions.empty() ? uint64_t(0)
                                : std::max_element(versions.begin(), versions.end(),
                                                   [](const Version& a, const Version& b) { return better(b, a); })
                                      ->bits;
    };
    auto blockBits = [&](size_t k) { return k < n ? uint64_t(merged.blocks[k].block.bytes.size()) * 10 : 0; };
    std::vector<uint64_t> score(n + 2, 0);
    std::vector<std::optional<size_t>> via(n + 2);  // the span that reached it; none: the step before
    std::vector<bool> reached(n + 2, false);
    reached[0] = true;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    size_t nextSpan = 0;
    for (size_t k = 0; k <= n; ++k) {
        if (!reached[k])
            continue;
        const uint64_t around = between[k].empty() ? bitsOf(tails[k]) + bitsOf(heads[k]) : bitsOf(between[k]);
        const uint64_t step = score[k] + around + blockBits(k);
        if (!reached[k + 1] || step > score[k + 1]) {
            reached[k + 1] = true;
            score[k + 1] = step;
            via[k + 1].reset();
        }
        for (; nextSpan < spans.size() && spans[nextSpan].from <= k; ++nextSpan) {
            const Span& sp = spans[nextSpan];
            if (sp.from != k)
                continue;
            bool goodBetween = false;
            for (size_t b = sp.from; b < sp.to; ++b)
                goodBetween = goodBetween || tape::isGood(merged.blocks[b].block.state);
            const uint64_t jump = score[k] + sp.version.bits + blockBits(sp.to);
            if (!goodBetween && (!reached[sp.to + 1] || jump > score[sp.to + 1])) {
                reached[sp.to + 1] = true;
                score[sp.to + 1] = jump;
                via[sp.to + 1] = nextSpan;
            }
        }
    }
    // The steps of that way, from the end back: (first block written, span or none).
    std::vector<std::pair<size_t, std::optional<size_t>>> steps;
    for (size_t k = n + 1; k > 0;) {
        const size_t from = via[k] ? spans[*via[k]].from : k - 1;
        steps.emplace_back(k - 1, via[k]);
        k = from;
    }
    std::reverse(steps.begin(), steps.end());

    // What no take lines up for is the blocks-only timeline's: a block's measured lead.
    std::vector<Block> mergedBlocks;
    mergedBlocks.reserve(n);
    for (const MergedBlock& m : merged.blocks)
        mergedBlocks.push_back(m.block);
    const TakeTape fallback = tapeFromBlocks(mergedBlocks);

    MergedTimeline out;
    out.places.resize(n);
    for (auto& [k, span] : steps) {
        if (span) {
            std::vector<Version> one{spans[*span].version};
            appendBest(tapes, one, out.timeline);
        } else if (!between[k].empty()) {
            appendBest(tapes, between[k], out.timeline);
        } else if (!tails[k].empty() || !heads[k].empty()) {
            if (!tails[k].empty())
                appendBest(tapes, tails[k], out.timeline);
            if (!heads[k].empty())
                appendBest(tapes, heads[k], out.timeline);
        } else if (n > 0) {
            const Place from = k == 0 ? Place{0, 0} : fallback.places[k - 1].end;
            const Place to = k == n ? Place{fallback.timeline.size(), 0} : fallback.places[k].begin;
            appendPieces(fallback.timeline, piecesOf(fallback.timeline, from, to), out.timeline);
        }
        if (k == n)
            break;

        // Block k from a copy whose bytes are the merged ones before any other, one heard
        // before one rebuilt from blocks, the take the merge took it from before another; else
        // as the blocks-only timeline gives it.
        const MergedBlock& m = merged.blocks[k];
        std::optional<CopyAt> source;
        int rank = 0;
        for (const TakeCopy& c : m.copies) {
            if (c.position >= tapes.size() || c.position >= blocks.size() || c.index >= blocks[c.position].size() ||
                !placed(tapes[c.position], c.index))
                continue;
            const bool same = blocks[c.position][c.index].bytes == m.block.bytes;
            const int r = 1 + (same ? 4 : 0) + (tapes[c.position].rebuilt ? 0 : 2) + (c.take == m.block.take ? 1 : 0);
            if (r > rank) {
                rank = r;
                source = CopyAt{c.position, c.index};
            }
        }
        const size_t stretches = out.timeline.size();
        const uint64_t lastCount = stretches > 0 ? out.timeline[stretches - 1].count : 0;
        if (source)
            appendBlock(tapes[source->take].timeline, tapes[source->take].places[source->index],
                        blocks[source->take][source->index], m.block, out.timeline);
        else
            appendPieces(fallback.timeline,
                         piecesOf(fallback.timeline, fallback.places[k].begin, fallback.places[k].end), out.timeline);
        out.places[k] = placeOfNewest(out.timeline, stretches, lastCount);
    }
    return out;
}

} // namespace velmorin::takes
