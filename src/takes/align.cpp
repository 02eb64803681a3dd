#include "takes/align.h"

#include "tape/format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace velmorin::takes::detail {

namespace {

constexpr double noTime = std::numeric_limits<double>::quiet_NaN();

// What a header says, and how much of it there is to go by.
struct Fields {
    bool trusted = false;   // header CRC good
    bool complete = false;  // every field read (perhaps wrongly)
    bool nameKnown = false; // the name and its zero read
    std::string name;
    uint32_t load = 0;
    uint32_t exec = 0;
    uint16_t number = 0;
    uint16_t length = 0;
    uint8_t flag = 0;
    std::vector<uint8_t> head;  // the header as read, name to header CRC
    size_t size = 0;            // bytes of the block as read

    auto key() const { return std::tie(name, load, exec, number, length, flag); }
    auto file() const { return std::tie(name, load, exec); }
    bool last() const { return (flag & tape::format::lastBlockFlag) != 0; }
};

Fields fieldsOf(const tape::Block& b)
{
    Fields f;
    f.trusted = b.headerOk;
    f.complete = b.headerOk || b.dataOffset() != 0;
    f.nameKnown = f.complete;
    if (!f.complete && b.bytes.size() > 1 && b.bytes[0] == tape::format::syncByte)
        for (size_t i = tape::format::nameAt; i < b.bytes.size() && i <= tape::format::lastZeroAt; ++i)
            if (b.bytes[i] == 0)
                f.nameKnown = true;
    f.name = b.header.name;
    f.load = b.header.load;
    f.exec = b.header.exec;
    f.number = b.header.number;
    f.length = b.header.length;
    f.flag = b.header.flag;
    const size_t at = b.dataOffset();
    const size_t end = std::min(b.bytes.size(), at != 0 ? at : size_t{30});
    if (end > 1)
        f.head.assign(b.bytes.begin() + 1, b.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    f.size = b.bytes.size();
    return f;
}

// The share of header bits two reads agree on, over what both read; 0 when they read too
// little of it to tell.
double headerLikeness(const Fields& a, const Fields& b)
{
    const size_t n = std::min(a.head.size(), b.head.size());
    if (n < 8)
        return 0;
    int differ = 0;
    for (size_t i = 0; i < n; ++i)
        differ += std::popcount(static_cast<unsigned>(a.head[i] ^ b.head[i]));
    return 1.0 - static_cast<double>(differ) / static_cast<double>(8 * n);
}

// How far (seconds) a copy whose header agrees with no read of the block's may lie from the
// block's place on the clock and still join it, and the share of the distance to the nearest
// block both takes read well that is added: well within the shortest lead tone (0.4 s) and the
// drift of two takes between blocks they share.
constexpr double placeOnly = 0.1;
constexpr double placeOnlyDrift = 0.005;

// Blocks of one file differ in a few header bits, so likeness only says "this file, or one
// much like it": which block of it, the place says.
constexpr double likeEnough = 0.85;

// Names that differ in no more bits than damage explains: two tapes' files with other names
// and the same addresses and lengths are not taken for each other.
bool namesClose(const Fields& a, const Fields& b)
{
    const size_t n = std::min({std::max(a.name.size(), b.name.size()) + 1, a.head.size(), b.head.size()});
    int differ = 0;
    for (size_t i = 0; i < n; ++i)
        differ += std::popcount(static_cast<unsigned>(a.head[i] ^ b.head[i]));
    return differ <= 2 + static_cast<int>(n * 8 / 20);
}

// Whether a header of which at least one side is damaged may be the same block's: most
// fields agree and most header bits, or, when only the name was read, the name does (the
// place decides then).
bool fieldsAgree(const Fields& a, const Fields& b)
{
    if (a.trusted && b.trusted)
        return a.key() == b.key();
    if (a.complete && b.complete) {
        const int agree = (a.name == b.name) + (a.load == b.load) + (a.exec == b.exec)
                          + (a.number == b.number) + (a.length == b.length) + (a.flag == b.flag);
        return (agree >= 4 || headerLikeness(a, b) >= likeEnough) && namesClose(a, b);
    }
    return a.nameKnown && b.nameKnown && a.name == b.name;
}

// How strongly the order-keeping match wants the pair: equal good headers above all, then
// damaged ones by how alike they read; -1 when they may not be paired.
int pairScore(const Fields& a, const Fields& b)
{
    if (a.trusted && b.trusted)
        return a.key() == b.key() ? 100 : -1;
    if (!a.complete || !b.complete || !fieldsAgree(a, b))
        return -1;
    const double like = headerLikeness(a, b);
    return 10 + static_cast<int>(std::lround(20 * std::max(0.0, like - 0.7) / 0.3)) + (a.number == b.number ? 10 : 0)
           + (a.size == b.size ? 5 : 0);
}

// A take's blocks with its repeats joined: each slot is one block of the tape.
struct Slot {
    std::vector<size_t> blocks;
    Fields fields;
    double time = 0;
};

std::vector<Slot> slotsOf(const std::vector<tape::Block>& take)
{
    struct Seen {
        size_t slot;
        size_t at;
    };
    struct FileState {
        std::map<std::tuple<uint16_t, uint16_t, uint8_t>, Seen> seen;  // number, length, flag
        long lastAt = -1;  // where the file's last block was read, since it last began
    };
    std::map<std::tuple<std::string, uint32_t, uint32_t>, FileState> files;
    std::vector<Slot> slots;
    for (size_t i = 0; i < take.size(); ++i) {
        const Fields f = fieldsOf(take[i]);
        const double time = std::isfinite(take[i].start) ? take[i].start : 0.0;
        if (f.trusted) {
            FileState& file = files[{f.name, f.load, f.exec}];
            const auto key = std::make_tuple(f.number, f.length, f.flag);
            auto it = file.seen.find(key);
            // Seen before the file's last block was read: the file is on tape a second time.
            if (it != file.seen.end() && file.lastAt >= 0 && static_cast<long>(it->second.at) < file.lastAt) {
                file.seen.clear();
                file.lastAt = -1;
                it = file.seen.end();
            }
            if (it != file.seen.end()) {
                // Read again (a rewind, or the same block twice): the same block.
                slots[it->second.slot].blocks.push_back(i);
                it->second.at = i;
            } else {
                file.seen[key] = Seen{slots.size(), i};
                slots.push_back(Slot{{i}, f, time});
            }
            if (f.last())
                file.lastAt = static_cast<long>(i);
        } else {
            slots.push_back(Slot{{i}, f, time});
        }
    }
    return slots;
}

struct Entry {
    Fields fields;              // from a good header when any copy has one
    std::vector<Fields> reads;  // every take's read of the header, while none is good
    std::vector<CopyRef> copies;
    double frame = noTime;   // where it lies on the first-aligned take's clock
    std::vector<int> takes;  // takes holding a copy
    bool has(int take) const { return std::find(takes.begin(), takes.end(), take) != takes.end(); }
};

void addSlot(Entry& e, int take, const Slot& s)
{
    for (size_t b : s.blocks)
        e.copies.push_back({take, b});
    if (!e.has(take))
        e.takes.push_back(take);
    if (e.fields.trusted)
        return;
    if (s.fields.trusted) {
        e.fields = s.fields;
        e.reads.clear();
    } else {
        if (s.fields.complete && !e.fields.complete)
            e.fields = s.fields;
        e.reads.push_back(s.fields);
    }
}

// A damaged header is compared with every take's read of the block, and counts by the
// likest of them.
int pairScore(const Entry& e, const Fields& s)
{
    if (e.fields.trusted)
        return pairScore(e.fields, s);
    int best = -1;
    for (const Fields& r : e.reads)
        best = std::max(best, pairScore(r, s));
    return best;
}

bool fieldsAgree(const Entry& e, const Fields& s)
{
    if (e.fields.trusted)
        return fieldsAgree(e.fields, s);
    return std::any_of(e.reads.begin(), e.reads.end(), [&](const Fields& r) { return fieldsAgree(r, s); });
}

// Order-keeping matches of slots to entries that may be the same block, the best-scoring
// set of them. Returns, per slot, its entry or -1.
std::vector<long> matchHeaders(const std::vector<Entry>& m, const std::vector<Slot>& s)
{
    std::vector<long> match(s.size(), -1);
    const size_t rows = m.size(), cols = s.size();
    constexpr size_t tableLimit = size_t{1} << 24;
    if (rows == 0 || cols == 0)
        return match;
    if (rows * cols > tableLimit) {
        // Too long a tape for the table: walk both, looking a little ahead for each good header.
        size_t i = 0;
        for (size_t j = 0; j < cols && i < rows; ++j) {
            if (!s[j].fields.trusted)
                continue;
            for (size_t k = i; k < rows && k < i + 64; ++k)
                if (pairScore(m[k], s[j].fields) == 100) {
                    match[j] = static_cast<long>(k);
                    i = k + 1;
                    break;
                }
        }
        return match;
    }
    // Scores row by row; the choices kept in a byte table for the walk back.
    std::vector<uint8_t> step(rows * cols);
    std::vector<uint64_t> prev(cols + 1, 0), cur(cols + 1, 0);
    for (size_t i = 0; i < rows; ++i) {
        cur[0] = 0;
        for (size_t j = 0; j < cols; ++j) {
            uint64_t best = prev[j + 1];
            uint8_t how = 1;  // skip the entry
            if (cur[j] > best) {
                best = cur[j];
                how = 2;      // skip the slot
            }
            const int score = pairScore(m[i], s[j].fields);
            if (score > 0 && prev[j] + static_cast<uint64_t>(score) > best) {
                best = prev[j] + static_cast<uint64_t>(score);
                how = 0;      // match
            }
            cur[j + 1] = best;
            step[i * cols + j] = how;
        }
        std::swap(prev, cur);
    }
    size_t i = rows, j = cols;
    while (i > 0 && j > 0) {
        const uint8_t how = step[(i - 1) * cols + (j - 1)];
        if (how == 0) {
            match[j - 1] = static_cast<long>(i - 1);
            --i;
            --j;
        } else if (how == 1) {
            --i;
        } else {
            --j;
        }
    }
    return match;
}

// The take's clock mapped onto the frame through the blocks it shares, piecewise linear.
class ClockMap {
public:
    void add(double time, double frame)
    {
        if (!std::isnan(frame))
            points.emplace_back(time, frame);
    }
    void finish()
    {
        std::sort(points.begin(), points.end());
        // Beyond the shared blocks the take's clock runs on at the rate it kept between them;
        // two shared blocks lie a block or more apart, so the slope is finite.
        slope = 1;
        if (points.size() >= 2 && points.back().first > points.front().first)
            slope = (points.back().second - points.front().second) / (points.back().first - points.front().first);
    }
    bool empty() const { return points.empty(); }
    double frame(double time) const
    {
        if (points.empty())
            return noTime;
        if (time <= points.front().first)
            return points.front().second + (time - points.front().first) * slope;
        if (time >= points.back().first)
            return points.back().second + (time - points.back().first) * slope;
        const auto hi = std::lower_bound(points.begin(), points.end(), std::make_pair(time, -1e300));
        const auto lo = hi - 1;
        const double span = hi->first - lo->first;
        if (span <= 0)
            return lo->second;
        return lo->second + (time - lo->first) / span * (hi->second - lo->second);
    }
    // Seconds from the nearest shared block: the further, the more the clocks may have drifted.
    double distance(double time) const
    {
        double best = std::numeric_limits<double>::infinity();
        for (const auto& p : points)
            best = std::min(best, std::fabs(p.first - time));
        return best;
    }

private:
    std::vector<std::pair<double, double>> points;
    double slope = 1;
};

// A pair with a damaged header stands only where the place agrees: against the clock the
// good headers give when there are two or more, else against a straight line through all
// pairs, the worst dropped until the rest fit. Pairs of good headers always stand.
void checkPlaces(const std::vector<Entry>& m, const std::vector<Slot>& slots, std::vector<long>& match,
                 double tolerance)
{
    std::vector<size_t> good, doubtful;
    for (size_t j = 0; j < slots.size(); ++j) {
        if (match[j] < 0)
            continue;
        const Entry& e = m[static_cast<size_t>(match[j])];
        if (slots[j].fields.trusted && e.fields.trusted)
            good.push_back(j);
        else if (std::isnan(e.frame))
            match[j] = -1;
        else
            doubtful.push_back(j);
    }
    if (doubtful.empty())
        return;
    auto frameOf = [&](size_t j) { return m[static_cast<size_t>(match[j])].frame; };
    if (good.size() >= 2) {
        ClockMap clock;
        for (size_t j : good)
            clock.add(slots[j].time, frameOf(j));
        clock.finish();
        for (size_t j : doubtful) {
            const double t = slots[j].time;
            if (std::fabs(clock.frame(t) - frameOf(j)) > tolerance + 0.01 * clock.distance(t))
                match[j] = -1;
        }
        return;
    }
    std::vector<size_t> kept = good;
    kept.insert(kept.end(), doubtful.begin(), doubtful.end());
    for (;;) {
        if (kept.size() < 2)
            break;
        double st = 0, sf = 0, stt = 0, stf = 0;
        for (size_t j : kept) {
            const double t = slots[j].time, f = frameOf(j);
            st += t, sf += f, stt += t * t, stf += t * f;
        }
        const double n = static_cast<double>(kept.size());
        const double var = stt - st * st / n;
        const double slope = var > 1e-9 ? (stf - st * sf / n) / var : 1.0;
        const double offset = (sf - slope * st) / n;
        double span = 0;
        for (size_t j : kept)
            span = std::max(span, std::fabs(slots[j].time - st / n));
        size_t worst = kept.size();
        double worstOff = tolerance + 0.002 * span;
        for (size_t k = 0; k < kept.size(); ++k) {
            const size_t j = kept[k];
            const bool isGood = std::find(good.begin(), good.end(), j) != good.end();
            const double off = std::fabs(offset + slope * slots[j].time - frameOf(j));
            if (!isGood && off > worstOff) {
                worst = k;
                worstOff = off;
            }
        }
        if (worst == kept.size()) {
            if (slope < 0.8 || slope > 1.25)
                kept = good;  // no sane clock: the damaged pairs cannot be placed
            break;
        }
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(worst));
    }
    // One pair alone cannot show its place, and a few that fit a line may be another tape's
    // files laid out alike: without good headers the pairs must hold most of the take.
    const auto readable = std::count_if(slots.begin(), slots.end(), [](const Slot& s) { return s.fields.complete; });
    if (kept.size() < 2 || 2 * static_cast<std::ptrdiff_t>(kept.size()) < readable)
        kept = good;
    for (size_t j : doubtful)
        if (std::find(kept.begin(), kept.end(), j) == kept.end())
            match[j] = -1;
}

void alignTake(std::vector<Entry>& m, int take, const std::vector<Slot>& slots, double tolerance)
{
    std::vector<long> match = matchHeaders(m, slots);
    checkPlaces(m, slots, match, tolerance);
    ClockMap clock;
    for (size_t j = 0; j < slots.size(); ++j)
        if (match[j] >= 0)
            clock.add(slots[j].time, m[static_cast<size_t>(match[j])].frame);
    clock.finish();

    // Damaged headers, between the same neighbours: join where fields and place agree.
    if (!clock.empty()) {
        long lastEntry = -1;
        size_t j = 0;
        while (j < slots.size()) {
            if (match[j] >= 0) {
                lastEntry = match[j];
                ++j;
                continue;
            }
            size_t end = j;
            while (end < slots.size() && match[end] < 0)
                ++end;
            const long nextEntry = end < slots.size() ? match[end] : static_cast<long>(m.size());
            long floor = lastEntry;  // joins keep the take's order
            for (size_t k = j; k < end; ++k) {
                const Slot& s = slots[k];
                const double at = clock.frame(s.time);
                const double allowed = tolerance + 0.01 * clock.distance(s.time);
                long best = -1;
                double bestOff = 0;
                // A header too damaged to agree with any read of the block's still joins at
                // the block's own place on the clock, which the blocks around give closer than
                // the lead tone between two blocks lasts.
                const double placeAlone = placeOnly + placeOnlyDrift * clock.distance(s.time);
                for (long e = floor + 1; e < nextEntry; ++e) {
                    const Entry& cand = m[static_cast<size_t>(e)];
                    // (No entry here holds a copy of this take yet: its slots join after this
                    // loop, and those matched by header lie outside floor..nextEntry.)
                    if (s.fields.trusted && cand.fields.trusted)
                        continue;
                    if (std::isnan(cand.frame))
                        continue;
                    const double off = std::fabs(cand.frame - at);
                    const bool fits = fieldsAgree(cand, s.fields) ? off <= allowed : !s.fields.trusted && off <= placeAlone;
                    if (fits && (best < 0 || off < bestOff)) {
                        best = e;
                        bestOff = off;
                    }
                }
                if (best >= 0) {
                    match[k] = best;
                    floor = best;
                }
            }
            lastEntry = floor;
            j = end;
        }
    }

    // The new tape: matched slots join their entries; the others become entries of their own,
    // placed among the entries between the same neighbours by where they lie.
    std::vector<Entry> out;
    out.reserve(m.size() + slots.size());
    std::vector<Entry> pending;
    size_t nextOld = 0;
    auto flush = [&](size_t upTo) {
        size_t p = 0;
        while (nextOld < upTo || p < pending.size()) {
            const bool takeNew = p < pending.size()
                                 && (nextOld >= upTo
                                     || (!std::isnan(pending[p].frame) && !std::isnan(m[nextOld].frame)
                                         && pending[p].frame < m[nextOld].frame));
            if (takeNew)
                out.push_back(std::move(pending[p++]));
            else
                out.push_back(std::move(m[nextOld++]));
        }
        pending.clear();
    };
    for (size_t j = 0; j < slots.size(); ++j) {
        if (match[j] >= 0) {
            const size_t e = static_cast<size_t>(match[j]);
            flush(e);
            addSlot(m[e], take, slots[j]);
            out.push_back(std::move(m[e]));
            nextOld = e + 1;
        } else {
            Entry fresh;
            fresh.fields = slots[j].fields;
            fresh.frame = clock.frame(slots[j].time);
            addSlot(fresh, take, slots[j]);
            pending.push_back(std::move(fresh));
        }
    }
    flush(m.size());
    m = std::move(out);
}

std::string takeList(const std::vector<int>& takes)
{
    std::string s = takes.size() == 1 ? "take " : "takes ";
    for (size_t i = 0; i < takes.size(); ++i)
        s += (i ? ", " : "") + std::to_string(takes[i] + 1);
    return s;
}

} // namespace

Alignment alignTakes(const std::vector<std::vector<tape::Block>>& takes, const std::vector<int>& numbers,
                     double positionTolerance, const std::vector<bool>& apart)
{
    auto isApart = [&](size_t t) { return t < apart.size() && apart[t]; };
    Alignment result;
    std::vector<std::vector<Slot>> slots;
    for (const auto& take : takes)
        slots.push_back(slotsOf(take));

    // The take with the most good headers sets the frame; the others join it in turn.
    size_t base = 0;
    auto goodHeaders = [&](size_t t) {
        return std::count_if(slots[t].begin(), slots[t].end(), [](const Slot& s) { return s.fields.trusted; });
    };
    for (size_t t = 1; t < slots.size(); ++t)
        if (!isApart(t) && (isApart(base) || goodHeaders(t) > goodHeaders(base)))
            base = t;

    // The base take's slots are used up as its entries are made (no other take is aligned to
    // them), so that hours of tape are not held as both.
    std::vector<Entry> m;
    if (!slots.empty()) {
        m.reserve(slots[base].size());
        for (Slot& s : slots[base]) {
            Entry e;
            e.frame = s.time;
            addSlot(e, static_cast<int>(base), s);
            e.fields = std::move(s.fields);
            s = Slot();
            m.push_back(std::move(e));
        }
        std::vector<Slot>().swap(slots[base]);
    }
    for (size_t t = 0; t < slots.size(); ++t)
        if (t != base && !isApart(t))
            alignTake(m, static_cast<int>(t), slots[t], positionTolerance);
    for (size_t t = 0; t < slots.size(); ++t)
        if (t != base && isApart(t))
            for (const Slot& s : slots[t]) {
                Entry e;
                e.fields = s.fields;
                addSlot(e, static_cast<int>(t), s);
                m.push_back(std::move(e));
            }

    // Which takes met which.
    const size_t n = takes.size();
    std::vector<std::vector<bool>> shared(n, std::vector<bool>(n, false));
    for (const Entry& e : m)
        for (int a : e.takes)
            for (int b : e.takes)
                shared[static_cast<size_t>(a)][static_cast<size_t>(b)] = true;
    for (size_t t = 0; t < n; ++t)
        if (takes[t].empty())
            result.warnings.push_back("take " + std::to_string(numbers[t] + 1) + " holds no block");
    for (size_t t = 1; t < n; ++t) {
        if (takes[t].empty() || isApart(t))
            continue;
        std::vector<int> earlier;
        bool any = false;
        for (size_t u = 0; u < t; ++u) {
            if (takes[u].empty() || isApart(u))
                continue;
            earlier.push_back(numbers[u]);
            any = any || shared[t][u];
        }
        if (!earlier.empty() && !any)
            result.warnings.push_back("take " + std::to_string(numbers[t] + 1) + " shares no block with " + takeList(earlier));
    }

    result.entries.reserve(m.size());
    for (Entry& e : m) {
        std::sort(e.copies.begin(), e.copies.end(), [](const CopyRef& a, const CopyRef& b) {
            return a.take != b.take ? a.take < b.take : a.index < b.index;
        });
        result.entries.push_back(std::move(e.copies));
    }
    return result;
}

} // namespace velmorin::takes::detail
