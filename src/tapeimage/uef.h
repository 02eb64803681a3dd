// UEF tape images: read into the tape model (the bytes as they stand, no audio in between) and
// written from it. Times are tape times worked out from the chunks: carrier cycles, gaps, and
// every byte at the baud rate of its stretch.
#pragma once

#include "tape/tape.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmorin::tapeimage {

// Neither a plain file nor its inflated content is read beyond this.
constexpr size_t maxUefBytes = size_t(256) << 20;
// A file that breaks into more blocks than this is junk; reading stops there.
constexpr size_t maxUefBlocks = 200000;

struct UefImage {
    std::string error;          // non-empty: not read, with the reason
    int major = 0;              // version from the header
    int minor = 0;
    bool compressed = false;    // the file was gzip
    std::string origin;         // text of the first origin chunk (0x0000), if any
    // Every run of bytes that starts with the sync byte 0x2A, parsed by tape::parseBlock: ok,
    // damaged (CRC errors) or cut short. take 0; startSample and endSample 0 (there are no
    // samples); start and end in seconds of tape; leadSeconds from the carrier before the
    // block; gapBefore from the gaps before that carrier; baud from 0x0117.
    std::vector<tape::Block> blocks;
    // What was stepped over or could not be used: unknown chunks, copy-protection chunks,
    // stray bytes outside blocks, a chunk cut short by the end of the file, ...
    std::vector<std::string> notes;
    double seconds = 0;         // the whole tape's length in tape time
};

// "UEF File!" with its zero at the start (after inflating, for a gzip file).
bool hasUefMagic(std::span<const uint8_t> bytes);
// Starts like a gzip stream (0x1F 0x8B).
bool hasGzipMagic(std::span<const uint8_t> bytes);

// Reads a whole UEF file (plain or gzip, by content); a gzip file is refused when it inflates
// beyond maxBytes. Never throws for bad input.
UefImage readUef(std::span<const uint8_t> file, size_t maxBytes = maxUefBytes);
// The same from a file on disk; error names the file's problem (cannot open, too large, ...).
UefImage readUefFile(const std::string& path);

struct UefWriteOptions {
    std::string version;         // the origin chunk says "velmorin-rescue VERSION"
    bool gzip = false;
    double firstLeadSeconds = 5.0;  // lead before a file's first block when none was measured
    double leadSeconds = 0.9;       // lead before its other blocks when none was measured
};

// The image as bytes: header 0.10, origin chunk, then per block a baud-rate chunk (0x0117)
// where the rate changes, a float gap (0x0116) when gapBefore > 0, the carrier (0x0110,
// 2400 Hz cycles, at least 0.25 s so that a block cut short stays apart from the next;
// longer leads in several chunks), and its bytes as read (0x0100); after the
// last block, a second of carrier.
// error is set (and the result empty) only when compressing fails.
std::vector<uint8_t> uefBytes(const std::vector<tape::Block>& blocks, const UefWriteOptions& options,
                              std::string& error);

// Writes the image to path through a temporary file beside it, renamed over path once all
// is written: path is never left half-written. Returns an error message, empty on success.
std::string writeUefFile(const std::string& path, const std::vector<tape::Block>& blocks,
                         const UefWriteOptions& options);

} // namespace velmorin::tapeimage
