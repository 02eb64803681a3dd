// The classic block reader: an attempt at a block, from the hunt for its start bit to its data
// CRC, byte by byte off the decoder, each part told to the listing as it comes; the bytes it
// read make the tape block it hands on.
#pragma once

#include "decode/decoder.h"
#include "report/report.h"
#include "tape/tape.h"

#include <cstdint>
#include <string>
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

// How an attempt went.
enum class AttemptStatus : uint8_t {
    idle,      // no attempt under way (before the first, or recalibrating after a failed one)
    underWay,  // being read
    complete,  // read to its end: its data CRC may still have failed
    wrongSync, // the byte after the start bit was not the sync byte: not a block, hunt on
    abandoned, // a block-level failure broke it off; the decoder recalibrates
    cutShort,  // the input ended inside it (reached none: the input ended in the hunt)
};

// One attempt at a block. The reader fills the same record attempt after attempt: the
// execution address keeps an earlier attempt's value until this one reads a byte of it, as
// velmorin lists it.
struct BlockAttempt {
    AttemptStatus status = AttemptStatus::idle;
    BlockPart reached = BlockPart::none; // the last part read whole
    bool dataCrcFailed = false;          // complete, with data whose CRC does not hold
    // Every byte read, from the one where the sync byte belongs, in the block's layout. A bad
    // byte inside the execution address is passed over (the block goes on with its number):
    // its bytes here are those of the address as far as it was read.
    std::vector<uint8_t> bytes;
    uint32_t exec = 0; // as far as read; an earlier attempt's when none of it was
    // Sample numbers (values of sampleCount): where the attempt began, at the flank that
    // begins the start bit of its sync byte, or where the hunt began when none was found;
    // and where it ended, at its last sample or at the failure that ended it.
    int32_t firstSample = 0;
    int32_t lastSample = 0;

    // At least one character of the name came.
    bool named() const { return bytes.size() > tape::format::nameAt && bytes[tape::format::nameAt] != 0; }
    // The name's characters as they came.
    std::string name() const;
};

// CRC-16/XMODEM: polynomial 0x1021, initial 0, most significant bit first, no final XOR.
// A count of 0 or less gives 0.
uint16_t crc16(const uint8_t* bytes, int32_t count);

// Hunts for the next block and decodes it into attempt, handing every attempt's parts to the
// listing as they arrive and every block to blocks as it ends (blockOf); abandons and
// recalibrates after a failed block. Returns once a block is complete; the end of input
// (GiveUpInputEx) passes through, with attempt.status underWay when it met an attempt.
void readBlock(ClassicDecoder& decoder, BlockAttempt& attempt, ListingSink& listing, tape::BlockSink& blocks);

// The attempt is over (its status and lastSample set): tells the listing, then hands on its
// block when it makes one. failure is the block-level failure of an abandoned attempt or the
// end of input of one cut short, else null.
void endAttempt(const BlockAttempt& attempt, const InputException* failure, ListingSink& listing,
                tape::BlockSink& blocks);

// Whether an attempt makes a tape block: complete, or broken off after a name of at most
// ten characters began, or after the zero byte of an empty one (before that it is noise or
// the end of the tape, and a longer name is a sync byte found in noise).
bool makesBlock(const BlockAttempt& attempt);

// The tape block of such an attempt: a complete one as its bytes read; one broken off with
// the parts it read whole (of a name broken off, the characters that came), cut short. Its
// place is in sample numbers; seconds are left for who knows the rate.
tape::Block blockOf(const BlockAttempt& attempt);

} // namespace velmorin
