/*
 * Writes the report's section on the tape: a legend, then for each take an SVG strip with its
 * blocks, the gaps of missing blocks, a time axis and the extent of its files, and in some reports
 * one more strip for the merged tape. Everything is appended to the page's text in the order it is
 * to be painted, so later shapes cover earlier ones. A take view holds either its own reading,
 * with its own blocks and files, or uses the files of the report; that choice decides which file
 * list is walked and whether shapes link to places further down the page.
 */
#include "htmlreport/parts.h"

#include "htmlreport/escape.h"
#include "htmlreport/format.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace velmorin::htmlreport::parts {

namespace {

// The strips section of one page, written onto the page's text.
class Strips {
public:
    // Keeps references only, so the report, the views and the page must outlive the object;
    // drawStrips uses it as a temporary within one statement.
    Strips(const Report& report, const std::vector<TakeView>& takeViews, bool severalTakes, std::string& page)
        : r(report), views(takeViews), several(severalTakes), out(page)
    {
    }

    void legend()
    {
        out += "<p class=\"legend\">";
        for (BlockState s : allStates)
            out += "<span><i class=\"" + stateClass(s) + "\"></i>" + tape::stateName(s) + "</span>";
        // A missing block has no Block to take a state from, so its entry is written by hand with
        // k6, the class strip gives to gaps.
        out += "<span><i class=\"k6\"></i>missing</span></p>\n";
    }

    // Returns the first step that divides the length into at most 12 parts: for 1800 seconds, 120
    // would give 15 parts, so 300 is chosen with 6. Beyond 432000 seconds the table runs out and a
    // multiple of 36000 is used, so 500000 seconds give 72000.
    static double tickStep(double seconds)
    {
        constexpr double steps[] = {1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 18000, 36000};
        for (double step : steps)
            if (seconds / step <= 12)
                return step;
        return std::ceil(seconds / 12 / 36000) * 36000;
    }

    // The copy of a file's block of that number among blocks, or null.
    static const Block* blockOf(const tape::TapeFile& f, size_t number, std::span<const Block> blocks)
    {
        // A negative entry stands for no block, and its sign is tested before the cast to size_t.
        // The index counts within blocks, so f and blocks must come from the same reading.
        if (number >= f.blocks.size() || f.blocks[number] < 0 || static_cast<size_t>(f.blocks[number]) >= blocks.size())
            return nullptr;
        return &blocks[static_cast<size_t>(f.blocks[number])];
    }

    // Paints in layers: the bar, the clean blocks, the blocks that need a look, the missing
    // stretches, and last the axis and the file names. v.indices point into v.blocks, and the same
    // indices make the link targets when the blocks are the merged ones.
    void strip(const TakeView& v)
    {
        constexpr double stripLeft = 10;
        constexpr double stripWidth = 980;
        const std::span<const Block> blocks = v.blocks;
        // Block indices in a file only fit the blocks it was built with, so a take's own blocks go
        // with its own files and the merged blocks with the report's.
        const std::span<const tape::TapeFile> files = v.own ? std::span<const tape::TapeFile>(v.files) : r.files;
        // Times before or after the take land on the ends of the bar. A length of zero can make
        // the quotient NaN, which clamp lets through, so it is caught on the next line.
        const auto x = [&](double seconds) {
            const double at = stripLeft + std::clamp(seconds / v.seconds, 0.0, 1.0) * stripWidth;
            return std::isfinite(at) ? at : stripLeft;
        };
        out += "<svg viewBox=\"0 0 1000 66\" role=\"img\" aria-label=\"blocks of take " + takeNumber(v.take) +
               " along the tape\"><rect class=\"bar\" x=\"10\" y=\"2\" width=\"980\" height=\"26\"/>";
        std::vector<size_t> placed;
        // A NaN start would break the ordering that the sort needs, so blocks without a finite
        // start are left out of the strip.
        for (size_t i : v.indices)
            if (std::isfinite(blocks[i].start))
                placed.push_back(i);
        std::stable_sort(placed.begin(), placed.end(),
                         [&](size_t a, size_t b) { return blocks[a].start < blocks[b].start; });
        // A block whose end is unknown or lies before its start counts as having no length; the
        // minimum width in rect still makes it visible.
        const auto end = [&](const Block& b) { return std::isfinite(b.end) ? std::max(b.end, b.start) : b.start; };
        const auto rect = [&](const Block& first, const Block& last, double minimum, const std::string& tip) {
            const double x0 = x(first.start);
            const double w = std::max(x(end(last)) - x0, minimum);
            // A bar widened to its minimum is pushed left rather than past the end of the strip:
            // at x 989 with width 3 it is drawn from 987.
            out += "<rect class=\"" + stateClass(first.state) + "\" x=\"" + number(std::min(x0, 990 - w), 1) +
                   "\" y=\"2\" width=\"" + number(w, 1) + "\" height=\"26\"><title>" + tip + "</title></rect>";
        };
        // Blocks read cleanly first, a file's run of them as one bar where the gaps between
        // them would not show; then the others on top, each on its own and never too thin to
        // see or to click, however long the tape.
        const double unseen = v.seconds / 980;
        for (size_t k = 0; k < placed.size();) {
            const Block& first = blocks[placed[k]];
            if (needsPlace(first)) {
                ++k;
                continue;
            }
            size_t last = k;
            // The furthest end seen so far, not that of the latest block, because blocks sorted by
            // start may overlap and a short one can end before its predecessor.
            double runEnd = end(first);
            while (last + 1 < placed.size()) {
                const Block& next = blocks[placed[last + 1]];
                // A run also stops at a change of state or file name, since its bar has one colour
                // and one tooltip for all its blocks.
                if (needsPlace(next) || next.state != first.state || next.header.name != first.header.name ||
                    next.start - runEnd > unseen)
                    break;
                runEnd = std::max(runEnd, end(next));
                ++last;
            }
            const Block& lastBlock = blocks[placed[last]];
            const std::string numbers = last == k ? "block " + hex(first.header.number, 2)
                                                  : "blocks " + hex(first.header.number, 2) + "-" +
                                                        hex(lastBlock.header.number, 2);
            rect(first, lastBlock, 0.8,
                 plainName(first.header.name) + ", " + numbers + ", " + tape::stateName(first.state) + ", " +
                     tapeTime(first.start) + "-" + tapeTime(runEnd));
            // Goes on after the whole run, so none of its blocks is drawn twice.
            k = last + 1;
        }
        for (size_t i : placed) {
            const Block& b = blocks[i];
            if (!needsPlace(b))
                continue;
            // A take's own reading is not the tape the places below are of: only the merged
            // blocks link to them.
            if (!v.own)
                out += "<a href=\"#" + placeId(i) + "\">";
            rect(b, b, 3,
                 plainName(b.header.name) + ", block " + hex(b.header.number, 2) + ", " + tape::stateName(b.state) +
                     ", " + tapeTime(b.start) + "-" + tapeTime(b.end));
            if (!v.own)
                out += "</a>";
        }
        // Where a file's missing blocks should have been: from the end of the block before
        // them to the start of the one after, when both lie on this take.
        for (size_t n = 0; n < files.size(); ++n) {
            const tape::TapeFile& f = files[n];
            for (size_t k = 0; k < f.faults.size(); ++k) {
                const tape::FileFault& first = f.faults[k];
                // The run is placed by its first fault, which must carry a finite start on this
                // take.
                if (!first.missing || first.take != v.take || !std::isfinite(first.start))
                    continue;
                // Joins faults that follow each other in the list with numbers rising by one:
                // missing blocks 4, 5 and 6 become a single bar, while 4 and 6 alone stay two.
                size_t last = k;
                while (last + 1 < f.faults.size() && f.faults[last + 1].missing &&
                       f.faults[last + 1].number == f.faults[last].number + 1)
                    ++last;
                double until = first.start;
                // Only the first block present after the gap counts. If it lies on another take or
                // starts no later than the gap, until stays at the gap's start and the bar gets
                // its minimum width.
                for (size_t number = f.faults[last].number + 1u; number < f.blocks.size(); ++number)
                    if (const Block* next = blockOf(f, number, blocks)) {
                        if (next->take == v.take && std::isfinite(next->start) && next->start > first.start)
                            until = next->start;
                        break;
                    }
                // 987 leaves room for the minimum width of 3 before the bar's end at 990.
                const double x0 = std::min(x(first.start), 987.0);
                const double w = std::max(x(until) - x0, 3.0);
                const std::string numbers = last == k ? "block " + hex(first.number, 2)
                                                      : "blocks " + hex(first.number, 2) + "-" +
                                                            hex(f.faults[last].number, 2);
                const std::string tip = "<title>" + plainName(f.name) + ", " + numbers + " missing, " +
                                        tapeTime(first.start) + "-" + tapeTime(until) + "</title>";
                const std::string gap = "<rect class=\"k6\" x=\"" + number(x0, 1) + "\" y=\"2\" width=\"" +
                                        number(w, 1) + "\" height=\"26\">" + tip + "</rect>";
                // A take's own files are numbered separately from the report's, so n names a link
                // target only when the files are the merged ones.
                out += v.own ? gap : "<a href=\"#" + fileId(n) + "\">" + gap + "</a>";
                // The loop's own increment then moves on to the first fault after the run.
                k = last;
            }
        }
        const double step = tickStep(v.seconds);
        out += "<path class=\"ax\" d=\"M10 30H990";
        // The small allowance keeps the tick at the very end when the length falls short of it by
        // a rounding error.
        for (double t = 0; t <= v.seconds + 1e-9; t += step) {
            out += 'M';
            out += number(x(t), 1);
            out += " 30V34";
        }
        out += "\"/>";
        // Labels are held between 20 and 980 although their ticks may stand at 10 or 990, which
        // leaves the text some room at either end.
        for (double t = 0; t <= v.seconds + 1e-9; t += step)
            out += "<text class=\"tk\" x=\"" + number(std::clamp(x(t), 20.0, 980.0), 1) + "\" y=\"44\">" +
                   tapeTime(t, 0) + "</text>";
        fileSpans(v, files, x);
        out += "</svg>\n";
    }

    // Under the time axis, where each file begins and ends on this take, named where there is
    // room for the name (always in its tooltip).
    template <typename X>
    void fileSpans(const TakeView& v, std::span<const tape::TapeFile> files, const X& x)
    {
        constexpr double charWidth = 6.7;  // of the 11px monospace name
        for (size_t n = 0; n < files.size(); ++n) {
            const tape::TapeFile& f = files[n];
            // Starting from opposite infinities, the pair stays in the wrong order until a block
            // is found, so a file with no timed block on this take fails the test below and is
            // skipped.
            double from = INFINITY;
            double to = -INFINITY;
            for (size_t number = 0; number < f.blocks.size(); ++number)
                if (const Block* b = blockOf(f, number, v.blocks))
                    if (b->take == v.take && std::isfinite(b->start) && std::isfinite(b->end)) {
                        from = std::min(from, b->start);
                        to = std::max(to, b->end);
                    }
            if (!(to >= from))
                continue;
            const double x0 = x(from);
            const double x1 = std::max(x(to), x0 + 1);
            out += "<path class=\"fl\" d=\"M" + number(x0, 1) + " 48V54H" + number(x1, 1) + "V48\"><title>" +
                   plainName(f.name) + ", " + tapeTime(from) + "-" + tapeTime(to) + (f.complete ? "" : ", damaged") +
                   "</title></path>";
            const std::string name = plainName(f.name);
            // Estimates the width from the number of characters: a name of 10 needs 10 * 6.7 + 4 =
            // 71 units of bracket.
            if (static_cast<double>(f.name.size()) * charWidth + 4 < x1 - x0)
                out += "<text class=\"fn\" x=\"" + number(x0 + 2, 1) + "\" y=\"64\">" + name + "</text>";
        }
    }

    // The tape the takes made together: every merged block in tape order, as wide as it is
    // long on tape, its file named under it. Its times belong to different takes, so it has
    // no time axis.
    void mergedStrip()
    {
        constexpr double stripLeft = 10;
        constexpr double stripWidth = 980;
        double total = 0;
        // An empty block counts as one byte, so it keeps a place of its own, and the total is zero
        // only when there are no blocks.
        for (const Block& b : r.blocks)
            total += static_cast<double>(std::max<size_t>(b.bytes.size(), 1));
        if (total <= 0)
            return;
        out += "<p><b>The merged tape</b> <span class=\"sub\">(what the takes made together, in tape order, "
               "each block as wide as it is long)</span></p>\n";
        out += "<svg viewBox=\"0 0 1000 46\" role=\"img\" aria-label=\"the merged tape\">"
               "<rect class=\"bar\" x=\"10\" y=\"2\" width=\"980\" height=\"26\"/>";
        // Running edges, one more than there are blocks: block i reaches from at[i] to at[i + 1].
        // In a tape of 1000 bytes a block of 100 is 98 units wide. The file brackets below reuse
        // these edges.
        std::vector<double> at(r.blocks.size() + 1, stripLeft);
        for (size_t i = 0; i < r.blocks.size(); ++i)
            at[i + 1] = at[i] + static_cast<double>(std::max<size_t>(r.blocks[i].bytes.size(), 1)) / total * stripWidth;
        for (size_t i = 0; i < r.blocks.size(); ++i) {
            const Block& b = r.blocks[i];
            const std::string tip = "<title>" + plainName(b.header.name) + ", block " + hex(b.header.number, 2) + ", " +
                                    tape::stateName(b.state) + ", take " + takeNumber(b.take) + " " +
                                    tapeTime(b.start) + "</title>";
            // Taking off 0.4 leaves a thin gap between neighbours. The minimum is larger for
            // blocks that link to a picture, so that they can still be clicked.
            const double w = std::max(at[i + 1] - at[i] - 0.4, needsPlace(b) ? 3.0 : 0.6);
            const std::string rect = "<rect class=\"" + stateClass(b.state) + "\" x=\"" +
                                     number(std::min(at[i], 990 - w), 1) + "\" y=\"2\" width=\"" + number(w, 1) +
                                     "\" height=\"26\">" + tip + "</rect>";
            out += needsPlace(b) ? "<a href=\"#" + placeId(i) + "\">" + rect + "</a>" : rect;
        }
        constexpr double charWidth = 6.7;
        for (size_t n = 0; n < r.files.size(); ++n) {
            const tape::TapeFile& f = r.files[n];
            // first starts beyond the last index and last at 0, so a file without a valid block
            // ends with first > last and is skipped.
            size_t first = r.blocks.size();
            size_t last = 0;
            for (int index : f.blocks)
                if (index >= 0 && static_cast<size_t>(index) < r.blocks.size()) {
                    first = std::min(first, static_cast<size_t>(index));
                    last = std::max(last, static_cast<size_t>(index));
                }
            if (first > last)
                continue;
            // The bracket runs from the file's lowest block to its highest, so blocks of other
            // files lying between them fall under it too.
            const double x0 = at[first];
            const double x1 = std::max(at[last + 1], x0 + 1);
            out += "<a href=\"#" + fileId(n) + "\"><path class=\"fl\" d=\"M" + number(x0, 1) + " 30V36H" +
                   number(x1, 1) + "V30\"><title>" + plainName(f.name) + (f.complete ? ", complete" : ", damaged") +
                   "</title></path></a>";
            if (static_cast<double>(f.name.size()) * charWidth + 4 < x1 - x0)
                out += "<text class=\"fn\" x=\"" + number(x0 + 2, 1) + "\" y=\"46\">" + plainName(f.name) +
                       "</text>";
        }
        out += "</svg>\n";
    }

    // Headings appear when there are several takes or something is known about the only one. Names
    // and formats pass through escapeHtml because they go into the page as text.
    void strips()
    {
        out += "<h2>The tape</h2>\n";
        legend();
        const bool own = ownReadings(r);
        for (const TakeView& v : views) {
            if (several || v.info) {
                out += "<p><b>Take " + takeNumber(v.take) + "</b>";
                if (v.info && !v.info->name.empty())
                    out += ": " + escapeHtml(v.info->name, Bytes::utf8);
                if (v.info && !v.info->format.empty())
                    out += " <span class=\"sub\">(" + escapeHtml(v.info->format, Bytes::utf8) + ")</span>";
                if (v.own && several)
                    out += " <span class=\"sub\">&mdash; what it read on its own</span>";
                out += "</p>\n";
            }
            strip(v);
        }
        // Only needed when the strips above show separate readings of several takes; otherwise
        // they already show the report's result.
        if (own && several)
            mergedStrip();
        if (own && several)
            out += "<p class=\"note\">Each take&rsquo;s strip shows the blocks it read on its own, by its tape "
                   "time, with its files marked under the time axis: a damaged or missing stretch there is one to "
                   "record again from that take. The merged tape shows what the takes gave together; a damaged or "
                   "repaired block there links to its picture below.</p>\n";
        else if (own || !several)
            out += "<p class=\"note\">Each block at its place on the take, by tape time, its files marked under "
                   "the time axis. A damaged or repaired block links to its picture below.</p>\n";
        else
            out += "<p class=\"note\">Each block at its place on its take, by tape time; blocks merged from "
                   "several takes are shown on the take they were placed by. A damaged or repaired block links "
                   "to its picture below.</p>\n";
    }

private:
    const Report& r;
    const std::vector<TakeView>& views;
    bool several;
    std::string& out;
};

} // namespace

void drawStrips(std::string& out, const Report& r, const std::vector<TakeView>& views, bool several)
{
    Strips(r, views, several, out).strips();
}

} // namespace velmorin::htmlreport::parts
