// Tape blocks: header, data and the CRC that checks the data.
#pragma once

#include "decode/decoder.h"

#include <cstdint>
#include <vector>

namespace velmorin {

class ListingSink;

// The parts of a block in the order they come off the tape.
enum class BlockPart : uint8_t {
    none,        // nothing of a block yet: the hunt for its start bit
    sync,        // the sync byte
    name,        // the name and its zero byte
    load,        // load address
    exec,        // execution address
    blockNumber,
    length,
    flag,
    header,      // the spare bytes and the header CRC: the header is complete
    data,        // the data and the data CRC
};

// How the attempt that last filled a record went.
enum class AttemptStatus : uint8_t {
    idle,      // no attempt under way (before the first, or recalibrating after a failed one)
    underWay,  // being read
    complete,  // read to its end: its data CRC may still have failed
    wrongSync, // the byte after the start bit was not the sync byte: not a block, hunt on
    abandoned, // a block-level failure broke it off; the decoder recalibrates
    cutShort,  // the input ended inside it (reached none: the input ended in the hunt)
};

// One decoded block. Fields an attempt does not reach keep the values of an earlier block;
// a block of length 0 keeps the previous data and dataCrc, and readers use only the first
// length bytes of data.
struct TapeBlock {
    bool ok = false;
    signed char name[11] = {};  // at most 10 non-zero characters and a zero byte
    uint32_t load = 0;
    uint32_t exec = 0;          // as far as read when a bad byte broke it off
    uint16_t blockNumber = 0;
    uint16_t length = 0;
    uint8_t flag = 0;           // bit 7: last block of the file; bit 0: locked
    uint8_t spare[4] = {};
    uint16_t headerCrc = 0;     // as read; never verified
    std::vector<uint8_t> data;
    uint16_t dataCrc = 0;       // as read

    // The attempt that filled the record.
    AttemptStatus status = AttemptStatus::idle;
    BlockPart reached = BlockPart::none; // the last part read whole
    uint8_t sync = 0;                    // the byte read where the sync byte belongs
    bool dataCrcFailed = false;          // complete, with data whose CRC is not dataCrc
    // Sample numbers (values of sampleCount): where the attempt began, at the flank that
    // begins the start bit of its sync byte, or where the hunt began when none was found;
    // and where it ended, at its last sample or at the failure that ended it.
    int32_t firstSample = 0;
    int32_t lastSample = 0;
};

// CRC-16/XMODEM: polynomial 0x1021, initial 0, most significant bit first, no final XOR.
// A count of 0 or less gives 0.
uint16_t crc16(const uint8_t* bytes, int32_t count);

// Hunts for the next block and decodes it into block, handing every attempt's parts to the
// listing as they arrive; abandons and recalibrates after a failed block. Returns with
// block.ok true; the end of input (GiveUpInputEx) passes through with block.ok false and,
// when it met an attempt, block.status underWay.
void readBlock(Decoder& decoder, TapeBlock& block, ListingSink& listing);

} // namespace velmorin
