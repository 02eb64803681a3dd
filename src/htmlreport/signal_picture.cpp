/*
 * Turns a signal trace into an inline SVG: it picks up to 30 bits around the one to show, then
 * draws their cells, their soft values as bars and the waveform over one shared time axis.
 * chooseWindow runs first and fixes the range of bits and samples; Frame then maps sample numbers
 * to x, so grid, bars and wave line up. The trace's lengths and values are not relied on: bits are
 * cut to the usable ones and values that are not finite are replaced. Every step appends to one
 * string, and what is appended later is painted on top.
 */
#include "htmlreport/signal_picture.h"

#include "htmlreport/format.h"

#include <algorithm>
#include <cmath>

namespace velmorin::htmlreport {

namespace {

// The picture's frame, in its own units (it is scaled to the page's width).
constexpr double width = 1000;
constexpr double height = 278;
constexpr double left = 12;
constexpr double right = 988;
// The wave stays between y 30 and 158 and the bars between 180 and 232, both inside the cells' 22
// to 238. The text rows lie outside the cells, at 17, 252 and 272, so a change here has to keep
// these ranges apart.
constexpr double waveMid = 94;
constexpr double waveSwing = 64;
constexpr double softMid = 206;
constexpr double softSwing = 26;
constexpr double cellTop = 22;
constexpr double cellBottom = 238;

// Bits shown before the bad one, and in all: its frame and a frame on either side.
constexpr size_t bitsBefore = 15;
constexpr size_t bitsShown = 30;

double finiteOr(double value, double otherwise)
{
    return std::isfinite(value) ? value : otherwise;
}

// With bits at 0 only from and to are set, so the drawing code tests bits before it uses the
// indices or the period. Otherwise first <= bad <= last < bits holds.
struct Window {
    size_t bits = 0;     // usable bits: boundaries and values both known, boundaries finite
    size_t bad = 0;
    size_t first = 0;    // bits first..last are drawn
    size_t last = 0;
    double period = 0;   // samples per bit, from the boundaries
    double from = 0;     // sample numbers at the picture's edges
    double to = 0;
};

// The result is a valid index as long as bits is not 0. The sign of badBit is tested before the
// cast, since -1 would turn into a huge index. Soft values that are not finite are passed over,
// the first of equal ones wins, and with none usable the middle bit stays.
size_t markedBit(const tape::SignalTrace& trace, size_t bits)
{
    if (trace.badBit >= 0 && static_cast<size_t>(trace.badBit) < bits)
        return static_cast<size_t>(trace.badBit);
    // None marked: the weakest bit is where to look.
    size_t weakest = bits / 2;
    float weakestSoft = INFINITY;
    for (size_t i = 0; i < std::min(bits, trace.soft.size()); ++i) {
        const float magnitude = std::fabs(trace.soft[i]);
        if (std::isfinite(magnitude) && magnitude < weakestSoft) {
            weakestSoft = magnitude;
            weakest = i;
        }
    }
    return weakest;
}

// Takes the median distance between neighbouring boundaries, so one odd step does not distort it:
// 36, 37 and 80 give 37. It reads w.first and w.last, which must be set before the call.
double bitPeriod(const tape::SignalTrace& trace, const Window& w)
{
    std::vector<double> steps;
    for (size_t i = w.first; i + 1 < w.bits && i <= w.last; ++i) {
        const double step = trace.bitStarts[i + 1] - trace.bitStarts[i];
        // Boundaries out of order give steps of zero or less; leaving them out keeps the period
        // positive.
        if (step > 0)
            steps.push_back(step);
    }
    if (!steps.empty()) {
        std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
        return steps[steps.size() / 2];
    }
    // No usable step, for instance with a single bit: the period comes from the sample rate, or is
    // a fixed number of samples when the rate is unusable too, so it never becomes zero.
    const double rate = finiteOr(trace.sampleRate, 0);
    return rate > 0 ? rate / 1200 : 36.75;
}

Window chooseWindow(const tape::SignalTrace& trace)
{
    Window w;
    w.bits = std::min(trace.bits.size(), trace.bitStarts.size());
    for (size_t i = 0; i < w.bits; ++i)
        if (!std::isfinite(trace.bitStarts[i])) {
            w.bits = i;
            break;
        }
    const double firstSample = static_cast<double>(trace.firstSample);
    if (w.bits == 0) {
        w.from = firstSample;
        w.to = firstSample + static_cast<double>(trace.samples.size());
        return w;
    }
    w.bad = markedBit(trace, w.bits);
    w.first = w.bad > bitsBefore ? w.bad - bitsBefore : 0;
    w.last = std::min(w.bits - 1, w.first + bitsShown - 1);
    // Near the end of the trace the window is moved back to keep its full length. With 100 bits
    // and bad at 95, first starts as 80 and last is 99, so first drops to 70 and 30 bits are
    // drawn; bad at 50 gives 35 to 64 and nothing moves.
    w.first = w.last + 1 > bitsShown ? std::min(w.first, w.last + 1 - bitsShown) : 0;
    w.period = bitPeriod(trace, w);
    w.from = trace.bitStarts[w.first];
    // The last bit has no following boundary, so its end is its start plus one period.
    w.to = w.last + 1 < w.bits ? trace.bitStarts[w.last + 1] : trace.bitStarts[w.last] + w.period;
    // Boundaries out of order can put the right edge at or before the left one; the width is then
    // the number of bits times the period. Written with a negation so that a NaN would be caught
    // as well.
    if (!(w.to > w.from))
        w.to = w.from + w.period * static_cast<double>(w.last - w.first + 1);
    return w;
}

class Frame {
public:
    explicit Frame(const Window& w) : from(w.from), span(w.to - w.from) {}
    // Samples outside the window land on the nearest edge. A span of zero would give infinity or
    // NaN here, and either becomes the left edge.
    double x(double sample) const
    {
        const double at = left + (sample - from) / span * (right - left);
        return std::clamp(finiteOr(at, left), left, right);
    }

private:
    double from;
    double span;
};

void point(std::string& out, double x, double y)
{
    out += number(x, 1);
    out += ',';
    out += number(y, 1);
    out += ' ';
}

void drawWave(std::string& out, const tape::SignalTrace& trace, const Window& w, const Frame& frame)
{
    const double size = static_cast<double>(trace.samples.size());
    const double offset = static_cast<double>(trace.firstSample);
    // Clamped as doubles before the casts, because converting a negative or oversized double to
    // size_t is undefined. The range is half open: with offset 100, a window from 100.4 to 103.2
    // takes samples 1, 2 and 3.
    const double begin = std::clamp(std::ceil(w.from - offset), 0.0, size);
    const double end = std::clamp(std::floor(w.to - offset) + 1, begin, size);
    const auto first = static_cast<size_t>(begin);
    const auto last = static_cast<size_t>(end);
    if (first >= last)
        return;
    const auto value = [&](size_t i) { return static_cast<double>(finiteOr(trace.samples[i], 0)); };
    double peak = 0;
    for (size_t i = first; i < last; ++i)
        peak = std::max(peak, std::fabs(value(i)));
    // Silence would otherwise divide zero by zero; with 1 it becomes a flat line on waveMid.
    if (peak <= 0)
        peak = 1;
    const auto y = [&](double v) { return waveMid - v / peak * waveSwing; };

    out += "<polyline class=\"w\" points=\"";
    const size_t columns = static_cast<size_t>(right - left);
    // There are 976 columns, so up to 1952 samples are drawn one by one, which is also the most
    // points the envelope below can need.
    if (last - first <= 2 * columns) {
        for (size_t i = first; i < last; ++i)
            point(out, frame.x(offset + static_cast<double>(i)), y(value(i)));
    } else {
        // More samples than the picture has room for: each column's lowest and highest, in
        // the order they came, so the envelope keeps the flanks.
        const size_t count = last - first;
        for (size_t column = 0; column < columns; ++column) {
            const size_t a = first + count * column / columns;
            const size_t b = std::max(a + 1, first + count * (column + 1) / columns);
            size_t low = a;
            size_t high = a;
            for (size_t i = a; i < b; ++i) {
                if (value(i) < value(low))
                    low = i;
                if (value(i) > value(high))
                    high = i;
            }
            const double x = left + static_cast<double>(column) + 0.5;
            point(out, x, y(value(std::min(low, high))));
            point(out, x, y(value(std::max(low, high))));
        }
    }
    // Drops the space that point leaves after the last pair; the early return above ensures there
    // was one.
    out.pop_back();
    out += "\"/>";
}

void text(std::string& out, const char* cls, double x, double y, const std::string& what)
{
    out += "<text class=\"" + std::string(cls) + "\" x=\"" + number(x, 1) + "\" y=\"" + number(y, 1) + "\">";
    out += what;  // numbers and digits only
    out += "</text>";
}

// Needs w.bits above 0, because it reads the boundaries of w.bad and w.last without testing them.
void drawBits(std::string& out, const tape::SignalTrace& trace, const Window& w, const Frame& frame)
{
    const auto start = [&](size_t i) { return trace.bitStarts[i]; };
    const auto end = [&](size_t i) { return i + 1 < w.bits ? start(i + 1) : start(i) + w.period; };

    // The bad bit's cell first, under everything else.
    {
        const double x0 = frame.x(start(w.bad));
        // At least 2 units wide, so the marked cell still shows when its boundaries coincide or
        // run backwards.
        const double x1 = std::max(frame.x(end(w.bad)), x0 + 2);
        out += "<rect class=\"bc\" x=\"" + number(x0, 1) + "\" y=\"" + number(cellTop, 0) + "\" width=\"" +
               number(x1 - x0, 1) + "\" height=\"" + number(cellBottom - cellTop, 0) + "\"/>";
    }
    out += "<path class=\"g\" d=\"";
    // A vertical line of the grid; appended piece by piece (a chain of + here trips a false
    // overlap warning of g++ 12 at -O3).
    const auto gridLine = [&](double x) {
        out += 'M';
        out += number(x, 1);
        out += ' ';
        out += number(cellTop, 0);
        out += 'V';
        out += number(cellBottom, 0);
    };
    for (size_t i = w.first; i <= w.last; ++i)
        gridLine(frame.x(start(i)));
    gridLine(frame.x(end(w.last)));
    out += "\"/>";

    double strongest = 0;
    // Bars are scaled to the strongest value in the window, not in the whole trace. The soft
    // values may be fewer than the bits, hence the second bound.
    for (size_t i = w.first; i <= w.last && i < trace.soft.size(); ++i)
        strongest = std::max(strongest, static_cast<double>(std::fabs(finiteOr(trace.soft[i], 0))));
    if (strongest <= 0)
        strongest = 1;

    for (size_t i = w.first; i <= w.last; ++i) {
        const double x0 = frame.x(start(i));
        const double x1 = frame.x(end(i));
        const double middle = (x0 + x1) / 2;
        const bool bad = i == w.bad;
        const int bit = trace.bits[i];
        text(out, bad ? "d bd" : "d", middle, 17, bit == 0 || bit == 1 ? std::to_string(bit) : "?");
        if (i >= trace.soft.size())
            continue;
        const double soft = finiteOr(trace.soft[i], 0);
        // With a strongest value of 4, a soft value of -1 gives a bar of 1/4 * 26 = 6.5 units
        // hanging below softMid; values of zero or more stand above it. The minimum keeps a value
        // of zero visible.
        const double barHeight = std::max(std::fabs(soft) / strongest * softSwing, 0.5);
        const double barWidth = std::max((x1 - x0) * 0.5, 1.0);
        out += "<rect class=\"" + std::string(bad ? "sb" : soft >= 0 ? "sp" : "sn") + "\" x=\"" +
               number(middle - barWidth / 2, 1) + "\" y=\"" + number(soft >= 0 ? softMid - barHeight : softMid, 1) +
               "\" width=\"" + number(barWidth, 1) + "\" height=\"" + number(barHeight, 1) + "\"/>";
        text(out, bad ? "sl bd" : "sl", middle, 252, shortNumber(trace.soft[i]));
    }
}

// Falls back to the bare sample number when there is no positive sample rate to turn it into
// seconds.
std::string place(const tape::SignalTrace& trace, double sample)
{
    const double rate = finiteOr(trace.sampleRate, 0);
    if (rate > 0)
        return tapeTime(sample / rate, 3);
    return "sample " + number(sample, 0);
}

} // namespace

std::string signalPicture(const tape::SignalTrace& trace)
{
    if (trace.samples.empty() && std::min(trace.bits.size(), trace.bitStarts.size()) == 0)
        return {};
    const Window w = chooseWindow(trace);
    const Frame frame(w);

    std::string out;
    out.reserve(8192);
    out += "<svg viewBox=\"0 0 " + number(width, 0) + " " + number(height, 0) +
           "\" role=\"img\" aria-label=\"the signal around the first bad bit\">";
    out += "<path class=\"z\" d=\"M" + number(left, 0) + " " + number(waveMid, 0) + "H" + number(right, 0) + "M" +
           number(left, 0) + " " + number(softMid, 0) + "H" + number(right, 0) + "\"/>";
    // Drawn before the wave, so that the marked cell and the grid lie behind the line.
    if (w.bits > 0)
        drawBits(out, trace, w, frame);
    drawWave(out, trace, w, frame);
    text(out, "t", left, 272, place(trace, w.from));
    text(out, "t e", right, 272, place(trace, w.to));
    if (w.bits > 0) {
        const double rate = finiteOr(trace.sampleRate, 0);
        std::string middle = std::to_string(w.last - w.first + 1) + " bits";
        // The period is in samples, so dividing by the rate and multiplying by 1000 gives
        // milliseconds: 36.75 samples at 44100 a second are 0.83 ms.
        if (rate > 0)
            middle += ", one every " + number(w.period / rate * 1000, 2) + " ms";
        text(out, "t m", (left + right) / 2, 272, middle);
    }
    out += "</svg>";
    return out;
}

} // namespace velmorin::htmlreport
