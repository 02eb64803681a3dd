// A picture of the tape as one self-contained HTML page: the summary, a strip of every take
// with its blocks coloured by state and placed by tape time, the files and blocks with their
// tape times, and for every block that was not read cleanly a picture of the signal where it
// went wrong. Inline CSS and SVG only: no script, no font or image from outside, so the page
// reads offline and can be mailed as it is.
#pragma once

#include "tape/files.h"
#include "tape/tape.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmorin::htmlreport {

// One recording of the tape.
struct Take {
    std::string name;    // the recording as named on the command line (bytes as given)
    std::string format;  // how it was read, e.g. "WAV, 24-bit, 48000 Hz, right channel"
    double seconds = 0;  // its length; 0 when unknown (the strip then ends after its last block)
};

struct Report {
    std::string title;      // shown as the page's heading, e.g. the recordings' names
    std::string generator;  // e.g. "velmorin-rescue 1.01"; left out when empty
    // The takes, in the order of Block::take. Blocks naming a take beyond these get a take of
    // their own without name or format.
    std::vector<Take> takes;
    std::span<const tape::Block> blocks;  // the tape as decoded (merged across takes), in tape order
    std::span<const tape::TapeFile> files;  // tape::assembleFiles(blocks)
    // Where each block came from, by its index in blocks, e.g. "ok 2", "merged 1+3" (as the
    // merge of takes words it). When given for every block it is shown in the table of blocks
    // in place of the take the block names; otherwise ignored.
    std::span<const std::string> origins;
};

// The page. Never fails: inconsistent positions or traces are drawn as far as they make sense.
std::string renderReport(const Report& report);

// Writes the page to path through a temporary file beside it, renamed over path only once
// every byte is on disc; a failed write leaves whatever was at path untouched. On failure
// returns false and error says why ("cannot write PATH: reason").
bool writeReport(const std::filesystem::path& path, const Report& report, std::string& error);

} // namespace velmorin::htmlreport
