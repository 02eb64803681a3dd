// Files from the blocks of a tape: which blocks make which file, whether the file came back
// whole, and where its missing or damaged blocks lie (by block number, by tape time and by
// byte offset within the file). Used by the rescue command's outputs, its listing summary and
// the report.
#pragma once

#include "tape/tape.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmorin::tape {

// A block of a file that did not come back good: missing (no copy of it found), or found but
// damaged (its state says how).
struct FileFault {
    uint16_t number = 0;
    bool missing = false;
    BlockState state = BlockState::cutShort; // of the damaged copy; cutShort for a missing one
    int take = 0;       // where the copy lay or, for a missing block, where it should have lain:
    double start = 0;   // seconds into that take (after the block before it, or at the next one)
    // The damaged copy's index in the block list given to assembleFiles, -1 for a missing
    // block: in a non-standard file the number is the loader's own and places nothing.
    int index = -1;
};

// Bytes [begin, end) of a file.
struct ByteRange {
    uint32_t begin = 0;
    uint32_t end = 0;
    bool operator==(const ByteRange&) const = default;
};

// A missing block is taken to have as many bytes as a full one.
using format::fullBlockBytes;

struct TapeFile {
    std::string name;    // raw bytes as on tape
    uint32_t load = 0;   // of the file's first block found (later blocks may say otherwise:
    uint32_t exec = 0;   // the machine takes block 0's)
    bool locked = false; // flag bit 0 of the file's first block found

    // A file its loader reads block after block under names and numbers of its own (not 0, 1,
    // 2... under one name as the operating system writes them).
    bool nonStandard = false;

    // By block number, from 0 to the highest number known: the index of the copy used in the
    // block list given to assembleFiles, or -1 where no copy was found. In a non-standard
    // file, every block in tape order.
    std::vector<int> blocks;
    // Byte offset of each block above in the file; missing blocks count fullBlockBytes.
    std::vector<uint32_t> offsets;
    uint32_t length = 0;      // bytes up to the end of the highest block known

    bool lastFound = false;   // the block flagged last (flag bit 7) is among them
    bool consistent = true;   // no block numbered beyond the one flagged last
    // Blocks 0 to the last all found and good, the last one flagged, nothing beyond it; in a
    // non-standard file, every block good and the last one flagged.
    bool complete = false;

    std::vector<FileFault> faults;     // in block-number order
    std::vector<ByteRange> untrusted;  // missing or damaged blocks' bytes, merged, in order

    int take = 0;          // where the file's first block found lay
    double start = 0;      // its start, seconds into that take
    double end = 0;        // the end of the last block found (same take or a later one)
};

// The longest time from one block's end to the next one's start in which no other block
// can lie: a block needs its own lead tone (0.9 s as the machine writes it between blocks)
// and its bytes (a header alone takes 0.2 s at 1,200 baud) beside the lead of the next one,
// so a block lost between two others leaves more than 2 s.
inline constexpr double loaderGap = 1.5;

// Walks the blocks in tape order. A block joins the file in hand when its name is the file's
// and its number is not 0 (a block 0 begins the file anew, as when a tape holds a file
// twice); the addresses of later blocks do not count, as they do not for the machine; a number already held fills the place only when
// the copy held is damaged and this one is good (the first good copy wins). Any other block
// begins a new file, except a block whose header failed its CRC: its fields as read are not
// to be trusted, so it belongs to the file in hand when they fit it, and to no file otherwise.
// A block with a good header that follows a block of the file in hand not flagged last, in
// the same take within loaderGap, and that is neither numbered on under the file's name nor a
// block 0, is the next one its loader reads: the file becomes non-standard and takes it.
std::vector<TapeFile> assembleFiles(std::span<const Block> blocks);

// The indices of the blocks with a damaged header that are in none of the files and whose
// place no good copy fills: damage that a summary must still show. (Every block with a good
// header is in a file, or gave way to a good copy of itself.)
std::vector<size_t> strayBlocks(std::span<const Block> blocks, std::span<const TapeFile> files);

// The file's bytes at their offsets: the data of every block found (a damaged block's as
// read, a block cut short as far as it goes), zeros for the rest.
std::vector<uint8_t> fileContents(const TapeFile& file, std::span<const Block> blocks);

// Damage or loss that the run must own to (exit status 2): a file not complete, or a block in
// no file with a whole header that failed its CRC and a number and length a block can have
// (a file that may be lost). Fragments broken off before their header was whole are as likely
// a sync byte found in noise and only listed; non-standard files whose blocks are all good,
// and data between blocks, are no damage; nor is a block that inStream (one flag per block;
// none given: none) shows to be a loader's stream's own bytes.
bool damagedOrLost(std::span<const Block> blocks, std::span<const TapeFile> files, std::span<const size_t> stray,
                   const std::vector<bool>& inStream = {});

} // namespace velmorin::tape
