#include "blocks/tape_block.h"

#include "decode/bits.h"
#include "decode/calibrate.h"
#include "decode/signal.h"
#include "report/report.h"

#include <cstring>
#include <iostream>

namespace velmorin {

namespace {

constexpr int syncByte = 0x2A;
constexpr int syncBugFixByte = 0xAA; // some tapes carry &AA ahead of the sync byte
constexpr int maxNameLength = 10;

uint32_t readLittleEndian(int bytes)
{
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint32_t>(readByte(false)) << (8 * i);
    return value;
}

uint16_t readBigEndian16()
{
    const uint32_t high = static_cast<uint32_t>(readByte(false));
    return static_cast<uint16_t>((high << 8) | static_cast<uint32_t>(readByte(false)));
}

// One attempt at a block, from the hunt for its start bit to its data CRC. True when the
// block is complete; false after a wrong sync byte. Block failures are thrown.
bool attemptBlock(TapeBlock& block)
{
    std::memset(block.name, 0, sizeof block.name);

    waitForStartBit();
    const int sync = readByte(true);
    if (sync == syncBugFixByte) {
        debugLog << "sync bug fix byte (&AA) found" << '\n' << std::flush;
        return false;
    }
    if (sync != syncByte) {
        debugLog << "bad sync byte " << std::hex << sync << std::dec << '\n' << std::flush;
        return false;
    }

    // The name is echoed as it arrives, so a failure leaves what was decoded on the line.
    for (int position = 0;; ++position) {
        const int c = readByte(false);
        block.name[position] = static_cast<signed char>(c);
        if (c == 0)
            break;
        std::cout.put(static_cast<char>(c));
        if (position == maxNameLength)
            throw GiveUpBlockEx("filename too long", sampleCount);
    }

    block.load = readLittleEndian(4);
    std::cout << '\t' << std::hex << block.load;

    // A failure inside the execution address is discarded: the bytes read so far stand.
    try {
        for (int i = 0; i < 4; ++i) {
            const uint32_t byte = static_cast<uint32_t>(readByte(false));
            if (i == 0)
                block.exec = byte;
            else
                block.exec |= byte << (8 * i);
        }
    } catch (const InputException&) {
    }
    std::cout << '\t' << block.exec;

    block.blockNumber = static_cast<uint16_t>(readLittleEndian(2));
    std::cout << '\t' << block.blockNumber;
    block.length = static_cast<uint16_t>(readLittleEndian(2));
    std::cout << '\t' << block.length;
    block.flag = static_cast<uint8_t>(readByte(false));
    std::cout << '\t' << static_cast<unsigned>(block.flag);

    for (uint8_t& spare : block.spare)
        spare = static_cast<uint8_t>(readByte(false));
    block.headerCrc = readBigEndian16();

    if (block.length != 0) {
        block.data.resize(block.length);
        for (uint8_t& byte : block.data)
            byte = static_cast<uint8_t>(readByte(false));
        block.dataCrc = readBigEndian16();
        const uint16_t calculated = crc16(block.data.data(), block.length);
        if (calculated != block.dataCrc) {
            debugLog << "data crc failed (read " << std::hex << block.dataCrc << ", calculated " << calculated
                     << std::dec << ")" << '\n' << std::flush;
            std::cout << " Data CRC error!";
        }
    }
    std::cout << std::dec << '\n';
    block.ok = true;
    return true;
}

} // namespace

void readBlock(TapeBlock& block)
{
    block.ok = false;
    for (;;) {
        bool complete = false;
        try {
            complete = attemptBlock(block);
        } catch (const GiveUpBlockEx& failure) {
            std::cout << std::dec;
            writeReport(debugLog, failure);
            if (block.name[0] != 0) {
                std::cout << " Bad block!" << '\n' << std::flush;
                writeReport(std::cerr, failure);
            }
            calibrate();
        }
        std::cerr.flush();
        debugLog.flush();
        std::cout.flush();
        if (complete)
            return;
    }
}

} // namespace velmorin
