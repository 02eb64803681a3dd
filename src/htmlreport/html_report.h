// A picture of the tape as one self-contained HTML page: the summary with where the page came
// from, a strip of what every take read on its own (its blocks coloured by state at their tape
// times, its files named) and one of the tape the takes made together, the files with their
// checksums, the blocks that are not ok and every block in a folded table (both bounded), and for every block
// that was not read cleanly what went wrong in a sentence, the bytes around the place with
// their soft values, and a picture of the signal there. Inline CSS and SVG only: no script, no font or image from outside, so the page
// reads offline and can be mailed as it is.
#pragma once

#include "tape/custom_data.h"
#include "tape/files.h"
#include "tape/tape.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmorin::htmlreport {

// The signal pictures drawn of each take at most: a tape of hours may hold thousands of damaged
// blocks, and each picture's trace is some kilobytes held until the page is made.
constexpr size_t tracePictures = 100;

// The places drawn whole (their bytes with soft values, and the signal where it was kept) at
// most: each is some kilobytes of page, and a noisy tape of hours holds thousands. The damaged
// blocks' come first, then the repaired and merged ones', each in tape order; every other
// place says what went wrong in a sentence, and the page says how many were not drawn.
constexpr size_t drawnPlaces = 200;

// The table of blocks not read cleanly lists those whose places are drawn whole; the table of
// every block lists the first listedBlocks: each row is some hundred bytes of page, and a tape
// of hours holds thousands of blocks. Each table says how many it leaves out.
constexpr size_t listedBlocks = 1000;

// One recording of the tape.
struct Take {
    Take() = default;
    Take(std::string name, std::string format, double seconds = 0)
        : name(std::move(name)), format(std::move(format)), seconds(seconds)
    {
    }
    std::string name;    // the recording as named on the command line (bytes as given)
    std::string format;  // how it was read, e.g. "WAV, 24-bit, 48000 Hz, right channel"
    double seconds = 0;  // its length; 0 when unknown (the strip then ends after its last block)
    std::string sha256;  // of the recording's bytes; empty when not known (a pipe, a live capture)
    // What this take read on its own, before the takes were merged. When no take has any, the
    // merged blocks are drawn on the take each names instead.
    std::span<const tape::Block> blocks;
};

struct Report {
    std::string title;      // shown as the page's heading, e.g. the recordings' names
    std::string generator;  // e.g. "velmorin-rescue 1.01"; left out when empty
    std::string made;         // when, e.g. "2026-12-26 07:12:05 UTC"; left out when empty
    std::string commandLine;  // as given; left out when empty
    std::string decoder;      // the decoder that read the signals, e.g. "robust"; left out when empty
    // The takes, in the order of Block::take. Blocks naming a take beyond these get a take of
    // their own without name or format.
    std::vector<Take> takes;
    std::span<const tape::Block> blocks;  // the tape as decoded (merged across takes), in tape order
    std::span<const tape::TapeFile> files;  // tape::assembleFiles(blocks)
    // Where each block came from, by its index in blocks, e.g. "ok 2", "merged 1+3" (as the
    // merge of takes words it). When given for every block it is shown in the table of blocks
    // in place of the take the block names; otherwise ignored.
    std::span<const std::string> origins;
    // Per file: the path it was saved as, empty when it was not (or none given).
    std::span<const std::string> saved;
    // Data in no block (bytes between blocks, a loader's own stream, cycles), where the
    // tape's timeline shows it.
    std::span<const tape::CustomData> custom;
};

// The page. Never fails: inconsistent positions or traces are drawn as far as they make sense.
std::string renderReport(const Report& report);

// Writes the page to path whole or not at all (see writeWholeFile: a failed write leaves what
// was at path untouched; a link is followed, a device or pipe written through). On failure
// returns false and error says why ("PATH: cannot write: reason").
bool writeReport(const std::filesystem::path& path, const Report& report, std::string& error);

} // namespace velmorin::htmlreport
