/*
 * Turns decoded blocks and the final Summary into text lines or JSON, one object a line, on the
 * stream given to Listing. The caller is expected to call header, then block as blocks arrive,
 * then summary at the end; block itself does not write the heading. The json, quiet and
 * severalTakes flags steer these calls: quiet silences the heading and the blocks but not the
 * summary. Takes are counted from 0 in the data and shown from 1. The summary reads through the
 * spans of Summary, so what they point to must live until it returns, and names needs an entry for
 * each file.
 */
#include "rescue/listing.h"

#include "checksum/checksum.h"
#include "rescue/text.h"

#include <cmath>
#include <ostream>

namespace velmorin::rescue {

namespace {

using Json = nlohmann::ordered_json;

// Seconds to the millisecond, as a number; 0 for what is not finite.
double seconds(double s)
{
    // 1.23456 becomes 1234.56, then 1235, then 1.235. JSON has no infinity or NaN and the library
    // would write null for them, so the 0 keeps the field a number for its readers.
    return std::isfinite(s) ? std::round(s * 1000) / 1000 : 0.0;
}

Json blockObject(const tape::Block& b)
{
    const tape::BlockHeader& h = b.header;
    // ordered_json keeps the keys in the order written here. length is what the block's header
    // says, while bytes is how many bytes are held, so the two can differ.
    return Json{{"type", "block"},
                {"take", b.take + 1},
                {"start", seconds(b.start)},
                {"end", seconds(b.end)},
                {"start_sample", b.startSample},
                {"end_sample", b.endSample},
                {"name", jsonBytes(h.name)},
                {"load", h.load},
                {"exec", h.exec},
                {"number", h.number},
                {"length", h.length},
                {"flag", h.flag},
                {"state", tape::stateName(b.state)},
                {"header_ok", b.headerOk},
                {"data_ok", b.dataOk},
                {"header_crc", h.headerCrc},
                {"data_crc", b.dataCrc},
                {"bytes", b.bytes.size()},
                {"baud", b.baud},
                {"lead", seconds(b.leadSeconds)},
                {"gap", seconds(b.gapBefore)},
                {"corrected_bits", b.correctedBits.size()}};
}

Json fileObject(const Summary& s, size_t i)
{
    const tape::TapeFile& f = s.files[i];
    // Made as an array from the start: a default Json is null, and a file without faults is to
    // show [] instead. A missing block has no state to name, so its state is null.
    Json faults = Json::array();
    for (const tape::FileFault& fault : f.faults)
        faults.push_back(Json{{"number", fault.number},
                              {"missing", fault.missing},
                              {"state", fault.missing ? Json(nullptr) : Json(tape::stateName(fault.state))},
                              {"take", fault.take + 1},
                              {"time", seconds(fault.start)}});
    Json untrusted = Json::array();
    for (const tape::ByteRange& range : f.untrusted)
        untrusted.push_back(Json::array({range.begin, range.end}));
    // saved may be shorter than files or hold an empty string for a file; both mean that it was
    // not written.
    const bool saved = i < s.saved.size() && !s.saved[i].empty();
    // The contents are put together from the tape's blocks, not read back from disc, so
    // saved_length and both checksums are given for a file that was not saved too. The tape must
    // be the one the file was assembled from.
    const std::vector<uint8_t> bytes = tape::fileContents(f, s.tape);
    // sameAs is an index from 0, negative when the file repeats no other; it is shown from 1, so
    // that 0 becomes 1 and a negative one null.
    return Json{{"type", "file"},
                {"name", jsonBytes(f.name)},
                {"load", f.load},
                {"exec", f.exec},
                {"length", f.length},
                {"locked", f.locked},
                {"complete", f.complete},
                {"non_standard", f.nonStandard},
                {"last_block_found", f.lastFound},
                {"blocks", f.blocks.size()},
                {"take", f.take + 1},
                {"start", seconds(f.start)},
                {"end", seconds(f.end)},
                {"host_name", jsonBytes(s.names[i].name)},
                {"same_as", s.names[i].sameAs >= 0 ? Json(s.names[i].sameAs + 1) : Json(nullptr)},
                {"saved", saved ? Json(s.saved[i]) : Json(nullptr)},
                {"saved_length", bytes.size()},
                {"crc32", checksum::crcHex(checksum::crc32(bytes))},
                {"sha256", checksum::sha256(bytes)},
                {"faults", std::move(faults)},
                {"untrusted", std::move(untrusted)}};
}

} // namespace

// Sorts files into three classes that exclude one another, so files is the sum of complete,
// nonStandard and damaged. Of five files with one repeat, one incomplete and one complete but
// non-standard, it gives files 4, damaged 1, nonStandard 1 and complete 2.
FileCounts countFiles(std::span<const tape::TapeFile> files, std::span<const FileName> names)
{
    FileCounts counts;
    for (size_t i = 0; i < files.size(); ++i) {
        // A file beyond the end of names is counted as one of its own.
        if (i < names.size() && names[i].sameAs >= 0)
            continue;
        ++counts.files;
        // The conditional picks the counter itself, which ++ then raises. Incomplete is tested
        // first, so a file both incomplete and non-standard counts as damaged.
        ++(!files[i].complete ? counts.damaged : files[i].nonStandard ? counts.nonStandard : counts.complete);
    }
    return counts;
}

// The stream is held by reference and must outlive the Listing.
Listing::Listing(std::ostream& out, bool json, bool quiet, bool severalTakes)
    : out(out), json(json), quiet(quiet), severalTakes(severalTakes)
{
}

std::string Listing::place(int take, double seconds) const
{
    // With several takes a time alone would be ambiguous, so take 1 is shown as "take 2" before
    // it.
    return severalTakes ? "take " + std::to_string(take + 1) + " " + tapeTime(seconds) : tapeTime(seconds);
}

void Listing::header()
{
    // A call held back by json or quiet leaves headed unset, as no heading was written.
    if (json || quiet || headed)
        return;
    headed = true;
    out << (severalTakes ? "take time" : "time") << "\tname\tload\texec\tblock\tlength\tflag\tstate\n" << std::flush;
}

void Listing::block(const tape::Block& b)
{
    // Tested before json, so quiet holds back the block objects as well.
    if (quiet)
        return;
    if (json) {
        // Flushed at each block, so that a reader on a pipe sees it while the tape is still being
        // decoded.
        out << jsonLine(blockObject(b)) << '\n' << std::flush;
        return;
    }
    const tape::BlockHeader& h = b.header;
    // The columns must keep the order of the heading in header(). The take and the time share the
    // first column, parted by a space and not a tab.
    out << place(b.take, b.start) << '\t' << shownName(h.name) << '\t' << hex(h.load) << '\t' << hex(h.exec) << '\t'
        << hex(h.number) << '\t' << hex(h.length) << '\t' << hex(h.flag) << '\t' << tape::stateName(b.state) << '\n'
        << std::flush;
}

std::string Listing::faultLine(const tape::TapeFile& f) const
{
    // A run of blocks missing, or damaged alike, is told once: a badly damaged take would
    // otherwise give a line a block.
    std::vector<std::string> runs;
    // First the faults are gathered into runs, then the runs are fitted into the line. Missing
    // blocks 3, 4 and 5 followed by a missing 7 give two runs, 3 to 5 and 7 alone.
    for (size_t k = 0; k < f.faults.size(); ++k) {
        const tape::FileFault& fault = f.faults[k];
        size_t last = k;
        // Missing blocks join whatever their state field holds; damaged ones must share a state.
        // The numbers must follow one another, so a good block between two faults parts them.
        while (last + 1 < f.faults.size() && f.faults[last + 1].missing == fault.missing &&
               (fault.missing || f.faults[last + 1].state == fault.state) &&
               f.faults[last + 1].number == f.faults[last].number + 1)
            ++last;
        std::string run = last > k ? "blocks " + hex(fault.number) + " to " + hex(f.faults[last].number)
                                   : "block " + hex(fault.number);
        // The place told is that of the run's first fault.
        run += std::string(" ") + (fault.missing ? "missing" : tape::stateName(fault.state)) + " (" +
               place(fault.take, fault.start) + ')';
        runs.push_back(std::move(run));
        // The loop's own ++k then goes to the first fault after the run.
        k = last;
    }
    // How the file ends is told as one more run, after the faults. Block numbers count from 0, so
    // five blocks with no last one read as none after block 4. Inconsistency is told only where a
    // last block was found.
    if (!f.lastFound && f.nonStandard)
        runs.push_back("non-standard, no last block after " + std::to_string(f.blocks.size()) + " blocks (" +
                       place(f.take, f.end) + ')');
    else if (!f.lastFound)
        runs.push_back("no last block after block " + hex(static_cast<uint32_t>(f.blocks.size() - 1)) + " (" +
                       place(f.take, f.end) + ')');
    else if (!f.consistent)
        runs.push_back("blocks beyond the last one");
    // One line that fits a terminal; what does not fit is counted (the JSON and the report
    // have every fault).
    constexpr size_t columns = 80;
    std::string line = shownName(f.name.empty() ? std::string("(no name)") : f.name) + ':';
    for (size_t k = 0; k < runs.size(); ++k) {
        // The count includes run k itself, since this text stands in for it and those after it.
        const std::string more = ", and " + std::to_string(runs.size() - k) + " more";
        const bool lastRun = k + 1 == runs.size();
        // Room for the ", and N more" text is kept unless this is the last run. At 60 columns a
        // run of 10 needs 60 + 2 + 10 = 72 and fits if last; with the 12 of ", and 2 more" it
        // comes to 84 and is left out. The first run goes in whatever its length, so a line can
        // still pass 80.
        if (k > 0 && line.size() + 2 + runs[k].size() + (lastRun ? 0 : more.size()) > columns) {
            line += more;
            break;
        }
        line += (k ? ", " : " ") + runs[k];
    }
    return line;
}

void Listing::summary(const Summary& s)
{
    const FileCounts counts = countFiles(s.files, s.names);
    if (json) {
        // Repeats are written too, marked by same_as, though the counts leave them out: there can
        // be more file objects than the summary's files says.
        for (size_t i = 0; i < s.files.size(); ++i)
            out << jsonLine(fileObject(s, i)) << '\n';
        // stray holds indices into the merged tape, not into a take's own blocks.
        for (size_t index : s.stray) {
            const tape::Block& b = s.tape[index];
            out << jsonLine(Json{{"type", "stray"},
                                 {"take", b.take + 1},
                                 {"time", seconds(b.start)},
                                 {"name", jsonBytes(b.header.name)},
                                 {"state", tape::stateName(b.state)}})
                << '\n';
        }
        // The take is fixed at 1 here, as place(0, ...) fixes it in the text below.
        for (const tape::CustomData& c : s.custom)
            out << jsonLine(Json{{"type", "custom"},
                                 {"take", 1},
                                 {"time", seconds(c.start)},
                                 {"seconds", seconds(c.seconds)},
                                 {"bits", c.bits}})
                << '\n';
        for (const LeftOutCopy& c : s.leftOut)
            out << jsonLine(Json{{"type", "left_out"},
                                 {"take", c.take + 1},
                                 {"time", seconds(c.time)},
                                 {"name", jsonBytes(c.name)},
                                 {"number", c.number},
                                 {"why", c.why}})
                << '\n';
        for (const SlippedCopy& c : s.slipped)
            out << jsonLine(Json{{"type", "slipped"},
                                 {"take", c.take + 1},
                                 {"time", seconds(c.time)},
                                 {"name", jsonBytes(c.name)},
                                 {"number", c.number},
                                 {"byte", c.byte},
                                 {"shift", c.shift}})
                << '\n';
        // A recording without a SHA-256 gets null rather than an empty string.
        for (size_t t = 0; t < s.takes.size(); ++t) {
            const htmlreport::Take& take = s.takes[t];
            out << jsonLine(Json{{"type", "recording"},
                                 {"take", t + 1},
                                 {"name", take.name},
                                 {"format", take.format},
                                 {"seconds", seconds(take.seconds)},
                                 {"sha256", take.sha256.empty() ? Json(nullptr) : Json(take.sha256)}})
                << '\n';
        }
        // Images that gained no file are left out, and with none left the field is still an array.
        Json images = Json::array();
        for (const DiscImageUse& image : s.images)
            if (image.added > 0)
                images.push_back(Json{{"path", image.path}, {"added", image.added}});
        // Written last, so a reader can take this object as the end of the output. The objects
        // above are not flushed one by one; this flush sends them on.
        out << jsonLine(Json{{"type", "summary"},
                             {"recordings", s.recordings},
                             {"read", s.read},
                             {"blocks", s.blocks},
                             {"files", counts.files},
                             {"complete", counts.complete},
                             {"non_standard", counts.nonStandard},
                             {"damaged", counts.damaged},
                             {"stray", s.stray.size()},
                             {"custom", s.custom.size()},
                             {"images", images},
                             {"outputs_written", s.outputsWritten},
                             {"status", s.status}})
            << '\n'
            << std::flush;
        return;
    }

    // Parts the summary from the block listing, which quiet leaves out.
    if (!quiet)
        out << '\n';
    if (s.blocks == 0) {
        out << "no blocks found\n" << std::flush;
        return;
    }
    out << counts.files << (counts.files == 1 ? " file: " : " files: ") << counts.complete << " complete, ";
    if (counts.nonStandard > 0)
        out << counts.nonStandard << " non-standard, ";
    out << counts.damaged << " damaged\n";
    // Files that are complete and standard get no line here, being told by the count alone;
    // repeats are passed over as in countFiles.
    for (size_t i = 0; i < s.files.size(); ++i) {
        const tape::TapeFile& f = s.files[i];
        if (s.names[i].sameAs >= 0)
            continue;
        if (f.complete && f.nonStandard)
            out << shownName(f.name.empty() ? std::string("(no name)") : f.name) << ": non-standard, "
                << f.blocks.size() << " blocks, " << f.length << " bytes ("
                << place(f.take, f.start) << " to " << place(f.take, f.end) << ")\n";
        else if (!f.complete)
            out << faultLine(f) << '\n';
    }
    // A separate pass, so the saved files follow the faults as a group. Damaged files are listed
    // too if they were written.
    for (size_t i = 0; i < s.files.size(); ++i)
        if (i < s.saved.size() && !s.saved[i].empty()) {
            const std::vector<uint8_t> bytes = tape::fileContents(s.files[i], s.tape);
            out << "saved " << shownName(s.names[i].name) << ": " << bytes.size() << " bytes, CRC-32 "
                << checksum::crcHex(checksum::crc32(bytes)) << ", SHA-256 " << checksum::sha256(bytes) << '\n';
        }
    for (const DiscImageUse& image : s.images)
        if (image.added > 0)
            out << "disc image " << image.path << ": " << image.added << (image.added == 1 ? " file" : " files")
                << " added\n";
    // A few blocks in no file are named one a line; a badly damaged take throws up dozens,
    // told as one line (the JSON and the report name each).
    constexpr size_t strayLines = 3;
    // With no stray blocks this branch prints nothing.
    if (s.stray.size() <= strayLines) {
        for (size_t index : s.stray) {
            const tape::Block& b = s.tape[index];
            out << "a block in no file: " << shownName(b.header.name) << ' ' << tape::stateName(b.state) << " ("
                << place(b.take, b.start) << ")\n";
        }
    } else {
        // front and back exist, as more than three entries are needed to get here. They give the
        // two ends of the range only while stray is in tape order.
        const tape::Block& first = s.tape[s.stray.front()];
        const tape::Block& last = s.tape[s.stray.back()];
        out << s.stray.size() << " blocks in no file, header CRC error or cut short (" << place(first.take, first.start)
            << " to " << place(last.take, last.start) << ")\n";
    }
    // Data in no block: a loader's own stream, bytes between blocks. A few are told one a line,
    // many as one line (the JSON names each).
    constexpr size_t customLines = 3;
    if (s.custom.size() <= customLines) {
        for (const tape::CustomData& c : s.custom)
            out << "custom data: " << c.bits << " bits, " << seconds(c.seconds) << " s (" << place(0, c.start)
                << ")\n";
    } else {
        // Summed in 64 bits, as the stretches of a long tape add up.
        uint64_t bits = 0;
        for (const tape::CustomData& c : s.custom)
            bits += c.bits;
        // The range ends where the last stretch ends, its start plus its length: one starting at
        // 100 s and lasting 5 s gives 105 s. This counts on custom being in order of time.
        out << s.custom.size() << " stretches of custom data, " << bits << " bits (" << place(0, s.custom.front().start)
            << " to " << place(0, s.custom.back().start + s.custom.back().seconds) << ")\n";
    }
    out << std::flush;
}

} // namespace velmorin::rescue
