// A tape block as it lies on tape, byte by byte, for every reader and writer of blocks:
//
//   sync 0x2A | name, 0 to 10 bytes | 0 | load 4 | exec 4 | number 2 | length 2 | flag 1 |
//   spare 4 | header CRC 2 | data, length bytes | data CRC 2 (only when length is not 0)
//
// The fields are little-endian, the CRCs most significant byte first. The header CRC covers
// the name through the spare bytes, the data CRC the data. Positions are counted from the
// sync byte; all of them follow from where the name's zero lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmorin::tape::format {

constexpr uint8_t syncByte = 0x2A;
// Some tapes carry &AA in the lead tone just before the sync byte: not a block.
constexpr uint8_t dummyByte = 0xAA;

constexpr size_t nameAt = 1;   // the name follows the sync byte
constexpr size_t maxName = 10; // name bytes before its zero
// The furthest the name's zero may lie: a block with no zero by then is not a block.
constexpr size_t lastZeroAt = nameAt + maxName;

// The fields after the name's zero, as offsets from the first of them.
constexpr size_t loadAt = 0;
constexpr size_t execAt = 4;
constexpr size_t addressBytes = 4;
constexpr size_t numberAt = 8;
constexpr size_t numberBytes = 2;
constexpr size_t lengthAt = 10;
constexpr size_t lengthBytes = 2;
constexpr size_t flagAt = 12;
constexpr size_t spareAt = 13;
constexpr size_t spareBytes = 4; // the address of the next file, unused
constexpr size_t fieldBytes = 17;
constexpr size_t crcBytes = 2;

// Flag bits.
constexpr uint8_t lastBlockFlag = 0x80;
constexpr uint8_t emptyBlockFlag = 0x40;
constexpr uint8_t lockedFlag = 0x01;

// Every block of a file holds this many data bytes except its last.
constexpr uint32_t fullBlockBytes = 256;

// CRC-16/XMODEM: this polynomial, initial 0, most significant bit first, no final XOR.
constexpr uint16_t crcPolynomial = 0x1021;

// Positions in the block given the position of the name's zero (nameAt + the name's length).
constexpr size_t fieldsAt(size_t zeroAt) { return zeroAt + 1; }
constexpr size_t headerCrcAt(size_t zeroAt) { return fieldsAt(zeroAt) + fieldBytes; }
constexpr size_t dataAt(size_t zeroAt) { return headerCrcAt(zeroAt) + crcBytes; }
// The whole block: its header, then the data and the data CRC when there is data.
constexpr size_t blockSize(size_t zeroAt, size_t length)
{
    return dataAt(zeroAt) + (length == 0 ? 0 : length + crcBytes);
}

// A field of count bytes (at most 4) at bytes[at], little-endian.
constexpr uint32_t little(std::span<const uint8_t> bytes, size_t at, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    return value;
}

// A CRC at bytes[at], most significant byte first.
constexpr uint16_t crcAt(std::span<const uint8_t> bytes, size_t at)
{
    return static_cast<uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

} // namespace velmorin::tape::format
