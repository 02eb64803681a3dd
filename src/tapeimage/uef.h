// UEF tape images: read into the timeline (every tape chunk as the stretch it stands for, no
// audio in between) with the blocks found in it, and written from a timeline. Times are tape
// times worked out from the chunks: carrier cycles, gaps, and every bit at the baud rate and
// every cycle at the base frequency of its stretch.
#pragma once

#include "tape/tape.h"
#include "tape/timeline.h"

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
    // The whole tape, stretch by stretch.
    tape::Timeline timeline;
    // The blocks found in it (tape::findBlocks): ok, damaged (CRC errors) or cut short. take
    // 0; startSample and endSample 0 (there are no samples); start and end in seconds of
    // tape; leadSeconds from the carrier before the block; gapBefore from the gaps before
    // that carrier; baud from 0x0117. places: where each lies in the timeline.
    std::vector<tape::Block> blocks;
    std::vector<tape::BlockPlace> places;
    // What was stepped over or could not be used: unknown chunks, chunks with values no tape
    // has, bytes outside blocks, ...
    std::vector<std::string> notes;
    // Non-empty: the file is cut short (inside a chunk, or a gzip stream without its end);
    // what there was is read, and this says where it ends.
    std::string failure;
    double seconds = 0;         // the whole tape's length in tape time
};

// "UEF File!" with its zero at the start (after inflating, for a gzip file).
bool hasUefMagic(std::span<const uint8_t> bytes);
// Starts like a gzip stream (0x1F 0x8B).
bool hasGzipMagic(std::span<const uint8_t> bytes);

// Reads a whole UEF file (plain or gzip of one or more members, by content); a gzip file is
// refused when it inflates beyond maxBytes. Never throws for bad input.
UefImage readUef(std::span<const uint8_t> file, size_t maxBytes = maxUefBytes);
// The same from a file on disk; error names the file's problem (cannot open, too large, ...).
UefImage readUefFile(const std::string& path);

struct UefWriteOptions {
    std::string version;         // the origin chunk says "velmorin-rescue VERSION"
    bool gzip = false;
    double firstLeadSeconds = 5.0;  // blocks only: lead before a file's first block when none was measured
    double leadSeconds = 0.9;       // blocks only: lead before its other blocks when none was measured
};

// The image as bytes: header 0.10, the origin chunk, then the timeline as it stands: tones
// with their cycle counts (0x0110; 0x0111 around a dummy byte), silences (0x0112 where it
// is a whole number of its units, else 0x0116), 8N1 data as 0x0100, other framings as
// 0x0104, bits that came unframed and cycles as 0x0114; 0x0117, 0x0113 and 0x0115 where the
// baud, the base frequency or the phase changes. Nothing is added or left out.
// error is set (and the result empty) only when compressing fails.
std::vector<uint8_t> uefBytes(const tape::Timeline& timeline, const UefWriteOptions& options, std::string& error);
// Blocks only: the timeline tape::timelineFromBlocks makes of them, with the leads above.
std::vector<uint8_t> uefBytes(const std::vector<tape::Block>& blocks, const UefWriteOptions& options,
                              std::string& error);

// Writes the image to path whole or not at all (see velmorin::writeWholeFile: a link is
// followed, a device or pipe written through, never replaced). Returns an error message,
// empty on success.
std::string writeUefFile(const std::string& path, const tape::Timeline& timeline, const UefWriteOptions& options);
std::string writeUefFile(const std::string& path, const std::vector<tape::Block>& blocks,
                         const UefWriteOptions& options);

// The blocks' timeline with the leads of options.
tape::Timeline blocksTimeline(const std::vector<tape::Block>& blocks, const UefWriteOptions& options);

} // namespace velmorin::tapeimage
