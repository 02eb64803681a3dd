#include "robust/edges.h"

#include "robust/cleaner.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmorin::robust {

namespace {

// Cycles of 1200 Hz kept: the tone search hears a tone some 40 cycles after it began, and the
// edge is looked for up to lookBack before that and the tone's level lookAhead after it.
constexpr double keptCycles = 640;
constexpr double lookBack = 64;
// The tone's level is taken from its samples this far inside it, past the edge.
constexpr double levelInside = 16;
// A pulse counts when it swings past this share of the tone's level (its peak): noise 20 dB
// below the tone (a fourteenth of the peak, root mean square) reaches it about once in 10^11
// samples.
constexpr double swingShare = 0.5;
// The silence beside an edge is quiet when its noise (root mean square) is at most this share
// of the tone's level (20 dB SNR gives 0.07; at 14 dB noise would start to cross the swing).
constexpr double quietShare = 0.125;
// It must last this many cycles of 1200 Hz at least (a shorter pause is no silence's edge).
constexpr double quietCycles = 4;
// The tone itself: at least this many high-tone pulses in a row (cycles alone hold fewer).
constexpr size_t tonePulses = 32;
// The most cycles between a tone and the silence beside it.
constexpr size_t edgeCycles = 48;
// Cycles alone: at least this many (a click in a silence is none), or this few when every
// pulse of them swings to evenShare of the loudest (a tone's pulses are of one level, a
// click's ringing dies away).
constexpr size_t fewestAlone = 8;
constexpr size_t fewestEven = 2;
constexpr double evenShare = 0.75;
// The most pulses one reading holds.
constexpr size_t mostPulses = 4096;
// Pulses in samples of the high tone's half cycle: below 1.5 the high tone, below 3 the low
// tone (nominally 2), longer none of them.
constexpr double highBelow = 1.5;
constexpr double lowBelow = 3;
// Two pulses are back to back when the second begins within this share of a high-tone pulse
// of the zero crossing that ended the first.
constexpr double backToBack = 0.75;
// The slowest tape the clock follows, for the pulses a window can hold.
constexpr double slowest = 0.85;

} // namespace

Edges::Edges(double nominal, bool on) : active(on)
{
    if (!active)
        return;
    ring.assign(std::bit_ceil(static_cast<size_t>(keptCycles * nominal / slowest) + Cleaner::chunk + 1), 0.0f);
    mask = ring.size() - 1;
    pulses.reserve(mostPulses);
}

void Edges::keep(std::span<const float> cleaned)
{
    if (!active)
        return;
    // Only the last ones the ring holds, copied in at most two pieces (split where it wraps).
    const size_t count = std::min(cleaned.size(), ring.size());
    const float* from = cleaned.data() + cleaned.size() - count;
    const size_t at = static_cast<size_t>(total + static_cast<int64_t>(cleaned.size() - count)) & mask;
    const size_t first = std::min(count, ring.size() - at);
    std::copy_n(from, first, ring.data() + at);
    std::copy_n(from + first, count - first, ring.data());
    total += static_cast<int64_t>(cleaned.size());
}

// A tape image played as a square wave holds its last level through a silence, and the
// cleaner's long average takes a few bits to follow the step where the tone comes: beside
// it the cleaned silence slopes and the tone's pulses of the silence's sign fall short of
// the swing. Less the mean of one 1200 Hz cycle about each sample (nought for either tone
// and their cycles back to back, as near as a cycle's whole), the step is followed within
// half a cycle and the slope is gone. Read in order, the mean is kept as a running sum; the
// samples beyond those kept count as the nearest kept.
class Edges::Centred {
public:
    Centred(const Edges& edges, double centre)
        : edges(edges), first(std::max<int64_t>(0, edges.total - static_cast<int64_t>(edges.ring.size()))),
          last(edges.total - 1)
    {
        if (!(centre > 0))
            return;
        // The window: 2 * half + 1 whole samples and a share of the one beyond at either end.
        half = static_cast<int64_t>(std::floor((centre - 1) / 2));
        share = (centre - static_cast<double>(2 * half + 1)) / 2;
        inverse = 1 / centre;
    }
    float operator()(int64_t i)
    {
        if (inverse == 0)
            return edges.at(i);
        if (i != next) {
            sum = 0;
            for (int64_t k = i - half; k <= i + half; ++k)
                sum += kept(k);
        } else {
            sum += kept(i + half) - kept(i - half - 1);
        }
        next = i + 1;
        const double mean = (sum + share * (kept(i - half - 1) + kept(i + half + 1))) * inverse;
        return static_cast<float>(edges.at(i) - mean);
    }

private:
    double kept(int64_t k) const { return edges.at(std::clamp(k, first, last)); }
    const Edges& edges;
    int64_t first, last;
    int64_t half = 0;
    double share = 0, inverse = 0;
    double sum = 0;
    int64_t next = -1;
};

double Edges::level(int64_t from, int64_t to, double centre) const
{
    Centred signal(*this, centre);
    double sum = 0;
    for (int64_t i = from; i < to; ++i)
        sum += std::fabs(signal(i));
    // The mean magnitude of a sine is 2/pi of its peak.
    return to > from ? sum / static_cast<double>(to - from) * (3.14159265358979323846 / 2) : 0;
}

double Edges::readPulses(int64_t from, int64_t to, double threshold, double step, double centre)
{
    Centred signal(*this, centre);
    double stopped = static_cast<double>(to);
    pulses.clear();
    const double highHalf = 1 / (4 * step);
    const float h = static_cast<float>(threshold);
    double zero = static_cast<double>(from);
    int sign = 0;
    bool open = false;  // the last pulse has not crossed zero again yet
    float before = signal(from);
    for (int64_t i = from + 1; i < to; ++i) {
        const float y = signal(i);
        const double x = static_cast<double>(i - 1);
        if ((y >= 0) != (before >= 0)) {
            zero = x + before / (before - y);
            if (open) {
                pulses.back().end = zero;
                open = false;
            }
        }
        const int now = y > h ? 1 : y < -h ? -1 : 0;
        if (now != 0 && now != sign) {
            if (pulses.size() == pulses.capacity()) {
                stopped = zero;
                break;
            }
            if (open)
                pulses.back().end = zero;
            const float a = std::fabs(before), b = std::fabs(y);
            const double rise = b > a ? x + (h - a) / (b - a) : x + 1;
            pulses.push_back({zero, static_cast<double>(to), rise, rise, 0, 0});
            sign = now;
            open = true;
        }
        if (open)
            pulses.back().peak = std::max(pulses.back().peak, std::fabs(y));
        // Where the swing comes back past the threshold.
        if (!pulses.empty() && now == 0 && sign * before > h) {
            const float a = std::fabs(before), b = std::fabs(y);
            pulses.back().fall = x + (a - h) / (a - b);
        }
        before = y;
    }
    // Beside silence the zero crossing drifts with the noise by a sample or more (a large
    // share of a pulse at low rates); the swing's own crossings do not: past them a sine's
    // half cycle lasts a quarter of its time beyond the threshold at half its level (a
    // square wave's would be taken an eighth longer, still within its tone).
    for (size_t k = 0; k < pulses.size(); ++k) {
        Pulse& p = pulses[k];
        const double beyond = std::max(0.0, p.fall - p.rise) / 4;
        if (k == 0 || p.begin - pulses[k - 1].end >= backToBack * highHalf)
            p.begin = std::max(p.begin, p.rise - beyond);
        if (k + 1 == pulses.size() || pulses[k + 1].begin - p.end >= backToBack * highHalf)
            p.end = std::min(p.end, p.fall + beyond);
    }
    // A pulse's kind by its length: to the next pulse back to back with it, else to its end.
    for (size_t k = 0; k < pulses.size(); ++k) {
        const bool joined = k + 1 < pulses.size() && pulses[k + 1].begin - pulses[k].end < backToBack * highHalf;
        const double length = (joined ? pulses[k + 1].begin : pulses[k].end) - pulses[k].begin;
        pulses[k].kind = static_cast<int8_t>(length < highBelow * highHalf ? 1 : length < lowBelow * highHalf ? 0 : -1);
    }
    return stopped;
}

bool Edges::quiet(double from, double to, double limit, double centre) const
{
    Centred signal(*this, centre);
    const int64_t a = static_cast<int64_t>(std::ceil(from)), b = static_cast<int64_t>(std::floor(to));
    if (b <= a)
        return false;
    double sum = 0;
    for (int64_t i = a; i < b; ++i) {
        const double y = signal(i);
        sum += y * y;
    }
    return sum / static_cast<double>(b - a) <= limit * limit;
}

namespace {

// The cycles pulses first..last (inclusive, of known kinds) make, paired from the silence's
// side: two pulses of one tone a whole cycle, a pulse alone a half. fromEnd: the silence is
// after them.
template <class Pulses>
bool pair(const Pulses& pulses, size_t first, size_t last, bool fromEnd, Edges::Edge& edge)
{
    std::array<bool, Edges::mostCycles> high{}, half{};
    size_t n = 0;
    if (!fromEnd) {
        for (size_t k = first; k <= last;) {
            if (n == Edges::mostCycles)
                return false;
            const bool whole = k + 1 <= last && pulses[k].kind == pulses[k + 1].kind;
            high[n] = pulses[k].kind == 1;
            half[n++] = !whole;
            k += whole ? 2 : 1;
        }
    } else {
        for (size_t k = last + 1; k > first;) {
            if (n == Edges::mostCycles)
                return false;
            const size_t at = k - 1;
            const bool whole = at > first && pulses[at].kind == pulses[at - 1].kind;
            high[n] = pulses[at].kind == 1;
            half[n++] = !whole;
            k -= whole ? 2 : 1;
        }
        std::reverse(high.begin(), high.begin() + static_cast<std::ptrdiff_t>(n));
        std::reverse(half.begin(), half.begin() + static_cast<std::ptrdiff_t>(n));
    }
    edge.count = n;
    edge.high = high;
    edge.half = half;
    return true;
}

} // namespace

std::optional<Edges::Edge> Edges::eitherWay(Reader read, double around, double step)
{
    if (!active || !(step > 0))
        return std::nullopt;
    // As cleaned, else beside a held level (a square wave's silence).
    if (std::optional<Edge> edge = (this->*read)(around, step, 0))
        return edge;
    return (this->*read)(around, step, 1 / step);
}

std::optional<Edges::Edge> Edges::toneStart(double around, double step)
{
    return eitherWay(&Edges::startAt, around, step);
}

std::optional<Edges::Edge> Edges::startAt(double around, double step, double centre)
{
    const double cycle = 1 / step;
    const int64_t from = static_cast<int64_t>(around - lookBack * cycle);
    const int64_t to = static_cast<int64_t>(around + lookAhead * cycle);
    if (from < 0 || from < total - static_cast<int64_t>(ring.size()) || to > total)
        return std::nullopt;
    const double tone = level(static_cast<int64_t>(around + levelInside * cycle), to, centre);
    if (!(tone > 0))
        return std::nullopt;
    readPulses(from, to, swingShare * tone, step, centre);
    const double highHalf = cycle / 4;
    auto joined = [&](size_t k) { return pulses[k + 1].begin - pulses[k].end < backToBack * highHalf; };
    // The pulse at levelInside is the tone's: its run back to its first pulse.
    const double inside = around + levelInside * cycle;
    size_t t = 0;
    while (t < pulses.size() && pulses[t].begin < inside)
        ++t;
    if (t == pulses.size() || pulses[t].kind != 1)
        return std::nullopt;
    size_t run = 1;
    while (t > 0 && pulses[t - 1].kind == 1 && joined(t - 1)) {
        --t;
        ++run;
    }
    if (run < tonePulses)
        return std::nullopt;
    // The edge: the pulses back to back before the tone, to the silence.
    size_t e = t;
    while (e > 0 && joined(e - 1) && pulses[e - 1].kind >= 0 && t - e < 2 * edgeCycles)
        --e;
    const double silenceFrom = e > 0 ? pulses[e - 1].end : static_cast<double>(from);
    const double silenceTo = pulses[e].begin;
    if (silenceTo - silenceFrom < quietCycles * cycle || !quiet(silenceFrom + 1, silenceTo - 1, quietShare * tone, centre))
        return std::nullopt;
    Edge edge;
    edge.begin = pulses[e].begin;
    edge.end = pulses[t].begin;
    if (e < t && !pair(pulses, e, t - 1, false, edge))
        return std::nullopt;
    return edge;
}

std::optional<Edges::Reading> Edges::readEnding(double around, double step, double centre)
{
    const double cycle = 1 / step;
    return readWindow(around - lookAhead * cycle, around + lookBack * cycle, around, around - levelInside * cycle, step, centre);
}

std::optional<Edges::Reading> Edges::readWindow(double first, double last, double past, double toneTo, double step, double centre)
{
    const int64_t from = static_cast<int64_t>(first);
    const int64_t to = std::min<int64_t>(total, static_cast<int64_t>(last));
    if (from < 0 || from < total - static_cast<int64_t>(ring.size()) || to <= static_cast<int64_t>(past))
        return std::nullopt;
    const double tone = level(from, static_cast<int64_t>(toneTo), centre);
    if (!(tone > 0))
        return std::nullopt;
    return Reading{tone, readPulses(from, to, swingShare * tone, step, centre), 1 / step / 4};
}

std::optional<Edges::Edge> Edges::toneEnd(double around, double step)
{
    return eitherWay(&Edges::endAt, around, step);
}

std::optional<Edges::Edge> Edges::endAt(double around, double step, double centre)
{
    const std::optional<Reading> r = readEnding(around, step, centre);
    if (!r)
        return std::nullopt;
    const double cycle = 1 / step, highHalf = r->highHalf, tone = r->tone;
    auto joined = [&](size_t k) { return pulses[k + 1].begin - pulses[k].end < backToBack * highHalf; };
    // The pulse at levelInside before the end is the tone's: its run on to its last pulse.
    const double inside = around - levelInside * cycle;
    size_t t = 0;
    while (t < pulses.size() && pulses[t].begin < inside)
        ++t;
    if (t == pulses.size() || pulses[t].kind != 1)
        return std::nullopt;
    size_t run = 1;
    while (t + 1 < pulses.size() && pulses[t + 1].kind == 1 && joined(t)) {
        ++t;
        ++run;
    }
    if (run < tonePulses)
        return std::nullopt;
    size_t l = t;
    while (l + 1 < pulses.size() && joined(l) && pulses[l + 1].kind >= 0 && l - t < 2 * edgeCycles)
        ++l;
    const double silenceFrom = pulses[l].end;
    const double silenceTo = l + 1 < pulses.size() ? pulses[l + 1].begin : r->stopped;
    if (silenceTo - silenceFrom < quietCycles * cycle || !quiet(silenceFrom + 1, silenceTo - 1, quietShare * tone, centre))
        return std::nullopt;
    Edge edge;
    edge.trailing = true;
    edge.begin = pulses[t].end;
    edge.end = pulses[l].end;
    if (l > t && !pair(pulses, t + 1, l, true, edge))
        return std::nullopt;
    return edge;
}

std::optional<Edges::Edge> Edges::betweenTones(double from, double to, double step)
{
    if (!active || !(step > 0) || !(to >= from))
        return std::nullopt;
    const double cycle = 1 / step;
    const std::optional<Reading> r = readWindow(from - levelInside * cycle, to + lookBack * cycle, to, from - quietCycles * cycle, step, 0);
    if (!r)
        return std::nullopt;
    const double highHalf = r->highHalf;
    auto joined = [&](size_t k) { return pulses[k + 1].begin - pulses[k].end < backToBack * highHalf; };
    // The tone before: high pulses back to back from the window's start.
    size_t k = 0;
    while (k + 1 < pulses.size() && pulses[k].kind == 1 && joined(k))
        ++k;
    if (k < tonePulses / 2 || pulses[k].kind < 0)
        return std::nullopt;
    // The cycles, back to back, up to the tone coming back (tonePulses high ones in a row).
    size_t m = k, run = 0;
    bool low = false;
    for (; m < pulses.size() && run < tonePulses; ++m) {
        if (pulses[m].kind < 0 || (m + 1 < pulses.size() && !joined(m)) || m - k > 2 * edgeCycles + tonePulses)
            return std::nullopt;
        run = pulses[m].kind == 1 ? run + 1 : 0;
        low = low || pulses[m].kind == 0;
    }
    if (!low || run < tonePulses)
        return std::nullopt;
    m -= tonePulses;
    Edge edge;
    edge.begin = pulses[k].begin;
    edge.end = pulses[m].begin;
    if (!pair(pulses, k, m - 1, false, edge))
        return std::nullopt;
    return edge;
}

std::optional<Edges::Edge> Edges::cyclesAlone(double from, double to, double step, double& next)
{
    next = std::max(from, to);
    if (!active || !(step > 0) || !(to > from))
        return std::nullopt;
    const double cycle = 1 / step;
    const int64_t first = std::max<int64_t>({0, static_cast<int64_t>(from), total - static_cast<int64_t>(ring.size()) + 1});
    const int64_t last = std::min<int64_t>(total, static_cast<int64_t>(to));
    if (last - first < static_cast<int64_t>(2 * quietCycles * cycle)) {
        next = from;
        return std::nullopt;
    }
    // No tone to take the level from: the loudest sample (noise adds a little to it).
    float peak = 0;
    for (int64_t i = first; i < last; ++i)
        peak = std::max(peak, std::fabs(at(i)));
    if (!(peak > 0))
        return std::nullopt;
    const double stopped = readPulses(first, last, swingShare * peak, step, 0);
    const double highHalf = cycle / 4;
    auto joined = [&](size_t k) { return pulses[k + 1].begin - pulses[k].end < backToBack * highHalf; };
    const double quietLength = quietCycles * cycle;
    // Each run of pulses back to back in turn.
    for (size_t a = 0; a < pulses.size();) {
        size_t b = a;
        while (b + 1 < pulses.size() && joined(b))
            ++b;
        const double before = a > 0 ? pulses[a - 1].end : static_cast<double>(first);
        const double after = b + 1 < pulses.size() ? pulses[b + 1].begin : stopped;
        if (b + 1 == pulses.size() && after - pulses[b].end < quietLength + 2) {
            // It may go on past what is read: looked at again next time, from the quiet before
            // it; with none before it, or longer than a stretch read here, it is none.
            const bool alone = pulses[a].begin - before >= quietLength && b - a < 2 * mostCycles;
            next = alone ? std::max(from, pulses[a].begin - quietLength) : std::max(from, stopped - quietLength);
            return std::nullopt;
        }
        bool clean = true, even = true;
        size_t highRun = 0;
        for (size_t k = a; k <= b && clean; ++k) {
            highRun = pulses[k].kind == 1 ? highRun + 1 : 0;
            clean = pulses[k].kind >= 0 && highRun < tonePulses;
            even = even && pulses[k].peak >= evenShare * peak;
        }
        const size_t count = b - a + 1;
        Edge edge;
        edge.begin = pulses[a].begin;
        edge.end = pulses[b].end;
        // Whole cycles only: where pulses of a recording pair up only with halves between, no
        // two readings need agree on its cycles.
        if (clean && (count >= 2 * fewestAlone || (count >= 2 * fewestEven && even)) && pulses[a].begin - before >= quietLength &&
            after - pulses[b].end >= quietLength &&
            quiet(before + 1, pulses[a].begin - 1, quietShare * peak, 0) && quiet(pulses[b].end + 1, after - 1, quietShare * peak, 0) &&
            pair(pulses, a, b, false, edge) &&
            std::none_of(edge.half.begin(), edge.half.begin() + static_cast<std::ptrdiff_t>(edge.count), [](bool h) { return h; })) {
            next = pulses[b].end + 1;
            return edge;
        }
        a = b + 1;
    }
    next = std::max(from, stopped - quietLength);
    return std::nullopt;
}

} // namespace velmorin::robust
