// What the rescue command shows on standard output: the listing of blocks as they come and
// the summary (text), or JSON lines (one object per block, per file, and a summary).
#pragma once

#include "rescue/merge_takes.h"
#include "rescue/outputs.h"
#include "tape/custom_data.h"
#include "tape/files.h"
#include "tape/tape.h"

#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace velmorin::rescue {

struct Summary {
    int recordings = 0;        // given on the command line
    int read = 0;              // of them, read
    size_t blocks = 0;         // after the takes were merged
    std::span<const tape::Block> tape;  // the merged blocks
    std::span<const tape::TapeFile> files;
    std::span<const FileName> names;
    std::span<const std::string> saved; // per file: where it was written, empty when not
    std::span<const DiscImageUse> images; // the disc images gone to, with the files added to each
    std::span<const size_t> stray;      // damaged blocks in no file, indices into tape
    std::span<const LeftOutCopy> leftOut; // copies the merge of takes left out of a block's sum
    std::span<const SlippedCopy> slipped; // copies the merge of takes re-framed where their clock slipped
    std::span<const htmlreport::Take> takes; // the recordings as read (name, format, length, SHA-256)
    std::span<const tape::CustomData> custom; // data in no block, where the take's timeline has it
    bool outputsWritten = true;
    int status = 0;
};

class Listing {
public:
    Listing(std::ostream& out, bool json, bool quiet, bool severalTakes);

    // The column heading, once, before the first block (when a recording has been opened).
    void header();
    void block(const tape::Block& block);
    void summary(const Summary& summary);

private:
    std::string place(int take, double seconds) const;
    // A damaged file's line of the summary: its faults, runs told once, within a terminal's width.
    std::string faultLine(const tape::TapeFile& file) const;
    std::ostream& out;
    bool json;
    bool quiet;
    bool severalTakes;
    bool headed = false;
};

// Counts of a summary: files complete, non-standard (every block good) and damaged (repeats
// of an earlier file not counted).
struct FileCounts {
    int files = 0;
    int complete = 0;
    int nonStandard = 0;
    int damaged = 0;
};
FileCounts countFiles(std::span<const tape::TapeFile> files, std::span<const FileName> names);

} // namespace velmorin::rescue
