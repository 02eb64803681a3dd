// The tape as decoded, whatever read it: blocks with their bytes as they stood on tape,
// their state, where they lay, and (from the robust decoder) one soft value per bit.
// The classic decoder, the robust decoder and the UEF and CSW readers all give these;
// the listing, the files, the UEF writer, the merge of takes and the report take them.
#pragma once

#include "tape/format.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmorin::tape {

enum class BlockState {
    ok,             // both CRCs good as read
    repaired,       // a CRC failed as read; flipping weak bits made it good
    merged,         // no copy was good; copies from several takes combined into a good one
    dataCrcError,   // header good, data CRC bad
    headerCrcError, // header CRC bad: its fields are not to be trusted
    cutShort,       // the signal ended or broke off before the block's last byte
};

// "ok", "repaired", "merged", "data CRC error", "header CRC error", "cut short".
const char* stateName(BlockState state);

// Good enough to use its payload: ok, repaired or merged.
bool isGood(BlockState state);

struct BlockHeader {
    std::string name;        // raw bytes as on tape, 0 to 10 of them, without the zero
    uint32_t load = 0;
    uint32_t exec = 0;
    uint16_t number = 0;
    uint16_t length = 0;
    uint8_t flag = 0;        // bit 7 last block, bit 6 empty block, bit 0 locked
    uint8_t spare[4] = {};   // address of the next file, unused
    uint16_t headerCrc = 0;  // as read
    bool lastBlock() const { return (flag & format::lastBlockFlag) != 0; }
    bool locked() const { return (flag & format::lockedFlag) != 0; }
};

// A few bit periods of the signal where a block went wrong, as the decoder saw it, for a
// picture of the place: the conditioned samples, the bit boundaries it used, the bits it read
// and their soft values. Empty when the reader keeps none.
struct SignalTrace {
    int64_t firstSample = 0;          // sample number of samples[0] in the take
    double sampleRate = 0;
    std::vector<float> samples;       // the conditioned signal around the place
    std::vector<double> bitStarts;    // sample numbers (fractional) where each bit below began
    std::vector<int> bits;            // the bits read there, 0 or 1
    std::vector<float> soft;          // their soft values
    int badBit = -1;                  // index into bits of the first bad or weakest bit
    int blockBit = -1;                // that bit as an index into the block's soft values; -1: unknown
    bool empty() const { return samples.empty(); }
};

// A block's trace, kept apart from the block: most blocks have none, and a tape of hours
// holds thousands of blocks, so a block without one costs a pointer. Copies are deep; an
// absent trace reads as an empty one.
class KeptTrace {
public:
    KeptTrace() = default;
    KeptTrace(SignalTrace trace);  // NOLINT(google-explicit-constructor): a trace is kept as given
    KeptTrace(const KeptTrace& other);
    KeptTrace(KeptTrace&&) noexcept = default;
    KeptTrace& operator=(const KeptTrace& other);
    KeptTrace& operator=(KeptTrace&&) noexcept = default;
    ~KeptTrace() = default;

    bool empty() const { return !kept || kept->empty(); }
    const SignalTrace& get() const;
    operator const SignalTrace&() const { return get(); }  // NOLINT(google-explicit-constructor)
    const SignalTrace* operator->() const { return &get(); }
    // The trace to fill in, made empty when there was none.
    SignalTrace* operator->();

private:
    std::unique_ptr<SignalTrace> kept;
};

struct Block {
    BlockHeader header;
    // The block as on tape from the sync byte 0x2A through the data CRC, as read (damaged
    // bytes as they came; a block cut short is shorter).
    std::vector<uint8_t> bytes;
    // One soft value per data bit of bytes, 8 a byte, least significant bit first: the sign
    // is the bit ('1' positive), the magnitude the confidence. Empty when the reader has none
    // (UEF, the classic decoder).
    std::vector<float> soft;
    BlockState state = BlockState::cutShort;
    bool headerOk = false;
    bool dataOk = false;
    uint16_t dataCrc = 0;    // as read

    // Where it lay: the take (0 for the first recording), the sample numbers and seconds
    // from the start of that take, at the sync byte's start bit and after the last byte.
    int take = 0;
    int64_t startSample = 0;
    int64_t endSample = 0;
    double start = 0;
    double end = 0;
    double leadSeconds = 0;  // lead tone measured before the block; 0 when none was
    double gapBefore = 0;    // silence before that lead tone, seconds
    int baud = 1200;
    std::vector<int> correctedBits; // bit indices into bytes that a repair flipped
    std::vector<int> fromTakes;     // the takes whose copies gave a merged block
    KeptTrace trace;                // where it went wrong (damaged or repaired blocks)
    bool traceDropped = false;      // the decoder had a trace, not kept (a bound on how many are)

    // The payload: header.length bytes after the header, or what there is of them.
    std::span<const uint8_t> data() const;
    // Offset of the payload in bytes; 0 when the header was not complete.
    size_t dataOffset() const;
};

// Where a reader hands on each block as it ends: the one block stream from the readers (the
// classic and robust decoders, the tape images) to the writers.
class BlockSink {
public:
    virtual void block(Block&& block) = 0;

protected:
    BlockSink() = default;
    ~BlockSink() = default;
};

// A block sink that keeps every block, in the order they came.
class BlockList final : public BlockSink {
public:
    void block(Block&& block) override { blocks.push_back(std::move(block)); }
    std::vector<Block> blocks;
};

// CRC-16/XMODEM as the tape uses it: polynomial 0x1021, initial 0, MSB first.
uint16_t tapeCrc(std::span<const uint8_t> bytes);

// Reads a block from its bytes as on tape (starting with the sync byte 0x2A): the header
// fields, both CRC checks, and the state (ok, dataCrcError, headerCrcError or cutShort).
// Lengths are bounded as on tape: a name of at most 10 bytes; bytes past the data CRC are
// ignored. Positions and soft values are left for the caller.
Block parseBlock(std::span<const uint8_t> bytes);

// The block bytes for a header and payload, with both CRCs computed (for tests and the
// UEF writer's own checks).
std::vector<uint8_t> blockBytes(const BlockHeader& header, std::span<const uint8_t> data);

} // namespace velmorin::tape
