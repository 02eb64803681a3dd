/*
 * Builds the whole report as one HTML string, style sheet included, from a Report that it only
 * reads. Page groups the blocks into views by take and then appends each section to one shared
 * buffer, so the order of the calls in render is the order on the page. Sections link to each
 * other through ids made from positions in the report's files and blocks, and the choice of places
 * to draw is worked out by one method for both the block table and the pictures, so that the two
 * agree.
 */
#include "htmlreport/html_report.h"

#include "htmlreport/parts.h"

#include "checksum/checksum.h"
#include "htmlreport/escape.h"
#include "htmlreport/format.h"
#include "htmlreport/place.h"
#include "htmlreport/signal_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>

namespace velmorin::htmlreport {

namespace {

using tape::Block;
using tape::BlockState;

using namespace parts;

// Everything the page draws with; the state classes colour both the strip and the badges.
constexpr const char* style = R"(
body{font:14px/1.45 sans-serif;color:#1d1d1d;background:#fff;margin:0 auto;max-width:1160px;padding:12px 20px 40px}
h1{font-size:23px;margin:10px 0 2px}h2{font-size:18px;margin:30px 0 8px;padding-bottom:3px;border-bottom:1px solid #ccc}
h3{font-size:15px;margin:22px 0 4px}p{margin:4px 0}.sub{color:#666}
table{border-collapse:collapse;font-size:13px;margin:6px 0}th,td{padding:2px 9px;text-align:left;vertical-align:top}
th{background:#f0f0f0;border-bottom:1px solid #bbb}td{border-bottom:1px solid #eee}
td.n,th.n{text-align:right}td.n{font-family:monospace,monospace}tr.x td{background:#fff6ea}
.v{padding:7px 12px;border-radius:4px;margin:10px 0;font-weight:bold}.vg{background:#e4f4e4}.vb{background:#fde7e1}
.s{display:inline-block;padding:0 6px;border-radius:3px;color:#fff;font-size:12px;white-space:nowrap}
.nb{display:inline-block;border:1px solid #999;border-radius:2px;font:10px monospace,monospace;padding:0 1px;margin:0 1px;color:#555;vertical-align:1px}
.name{font-family:monospace,monospace;white-space:pre}
svg{display:block;width:100%;height:auto;margin:2px 0 10px}
.legend span{margin-right:14px;white-space:nowrap}.legend i{display:inline-block;width:12px;height:12px;margin-right:4px;vertical-align:-1px;border-radius:2px}
.place{border:1px solid #ddd;border-radius:4px;padding:4px 12px 2px;margin:14px 0}.place h3{margin-top:6px}
.note{font-size:12px;color:#555}
.k0{fill:#3b9b3b;background:#3b9b3b}.k1{fill:#2c7bd0;background:#2c7bd0}.k2{fill:#8a4fc8;background:#8a4fc8}
.k3{fill:#e58a00;background:#e58a00}.k4{fill:#d22f2f;background:#d22f2f}.k5{fill:#7b4a22;background:#7b4a22}.k6{fill:#c9c9c9;stroke:#333;stroke-dasharray:3 2;background:#c9c9c9;border:1px dashed #333}
.bar{fill:#eceff2}.ax{stroke:#888;fill:none}.tk{font:10px sans-serif;fill:#555;text-anchor:middle}
.w{fill:none;stroke:#1a5fb4;stroke-width:1.6;stroke-linejoin:round}.g{stroke:#999;stroke-dasharray:4 3;fill:none}
.z{stroke:#ccc;fill:none}.bc{fill:#fde2e2}.d{font:bold 15px monospace,monospace;text-anchor:middle;fill:#333}
.bd{fill:#c00}.sp{fill:#4b8f4b}.sn{fill:#777}.sb{fill:#d22f2f}.sl{font:9px sans-serif;text-anchor:middle;fill:#555}
.t{font:11px sans-serif;fill:#555}.e{text-anchor:end}.m{text-anchor:middle}
.bx{fill:#f6f6f6}.bh{fill:#fde2e2}.sw{fill:#e58a00}.fl{stroke:#444;fill:none}.fn{font:11px monospace,monospace;fill:#333}
.why{font-weight:bold}.sum{font:12px monospace,monospace;word-break:break-all}.prov td{border:0;padding:0 9px 0 0}
details{margin:8px 0}summary{cursor:pointer;font-weight:bold}
)";


// Keeps a reference to the report, not a copy, so the report must outlive the page. One object
// serves for one render call, since that call gives the buffer away.
class Page {
public:
    explicit Page(const Report& report) : r(report), views(takeViews(report))
    {
        several = views.size() > 1;
    }

    // The sections must run in this order: head opens the document and the body, and the closing
    // tags are added only here, after the last section.
    std::string render()
    {
        head();
        summary();
        strips();
        filesTable();
        blocksTable();
        places();
        out += "</body></html>\n";
        // The buffer is a member, so a plain return would copy it; the move hands over the text
        // and leaves the page without it.
        return std::move(out);
    }

private:
    const Report& r;
    // Built once in the constructor and used by both the table of takes and the strips.
    std::vector<TakeView> views;
    // True with more than one view. It adds the take columns to the tables and the take number to
    // the times, which a single recording does not need.
    bool several = false;
    // Each section appends to this buffer, so a tag opened by one method has to be closed before
    // the next one starts.
    std::string out;

    // The length of the take by its index, or 0 when there is no such take. The sign is tested
    // before the cast, since a negative index would turn into a huge size_t.
    double takeSeconds(int take) const
    {
        return take >= 0 && static_cast<size_t>(take) < r.takes.size() ? r.takes[static_cast<size_t>(take)].seconds : 0;
    }

    // The fallback is chosen here so that the title tag and the heading always carry the same
    // text.
    std::string title() const
    {
        return r.title.empty() ? "Tape report" : r.title;
    }

    void head()
    {
        // Room is taken ahead because the page grows by many small appends; it is a starting size,
        // not a limit.
        out.reserve(256 * 1024);
        out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
               "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n<title>";
        // The title tag cannot hold markup, so a byte that cannot be shown is written there as
        // \xNN, while the heading below may use the boxed form.
        out += escapeHtml(title(), Bytes::utf8, Shown::plain);
        out += "</title>\n<style>";
        out += style;
        out += "</style></head><body>\n<h1>";
        out += escapeHtml(title(), Bytes::utf8);
        out += "</h1>\n";
        if (!r.generator.empty())
            out += "<p class=\"sub\">Report by " + escapeHtml(r.generator, Bytes::utf8) + "</p>\n";
        // The pairs point at the report's own strings, so nothing is copied and an empty one can
        // be skipped below.
        const std::pair<const char*, const std::string*> facts[] = {
            {"made", &r.made}, {"command", &r.commandLine}, {"program", &r.generator}, {"decoder", &r.decoder}};
        std::string rows;
        // The rows are gathered first, so that a report with none of these facts gets no empty
        // table. The comparison goes through std::string because comparing two char pointers would
        // compare addresses, not text.
        for (const auto& [what, value] : facts)
            if (!value->empty())
                rows += "<tr><td class=\"sub\">" + std::string(what) + "</td><td" +
                        (what == std::string("command") ? " class=\"name\"" : "") + ">" +
                        escapeHtml(*value, Bytes::utf8) + "</td></tr>";
        if (!rows.empty())
            out += "<table class=\"prov\">" + rows + "</table>\n";
    }

    void summary()
    {
        out += "<h2>Summary</h2>\n";
        size_t complete = 0;
        for (const tape::TapeFile& f : r.files)
            complete += f.complete ? 1 : 0;
        const size_t incomplete = r.files.size() - complete;
        // The order of the tests matters: with no blocks or no files the count of incomplete files
        // is 0 as well, and would otherwise read as a success. With three files of which two are
        // complete the text becomes "1 of 3 files is damaged or incomplete; 2 complete."
        if (r.blocks.empty())
            out += "<p class=\"v vb\">No block was found.</p>\n";
        else if (r.files.empty())
            out += "<p class=\"v vb\">Blocks were found but no file.</p>\n";
        else if (incomplete == 0)
            out += r.files.size() == 1 ? "<p class=\"v vg\">The file is complete.</p>\n"
                                       : "<p class=\"v vg\">All " + std::to_string(r.files.size()) +
                                             " files are complete.</p>\n";
        else if (r.files.size() == 1)
            out += "<p class=\"v vb\">The file is damaged or incomplete.</p>\n";
        else
            out += "<p class=\"v vb\">" + std::to_string(incomplete) + " of " + std::to_string(r.files.size()) +
                   (incomplete == 1 ? " files is" : " files are") + " damaged or incomplete; " +
                   std::to_string(complete) + " complete.</p>\n";

        // One counter for each entry of allStates. This relies on stateIndex giving a state's
        // position in that array, as the loop below reads the counters back by that position.
        std::array<size_t, allStates.size()> counts{};
        for (const Block& b : r.blocks)
            ++counts[static_cast<size_t>(stateIndex(b.state))];
        out += "<p>" + std::to_string(r.blocks.size()) + (r.blocks.size() == 1 ? " block" : " blocks");
        bool first = true;
        for (size_t s = 0; s < allStates.size(); ++s) {
            if (counts[s] == 0)
                continue;
            // The first state that occurs is set off by a colon and the later ones by commas;
            // states without blocks are left out, so the flag is cleared only when something was
            // written.
            out += first ? ": " : ", ";
            out += std::to_string(counts[s]) + " " + badge(allStates[s]);
            first = false;
        }
        out += ".</p>\n";
        takesTable();
        damagedFiles();
        customData();
    }

    // What the tape holds beside its blocks, with its tape times; a long list is cut short.
    void customData()
    {
        if (r.custom.empty())
            return;
        // Only the list is cut; the count and the sum of bits cover every stretch. With 60
        // stretches, 50 are listed and the last line says "and 10 more".
        constexpr size_t shown = 50;
        uint64_t bits = 0;
        for (const tape::CustomData& c : r.custom)
            bits += c.bits;
        out += "<h3>Custom data</h3>\n<p>" + std::to_string(r.custom.size()) +
               (r.custom.size() == 1 ? " stretch" : " stretches") +
               " of data in no block (bytes between blocks, a loader's own stream, cycles), " + std::to_string(bits) +
               " bits in all.</p>\n<ul>\n";
        for (size_t k = 0; k < r.custom.size() && k < shown; ++k) {
            const tape::CustomData& c = r.custom[k];
            out += "<li>" + tapeTime(c.start) + ": " + std::to_string(c.bits) + " bits, " + tapeTime(c.seconds) +
                   "</li>\n";
        }
        if (r.custom.size() > shown)
            out += "<li>and " + std::to_string(r.custom.size() - shown) + " more</li>\n";
        out += "</ul>\n";
    }

    void takesTable()
    {
        // Decides on the two columns about a take's own readings and on the wording of the next
        // heading. The same flag must guard the cells below, or the columns shift against their
        // headings.
        const bool own = ownReadings(r);
        out += "<table><tr><th>take</th><th>recording</th><th>read as</th><th class=\"n\">length</th>";
        if (own)
            out += "<th class=\"n\">blocks read</th><th class=\"n\">good on its own</th>";
        out += std::string("<th class=\"n\">") + (own ? "given to the tape" : "blocks given") + "</th>";
        if (several)
            out += "<th class=\"n\">in merged blocks</th>";
        out += "<th>SHA-256</th></tr>\n";
        std::map<int, size_t> givenBy;
        std::map<int, size_t> mergedFrom;
        // A merged block is not credited to its own take here but to the takes it was combined
        // from. Any other block counts as given only when its state is good, so a damaged one adds
        // nothing.
        for (const Block& b : r.blocks) {
            if (b.state != BlockState::merged) {
                givenBy[b.take] += tape::isGood(b.state) ? 1 : 0;
                continue;
            }
            // The set counts a take once for each merged block, however often it is named: a block
            // from takes 0, 0 and 2 adds one to take 0 and one to take 2. The column can therefore
            // add up to more than the number of merged blocks.
            for (int take : std::set<int>(b.fromTakes.begin(), b.fromTakes.end()))
                ++mergedFrom[take];
        }
        for (const TakeView& v : views) {
            // Asking count first keeps the lookup from inserting an entry for a take that gave
            // nothing.
            const size_t given = givenBy.count(v.take) ? givenBy[v.take] : 0;
            const size_t merged = mergedFrom.count(v.take) ? mergedFrom[v.take] : 0;
            // A view may have no recording info; its cells then stay empty but are still written,
            // to keep the columns in line. The length is also left empty when it is not above
            // zero.
            out += "<tr><td class=\"n\">" + takeNumber(v.take) + "</td><td>" +
                   (v.info ? escapeHtml(v.info->name, Bytes::utf8) : std::string()) + "</td><td>" +
                   (v.info ? escapeHtml(v.info->format, Bytes::utf8) : std::string()) + "</td><td class=\"n\">" +
                   (v.info && v.info->seconds > 0 ? tapeTime(v.info->seconds) : std::string()) + "</td>";
            if (own) {
                // Counted in the view's own blocks, whereas the given and merged figures come from
                // the blocks of the whole report.
                const size_t good = static_cast<size_t>(std::count_if(
                    v.blocks.begin(), v.blocks.end(), [](const Block& b) { return tape::isGood(b.state); }));
                out += "<td class=\"n\">" + std::to_string(v.blocks.size()) + "</td><td class=\"n\">" +
                       std::to_string(good) + "</td>";
            }
            out += "<td class=\"n\">" + std::to_string(given) + "</td>";
            if (several)
                out += "<td class=\"n\">" + std::to_string(merged) + "</td>";
            out += "<td class=\"sum\">" + (v.info ? escapeHtml(v.info->sha256, Bytes::utf8) : std::string()) +
                   "</td></tr>\n";
        }
        out += "</table>\n";
    }

    // Returns the file's doubtful bytes as text, joined where ranges touch or overlap, or an empty
    // string when there are none. The ranges are half open: 0x10 to 0x20 and 0x20 to 0x30 come out
    // as the single range 0x10 to 0x2f.
    std::string untrusted(const tape::TapeFile& f) const
    {
        // Ranges that touch are shown as one.
        std::vector<tape::ByteRange> ranges;
        // Empty ranges are dropped, which also guarantees that the end is at least 1 when 1 is
        // taken from it below.
        for (const tape::ByteRange& range : f.untrusted)
            if (range.end > range.begin)
                ranges.push_back(range);
        // The joining below compares a range only with the one being built, so it needs them in
        // order of their starts.
        std::sort(ranges.begin(), ranges.end(),
                  [](const tape::ByteRange& a, const tape::ByteRange& b) { return a.begin < b.begin; });
        std::string text;
        for (size_t i = 0; i < ranges.size();) {
            const uint32_t from = ranges[i].begin;
            uint32_t to = ranges[i].end;
            // This inner loop does the advancing, which is why the outer one has no step. The
            // larger end is kept because a later range may lie wholly inside an earlier one.
            for (++i; i < ranges.size() && ranges[i].begin <= to; ++i)
                to = std::max(to, ranges[i].end);
            if (!text.empty())
                text += ", ";
            // The end is exclusive, so the last byte shown is one less.
            text += "0x" + hex(from, 1) + "&ndash;0x" + hex(to - 1, 1);
        }
        return text;
    }

    // The copy of the file's block of that number, or null when there is none.
    const Block* fileBlock(const tape::TapeFile& f, size_t number, size_t* index = nullptr) const
    {
        // A negative entry marks a number for which the file has no block, and it must be caught
        // before the casts. The caller's index is left untouched when null is returned.
        if (number >= f.blocks.size() || f.blocks[number] < 0 || static_cast<size_t>(f.blocks[number]) >= r.blocks.size())
            return nullptr;
        if (index)
            *index = static_cast<size_t>(f.blocks[number]);
        return &r.blocks[static_cast<size_t>(f.blocks[number])];
    }

    // The text for one fault of a file. The parameter hides the method's own name inside the body.
    std::string fault(const tape::FileFault& fault) const
    {
        const std::string when = (several ? "take " + takeNumber(fault.take) + ", " : std::string()) +
                                 tapeTime(fault.start);
        // A missing block has no copy to link to, so it gets only its number and the place where
        // it belongs.
        if (fault.missing)
            return "block " + hex(fault.number, 2) + " missing (its place: " + when + ")";
        // The damaged copy by its place in the list: a non-standard file's numbers are its
        // loader's own and index nothing.
        const bool placed = fault.index >= 0 && static_cast<size_t>(fault.index) < r.blocks.size();
        const std::string name = "block " + hex(fault.number, 2);
        // Without a valid index the name is still written, only without the link.
        return (placed ? "<a href=\"#" + placeId(static_cast<size_t>(fault.index)) + "\">" + name + "</a>" : name) +
               " " + tape::stateName(fault.state) + " at " + when;
    }

    // The text for several missing blocks in a row. Take and time are those of the first one, so
    // the caller must pass a run from a single take.
    std::string missingRun(const tape::FileFault& first, const tape::FileFault& last) const
    {
        const std::string when = (several ? "take " + takeNumber(first.take) + ", " : std::string()) +
                                 tapeTime(first.start);
        return "blocks " + hex(first.number, 2) + " to " + hex(last.number, 2) + " missing (their place: " + when + ")";
    }

    void damagedFiles()
    {
        bool any = false;
        for (size_t n = 0; n < r.files.size(); ++n) {
            const tape::TapeFile& f = r.files[n];
            if (f.complete)
                continue;
            // The list is opened at the first damaged file and closed after the loop under the
            // same flag, so a tape without any gets neither heading nor list.
            if (!any)
                out += "<h3>Damaged or incomplete files</h3>\n<ul>\n";
            any = true;
            out += "<li><a href=\"#" + fileId(n) + "\">" + tapeName(f.name) + "</a>: ";
            std::string what;
            for (size_t i = 0; i < f.faults.size(); ++i) {
                // A run of missing blocks is told once, as the listing tells it: a tape cut
                // off early would otherwise fill the page with one line a block.
                size_t last = i;
                // The number is compared with that of the last block in the run, not the first, so
                // the run can grow. Missing blocks 03, 04, 05 and 07 become "blocks 03 to 05
                // missing" and then 07 by itself; a damaged block or a change of take ends a run
                // too.
                while (f.faults[i].missing && last + 1 < f.faults.size() && f.faults[last + 1].missing &&
                       f.faults[last + 1].take == f.faults[i].take &&
                       f.faults[last + 1].number == f.faults[last].number + 1)
                    ++last;
                what += (what.empty() ? "" : "; ") + (last == i ? fault(f.faults[i]) : missingRun(f.faults[i], f.faults[last]));
                // Continues after the run; the loop's increment steps past its last member.
                i = last;
            }
            // These two findings come on top of the faults, so one file can show all of them,
            // separated by semicolons.
            if (!f.lastFound)
                what += (what.empty() ? "" : "; ") + std::string("its last block was not found");
            if (!f.consistent)
                what += (what.empty() ? "" : "; ") + std::string("blocks numbered beyond its last");
            // A file may be marked incomplete with no fault and neither finding above; it still
            // gets a word after its name.
            out += what.empty() ? std::string("incomplete") : what;
            const std::string ranges = untrusted(f);
            if (!ranges.empty())
                out += "; bytes not to be trusted: " + ranges;
            out += "</li>\n";
        }
        if (any)
            out += "</ul>\n";
        const std::vector<size_t> stray = tape::strayBlocks(r.blocks, r.files);
        if (stray.empty())
            return;
        out += "<p>Blocks whose header failed its CRC and that belong to no file: ";
        // The links use the position counted from 0, while the number shown counts from 1 to match
        // the first column of the block tables.
        for (size_t k = 0; k < stray.size(); ++k)
            out += (k ? ", " : "") + std::string("<a href=\"#") + placeId(stray[k]) + "\">#" +
                   std::to_string(stray[k] + 1) + "</a> at " + when(r.blocks[stray[k]], several);
        out += ".</p>\n";
    }

    void strips()
    {
        drawStrips(out, r, views, several);
    }

    void filesTable()
    {
        out += "<h2>Files</h2>\n";
        if (r.files.empty()) {
            out += "<p>No file was assembled.</p>\n";
            return;
        }
        out += "<p class=\"note\">Addresses and lengths in hexadecimal.</p>\n";
        out += "<table><tr><th>name</th><th class=\"n\">load</th><th class=\"n\">exec</th><th class=\"n\">length</th>"
               "<th class=\"n\">blocks</th><th>state</th><th>tape time</th>";
        if (several)
            out += "<th>from takes</th>";
        out += "<th>bytes not to be trusted</th></tr>\n";
        // The row carries the id that the list of damaged files links to; both sides build it from
        // the file's position in the report.
        for (size_t n = 0; n < r.files.size(); ++n) {
            const tape::TapeFile& f = r.files[n];
            std::vector<const Block*> blocks;
            size_t lastIndex = 0;
            for (size_t number = 0; number < f.blocks.size(); ++number) {
                size_t index = 0;
                if (const Block* b = fileBlock(f, number, &index)) {
                    blocks.push_back(b);
                    // Holds the furthest position in the report's block list, which need not
                    // belong to the block with the highest number.
                    lastIndex = std::max(lastIndex, index);
                }
            }
            // The count of blocks found is followed by the expected number only when they differ,
            // as in "3 of 5".
            out += std::string(f.complete ? "<tr" : "<tr class=\"x\"") + " id=\"" + fileId(n) + "\"><td>" +
                   tapeName(f.name) + (f.locked ? " <span class=\"sub\">locked</span>" : "") +
                   "</td><td class=\"n\">" + hex(f.load, 8) + "</td><td class=\"n\">" + hex(f.exec, 8) +
                   "</td><td class=\"n\">" + hex(f.length, 1) + "</td><td class=\"n\">" +
                   std::to_string(blocks.size()) +
                   (blocks.size() == f.blocks.size() ? std::string() : " of " + std::to_string(f.blocks.size())) +
                   "</td><td>" + (f.complete ? "complete" : "<b>damaged</b>") + "</td><td>";
            // lastIndex means something only when at least one block was found; otherwise the time
            // cell stays empty.
            if (!blocks.empty()) {
                const Block& last = r.blocks[lastIndex];
                // When the last copy comes from another take than the file's start, the two times
                // belong to different recordings, so each is given with its own take.
                if (f.take == last.take)
                    out += (several ? "take " + takeNumber(f.take) + ", " : std::string()) + tapeTime(f.start) +
                           "&ndash;" + tapeTime(f.end);
                else
                    out += "take " + takeNumber(f.take) + ", " + tapeTime(f.start) + " to take " +
                           takeNumber(last.take) + ", " + tapeTime(f.end);
            }
            out += "</td>";
            if (several) {
                // A merged block stands for all the takes it was combined from, any other block
                // for its own take. The set removes repeats and leaves the takes in rising order.
                std::set<int> takes;
                for (const Block* b : blocks) {
                    if (b->state == BlockState::merged && !b->fromTakes.empty())
                        takes.insert(b->fromTakes.begin(), b->fromTakes.end());
                    else
                        takes.insert(b->take);
                }
                out += "<td>" + takeList(std::vector<int>(takes.begin(), takes.end())) + "</td>";
            }
            out += "<td>" + untrusted(f) + "</td></tr>\n";
        }
        out += "</table>\n";
        checksums();
    }

    // Whether the file's blocks and offsets agree, so that its bytes can be laid out.
    bool contentsKnown(const tape::TapeFile& f) const
    {
        // Offsets and blocks are parallel lists, one entry for each block number; with different
        // lengths the index below would run past the offsets.
        if (f.offsets.size() != f.blocks.size())
            return false;
        for (size_t n = 0; n < f.blocks.size(); ++n) {
            // A number without a block is a gap and does not count against the layout.
            if (f.blocks[n] < 0)
                continue;
            if (static_cast<size_t>(f.blocks[n]) >= r.blocks.size())
                return false;
            const Block& b = r.blocks[static_cast<size_t>(f.blocks[n])];
            // The length in a header that failed its check may be any value, so it is capped at a
            // full block. The 64-bit type keeps the sum with the offset below from wrapping round
            // in 32 bits and slipping under the file's length.
            const uint64_t slot = b.headerOk ? b.header.length : std::min<uint32_t>(b.header.length, tape::fullBlockBytes);
            // A block of 0x100 bytes at offset 0x200 thus needs a file length of at least 0x300.
            if (f.offsets[n] + slot > f.length)
                return false;
        }
        return true;
    }

    // Every file's bytes as saved (a damaged one with its gaps as zeros), to hold against
    // known dumps.
    void checksums()
    {
        out += "<h3>Checksums</h3>\n<table><tr><th>name</th><th>saved as</th><th class=\"n\">bytes</th>"
               "<th>CRC-32</th><th>SHA-256</th></tr>\n";
        for (size_t n = 0; n < r.files.size(); ++n) {
            const tape::TapeFile& f = r.files[n];
            // The saved names run parallel to the files; a file beyond the end of that list counts
            // as not saved, just like one with an empty name.
            const std::string saved = n < r.saved.size() ? r.saved[n] : std::string();
            // Tested before the bytes are laid out, so that fileContents is not asked for a file
            // whose offsets and blocks disagree. The one wide cell takes the place of the
            // remaining four columns.
            if (!contentsKnown(f)) {
                out += "<tr><td>" + tapeName(f.name) + "</td><td colspan=\"4\" class=\"sub\">its blocks do not "
                       "fit together</td></tr>\n";
                continue;
            }
            // The size and both checksums are taken from this one buffer, so they always describe
            // the same bytes. A file that was not saved gets its sums as well.
            const std::vector<uint8_t> bytes = tape::fileContents(f, r.blocks);
            out += "<tr><td>" + tapeName(f.name) + "</td><td>" +
                   (saved.empty() ? std::string("<span class=\"sub\">not saved</span>")
                                  : "<span class=\"name\">" + escapeHtml(saved, Bytes::utf8) + "</span>") +
                   "</td><td class=\"n\">" + std::to_string(bytes.size()) + "</td><td class=\"sum\">" +
                   checksum::crcHex(checksum::crc32(bytes)) + "</td><td class=\"sum\">" + checksum::sha256(bytes) +
                   "</td></tr>\n";
        }
        out += "</table>\n";
    }

    // Writes one row for the block at this position. The row has no id of its own, so the same
    // block can stand in both tables without giving the page a duplicate id.
    void blockRow(size_t i)
    {
        const Block& b = r.blocks[i];
        const tape::BlockHeader& h = b.header;
        out += std::string(damaged(b) ? "<tr class=\"x\">" : "<tr>") + "<td class=\"n\">" + std::to_string(i + 1) +
               "</td><td>" + when(b, several) + "</td><td>" + tapeName(h.name) + "</td><td class=\"n\">" +
               hex(h.number, 2) + "</td><td class=\"n\">" + hex(h.length, 3) + "</td><td class=\"n\">" +
               hex(h.flag, 2) + "</td><td class=\"n\">" + hex(h.load, 8) + "</td><td class=\"n\">" + hex(h.exec, 8) +
               "</td><td>" + badge(b.state) + "</td><td>";
        // The report's own origin texts are used only when there is exactly one for each block;
        // with any other count they could not be matched by position, and the text is derived from
        // the block instead.
        const std::string from =
            r.origins.size() == r.blocks.size() ? escapeHtml(r.origins[i], Bytes::utf8) : origin(b, several);
        out += from;
        // The link appears under the same condition by which places writes the section it leads
        // to, so it does not point at nothing.
        if (needsPlace(b))
            out += std::string(from.empty() ? "" : " ") + "<a href=\"#" + placeId(i) + "\">signal</a>";
        out += "</td></tr>\n";
    }

    void blocksTable()
    {
        out += "<h2>Blocks</h2>\n";
        if (r.blocks.empty()) {
            out += "<p>No block was found.</p>\n";
            return;
        }
        out += "<p class=\"note\">Block numbers, lengths, flags and addresses in hexadecimal.</p>\n";
        // Shared by both tables, since both fill their rows through blockRow; a new column has to
        // be added here and there.
        const std::string heading =
            "<table><tr><th class=\"n\">#</th><th>tape time</th><th>name</th><th class=\"n\">block</th>"
            "<th class=\"n\">length</th><th class=\"n\">flag</th><th class=\"n\">load</th><th class=\"n\">exec</th>"
            "<th>state</th><th>from</th></tr>\n";
        // Counts the blocks that get a place further down, so this table and that section speak of
        // the same ones.
        const size_t notOk = static_cast<size_t>(
            std::count_if(r.blocks.begin(), r.blocks.end(), [](const Block& b) { return needsPlace(b); }));
        if (notOk == 0) {
            out += "<p>Every block was read cleanly.</p>\n";
        } else {
            // The blocks whose places are drawn whole, so that each row's link reaches a picture.
            out += "<h3>The " + (notOk == 1 ? std::string("block") : std::to_string(notOk) + " blocks") +
                   " not read cleanly</h3>\n";
            if (notOk > drawnPlaces)
                out += "<p class=\"note\">Listed: the " + std::to_string(drawnPlaces) +
                       " whose places are drawn whole (the damaged blocks before the repaired and merged ones); the "
                       "other " + std::to_string(notOk - drawnPlaces) +
                       " are not listed here, each said in a sentence under its place.</p>\n";
            out += heading;
            // When no more than drawnPlaces blocks need a place, all of them are marked here and
            // the table is complete; beyond that it holds just the chosen ones.
            const std::vector<bool> drawn = drawnWhole();
            for (size_t i = 0; i < r.blocks.size(); ++i)
                if (drawn[i])
                    blockRow(i);
            out += "</table>\n";
        }
        // Caps the full list, which would otherwise grow with the tape. The summary line still
        // gives the true number of blocks, and a note tells how many were left out.
        const size_t listed = std::min(r.blocks.size(), listedBlocks);
        out += "<details><summary>All " + std::to_string(r.blocks.size()) +
               (r.blocks.size() == 1 ? " block" : " blocks") + "</summary>\n";
        if (listed < r.blocks.size())
            out += "<p class=\"note\">Listed: the first " + std::to_string(listed) + "; the other " +
                   std::to_string(r.blocks.size() - listed) + " are not (the page lists " +
                   std::to_string(listedBlocks) + " at most).</p>\n";
        out += heading;
        // Goes by position alone, so a damaged block beyond the cap can be found only in the table
        // above or among the places.
        for (size_t i = 0; i < listed; ++i)
            blockRow(i);
        out += "</table>\n</details>\n";
    }

    // Which places are drawn whole: the damaged blocks' first, then the others', in tape order.
    std::vector<bool> drawnWhole() const
    {
        // One flag for each block, so callers can walk the blocks in tape order while the choice
        // itself follows a different order.
        std::vector<bool> drawn(r.blocks.size(), false);
        // Shared by both passes: the second one gets only the room that the damaged blocks left.
        // With room for three, damaged blocks at 4 and 9 and repaired ones at 1 and 6, the flags
        // go to 4, 9 and 1, and block 6 has to do with a sentence.
        size_t left = drawnPlaces;
        for (const bool damagedFirst : {true, false})
            for (size_t i = 0; i < r.blocks.size() && left > 0; ++i)
                if (needsPlace(r.blocks[i]) && !drawn[i] && damaged(r.blocks[i]) == damagedFirst) {
                    drawn[i] = true;
                    --left;
                }
        return drawn;
    }

    void places()
    {
        out += "<h2>Where it went wrong</h2>\n";
        // The same choice as in the block table, since both call the one method on a report that
        // does not change in between.
        const std::vector<bool> drawn = drawnWhole();
        const size_t placeCount = static_cast<size_t>(std::count_if(r.blocks.begin(), r.blocks.end(), needsPlace));
        if (placeCount > drawnPlaces)
            out += "<p class=\"note\">Of the " + std::to_string(placeCount) + " places, " +
                   std::to_string(drawnPlaces) + " are drawn with their bytes and signal (the damaged blocks&rsquo; " +
                   "before the repaired and merged ones&rsquo;, in tape order); the other " +
                   std::to_string(placeCount - drawnPlaces) + " say what went wrong in a sentence.</p>\n";
        bool any = false;
        for (size_t i = 0; i < r.blocks.size(); ++i) {
            const Block& b = r.blocks[i];
            // Every block that passes gets a section with an id, drawn or not, because the links
            // from the files and the tables may lead to any of them.
            if (!needsPlace(b))
                continue;
            any = true;
            out += "<div class=\"place\" id=\"" + placeId(i) + "\"><h3>" + tapeName(b.header.name) + ", block " +
                   hex(b.header.number, 2) + " " + badge(b.state) + "</h3>\n<p>Block " + std::to_string(i + 1) +
                   " of the tape, at " + when(b, several);
            // Used only for a merged block, where it names the takes that were combined.
            const std::string from = origin(b, several);
            if (b.state == BlockState::merged && !b.fromTakes.empty())
                out += "; combined from " + from;
            out += ".";
            // The vote has no signal of its own: a picture is of one take's copy.
            if (b.state == BlockState::merged && !b.trace.empty())
                out += " The signal below is take " + takeNumber(b.take) + "&rsquo;s copy.";
            if (!b.correctedBits.empty()) {
                out += " Bits flipped by the repair: ";
                // At most eight flipped bits are spelled out; the rest are given as a number.
                const size_t shown = std::min<size_t>(b.correctedBits.size(), 8);
                for (size_t k = 0; k < shown; ++k) {
                    // Bit positions count through the whole block, eight to a byte: bit 19 is byte
                    // 0x02, bit 3.
                    const int bit = b.correctedBits[k];
                    out += (k ? ", " : "") + std::string("byte 0x") + hex(static_cast<uint32_t>(bit / 8), 2) +
                           " bit " + std::to_string(bit % 8);
                }
                if (shown < b.correctedBits.size())
                    out += " and " + std::to_string(b.correctedBits.size() - shown) + " more";
                out += ".";
            }
            // Written before the test for drawing, so that a place without pictures still says
            // what happened.
            out += "</p>\n<p class=\"why\">" + whatWentWrong(b, takeSeconds(b.take)) + "</p>\n";
            // This branch closes the section itself, since continue skips the closing tag at the
            // end of the loop.
            if (!drawn[i]) {
                out += "<p class=\"note\">Its bytes and signal are not drawn: the page draws " +
                       std::to_string(drawnPlaces) + " places at most.</p>\n</div>\n";
                continue;
            }
            // A negative value means that no single bit can be blamed; the caption then speaks of
            // the block's start.
            const int bit = placeBit(b);
            const std::string bytes = bytesPicture(b, bit);
            // Without a picture of the bytes its caption is left out too, as it would describe
            // nothing.
            if (!bytes.empty()) {
                out += bytes;
                out += "\n<p class=\"note\">The bytes around " +
                       (bit >= 0 ? bitPlace(b, bit) : std::string("the block&rsquo;s start")) +
                       ", as kept (a repaired or merged block&rsquo;s as mended), with their offsets in the block (from the sync byte). Bars: the soft value of "
                       "each bit in tape order, least significant first (up for 1, down for 0; the scale on the "
                       "left). Orange: weak bits (below the dashed lines, a quarter of the block&rsquo;s typical "
                       "value). Red: the place.</p>\n";
            }
            const std::string picture = signalPicture(b.trace);
            // Tells apart two reasons for an empty picture: a signal given up because the take had
            // reached its limit, and one that was never kept. The flag has to be tested first,
            // since the next branch takes every other empty picture.
            if (picture.empty() && b.traceDropped) {
                out += "<p class=\"note\">No signal was kept for this block: a take keeps the signal of " +
                       std::to_string(tracePictures) +
                       " places at most, of the damaged blocks before the repaired ones.</p>\n";
            } else if (picture.empty()) {
                out += "<p class=\"note\">No signal was kept for this block (a tape image or the classic "
                       "decoder keeps none).</p>\n";
            } else {
                out += picture;
                out += "\n<p class=\"note\">Blue: the signal as the decoder saw it. Dashed: the bit boundaries "
                       "it used. Digits: the bits it read. Bars: their soft values (up for 1, down for 0, "
                       "longer for surer). Red: the first bad or weakest bit.</p>\n";
            }
            out += "</div>\n";
        }
        // No block needed a place, so the section says so instead of ending after its heading.
        if (!any)
            out += "<p>Every block was read cleanly.</p>\n";
    }
};

} // namespace

// The page lives only for this one expression, so its reference to the report cannot outlast the
// call; the finished text is moved out to the caller.
std::string renderReport(const Report& report)
{
    return Page(report).render();
}

} // namespace velmorin::htmlreport
