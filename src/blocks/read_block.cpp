#include "blocks/tape_block.h"

#include "blocks/listing.h"
#include "decode/bits.h"
#include "decode/calibrate.h"
#include "decode/signal.h"
#include "report/report.h"
#include "tape/format.h"

#include <cstring>

namespace velmorin {

namespace {

namespace format = tape::format;

uint32_t readLittleEndian(Decoder& d, size_t bytes)
{
    uint32_t value = 0;
    for (size_t i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(readByte(d, false)) << (8 * i);
    return value;
}

uint16_t readBigEndian16(Decoder& d)
{
    const uint32_t high = static_cast<uint32_t>(readByte(d, false));
    return static_cast<uint16_t>((high << 8) | static_cast<uint32_t>(readByte(d, false)));
}

// One attempt at a block, from the hunt for its start bit to its data CRC. True when the
// block is complete; false after a wrong sync byte. Block failures are thrown.
bool attemptBlock(Decoder& d, TapeBlock& block, ListingSink& listing)
{
    std::memset(block.name, 0, sizeof block.name);
    block.status = AttemptStatus::underWay;
    block.reached = BlockPart::none;
    block.dataCrcFailed = false;
    block.firstSample = d.sampleCount;

    block.firstSample = waitForStartBit(d);
    const int sync = readByte(d, true);
    block.sync = static_cast<uint8_t>(sync);
    block.reached = BlockPart::sync;
    if (sync == format::dummyByte) {
        d.debugLog << "sync bug fix byte (&AA) found" << '\n' << std::flush;
        return false;
    }
    if (sync != format::syncByte) {
        d.debugLog << "bad sync byte " << std::hex << sync << std::dec << '\n' << std::flush;
        return false;
    }

    // The name is told as it arrives, so a failure leaves what was decoded on the line.
    for (size_t position = 0;; ++position) {
        const int c = readByte(d, false);
        block.name[position] = static_cast<signed char>(c);
        if (c == 0)
            break;
        listing.nameCharacter(static_cast<char>(c));
        if (position == format::maxName)
            throw GiveUpBlockEx("filename too long", d.sampleCount);
    }
    block.reached = BlockPart::name;

    block.load = readLittleEndian(d, format::addressBytes);
    block.reached = BlockPart::load;
    listing.field(BlockPart::load, block.load);

    // A failed byte inside the execution address is passed over: the bytes read so far
    // stand, and the block goes on with its block number.
    try {
        for (size_t i = 0; i < format::addressBytes; ++i) {
            const uint32_t byte = static_cast<uint32_t>(readByte(d, false));
            if (i == 0)
                block.exec = byte;
            else
                block.exec |= byte << (8 * i);
        }
    } catch (const GiveUpBlockEx&) {
    }
    block.reached = BlockPart::exec;
    listing.field(BlockPart::exec, block.exec);

    block.blockNumber = static_cast<uint16_t>(readLittleEndian(d, format::numberBytes));
    block.reached = BlockPart::blockNumber;
    listing.field(BlockPart::blockNumber, block.blockNumber);
    block.length = static_cast<uint16_t>(readLittleEndian(d, format::lengthBytes));
    block.reached = BlockPart::length;
    listing.field(BlockPart::length, block.length);
    block.flag = static_cast<uint8_t>(readByte(d, false));
    block.reached = BlockPart::flag;
    listing.field(BlockPart::flag, block.flag);

    for (uint8_t& spare : block.spare)
        spare = static_cast<uint8_t>(readByte(d, false));
    block.headerCrc = readBigEndian16(d);
    block.reached = BlockPart::header;

    if (block.length != 0) {
        block.data.resize(block.length);
        for (uint8_t& byte : block.data)
            byte = static_cast<uint8_t>(readByte(d, false));
        block.dataCrc = readBigEndian16(d);
        const uint16_t calculated = crc16(block.data.data(), block.length);
        if (calculated != block.dataCrc) {
            d.debugLog << "data crc failed (read " << std::hex << block.dataCrc << ", calculated " << calculated
                       << std::dec << ")" << '\n' << std::flush;
            block.dataCrcFailed = true;
        }
        block.reached = BlockPart::data;
    }
    return true;
}

} // namespace

void readBlock(Decoder& d, TapeBlock& block, ListingSink& listing)
{
    block.ok = false;
    for (;;) {
        bool complete = false;
        try {
            complete = attemptBlock(d, block, listing);
            block.ok = complete;
            block.status = complete ? AttemptStatus::complete : AttemptStatus::wrongSync;
            block.lastSample = d.sampleCount;
            listing.attemptEnded(block, nullptr);
        } catch (const GiveUpBlockEx& failure) {
            block.status = AttemptStatus::abandoned;
            block.lastSample = d.sampleCount;
            writeReport(d.debugLog, failure);
            listing.attemptEnded(block, &failure);
            block.status = AttemptStatus::idle;
            calibrate(d);
        }
        d.debugLog.flush();
        if (complete)
            return;
    }
}

} // namespace velmorin
