// Tape blocks: header, data and the CRC that checks the data.
#pragma once

#include <cstdint>
#include <vector>

namespace velmorin {

// One decoded block. Fields an attempt does not reach keep the values of an earlier block;
// a block of length 0 keeps the previous data and dataCrc, and readers use only the first
// length bytes of data.
struct TapeBlock {
    bool ok = false;
    signed char name[11] = {};  // at most 10 non-zero characters and a zero byte
    uint32_t load = 0;
    uint32_t exec = 0;
    uint16_t blockNumber = 0;
    uint16_t length = 0;
    uint8_t flag = 0;           // bit 7: last block of the file; bit 0: locked
    uint8_t spare[4] = {};
    uint16_t headerCrc = 0;     // as read; never verified
    std::vector<uint8_t> data;
    uint16_t dataCrc = 0;       // as read
};

// CRC-16/XMODEM: polynomial 0x1021, initial 0, most significant bit first, no final XOR.
// A count of 0 or less gives 0.
uint16_t crc16(const uint8_t* bytes, int32_t count);

// Hunts for the next block and decodes it into block, writing its listing line; abandons
// and recalibrates after a failed block. Returns with block.ok true; the end of input
// (GiveUpInputEx) passes through with block.ok false.
void readBlock(TapeBlock& block);

} // namespace velmorin
