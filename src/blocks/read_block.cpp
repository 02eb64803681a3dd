/*
 * Turns decoded bytes into tape blocks: readBlock repeats attemptBlock until a block is complete,
 * and endAttempt tells the listing of an attempt before handing it on as a tape::Block when
 * makesBlock allows. They share one BlockAttempt: bytes holds what was read in tape order, and
 * reached moves on once a part is stored at full size, so blockOf can cut off a half-read one. A
 * GiveUpBlockEx ends the attempt and leads to calibrate; another exception inside attemptBlock
 * leaves readBlock with the status still underWay.
 */
#include "blocks/block_reader.h"

#include "blocks/listing.h"
#include "decode/bits.h"
#include "decode/calibrate.h"
#include "decode/signal.h"
#include "report/report.h"
#include "tape/format.h"

#include <algorithm>

namespace velmorin {

namespace {

namespace format = tape::format;

// A little-endian field of count bytes, each kept in the attempt's bytes as it comes.
uint32_t readField(ClassicDecoder& d, BlockAttempt& attempt, size_t count)
{
    // Least significant byte first: 00 then 19 gives 0x1900. If readByte throws midway, the bytes
    // already pushed stay in attempt.bytes while reached still names the part before.
    uint32_t value = 0;
    for (size_t i = 0; i < count; ++i) {
        const int byte = readByte(d, false);
        attempt.bytes.push_back(static_cast<uint8_t>(byte));
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return value;
}

// A CRC, most significant byte first, kept in the attempt's bytes.
uint16_t readCrc(ClassicDecoder& d, BlockAttempt& attempt)
{
    // The opposite order to readField: 12 then 34 gives 0x1234.
    const uint32_t high = static_cast<uint32_t>(readByte(d, false));
    attempt.bytes.push_back(static_cast<uint8_t>(high));
    const uint32_t low = static_cast<uint32_t>(readByte(d, false));
    attempt.bytes.push_back(static_cast<uint8_t>(low));
    return static_cast<uint16_t>((high << 8) | low);
}

void putLittle(std::vector<uint8_t>& bytes, uint32_t value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One attempt at a block, from the hunt for its start bit to its data CRC. True when the
// block is complete; false after a wrong sync byte. Block failures are thrown.
bool attemptBlock(ClassicDecoder& d, BlockAttempt& attempt, ListingSink& listing)
{
    attempt.bytes.clear();
    attempt.status = AttemptStatus::underWay;
    attempt.reached = BlockPart::none;
    attempt.dataCrcFailed = false;
    attempt.firstSample = d.sampleCount;

    attempt.firstSample = waitForStartBit(d);
    // waitForStartBit has already consumed the start bit, hence true here and false for the later
    // bytes.
    const int sync = readByte(d, true);
    attempt.bytes.push_back(static_cast<uint8_t>(sync));
    attempt.reached = BlockPart::sync;
    // Either kind of wrong byte returns false instead of throwing, so readBlock hunts on without
    // recalibrating.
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
        attempt.bytes.push_back(static_cast<uint8_t>(c));
        if (c == 0)
            break;
        listing.nameCharacter(static_cast<char>(c));
        // position starts at 0, so the throw comes on character maxName + 1, which is already
        // listed and stored. That extra character makes name() too long for makesBlock, so no
        // block is handed on.
        if (position == format::maxName)
            throw GiveUpBlockEx("filename too long", d.sampleCount);
    }
    attempt.reached = BlockPart::name;

    const uint32_t load = readField(d, attempt, format::addressBytes);
    attempt.reached = BlockPart::load;
    listing.field(BlockPart::load, load);

    // A failed byte inside the execution address is passed over: the bytes read so far
    // stand, and the block goes on with its block number.
    const size_t execAt = attempt.bytes.size();
    try {
        for (size_t i = 0; i < format::addressBytes; ++i) {
            const uint32_t byte = static_cast<uint32_t>(readByte(d, false));
            attempt.bytes.push_back(static_cast<uint8_t>(byte));
            // Assigning the first byte clears the value left by an earlier attempt; if that byte
            // fails, the earlier value remains.
            if (i == 0)
                attempt.exec = byte;
            else
                attempt.exec |= byte << (8 * i);
        }
    } catch (const GiveUpBlockEx&) {
        // Replaces the partial bytes with a full-width field, since blockOf finds the later fields
        // at fixed offsets after the name. With 00 19 read before the failure, exec is 0x1900 and
        // the field becomes 00 19 followed by zeros.
        attempt.bytes.resize(execAt);
        putLittle(attempt.bytes, attempt.exec, format::addressBytes);
    }
    attempt.reached = BlockPart::exec;
    listing.field(BlockPart::exec, attempt.exec);

    const uint32_t number = readField(d, attempt, format::numberBytes);
    attempt.reached = BlockPart::blockNumber;
    listing.field(BlockPart::blockNumber, number);
    const uint32_t length = readField(d, attempt, format::lengthBytes);
    attempt.reached = BlockPart::length;
    listing.field(BlockPart::length, length);
    const uint32_t flag = readField(d, attempt, 1);
    attempt.reached = BlockPart::flag;
    listing.field(BlockPart::flag, flag);

    readField(d, attempt, format::spareBytes);
    readCrc(d, attempt); // never checked
    attempt.reached = BlockPart::header;

    // A block of length 0 has neither data nor data CRC to read, so reached stays at header.
    if (length != 0) {
        // An index, because push_back may reallocate and leave a pointer dangling.
        const size_t dataAt = attempt.bytes.size();
        for (uint32_t i = 0; i < length; ++i)
            attempt.bytes.push_back(static_cast<uint8_t>(readByte(d, false)));
        const uint16_t read = readCrc(d, attempt);
        const uint16_t calculated = crc16(attempt.bytes.data() + dataAt, static_cast<int32_t>(length));
        // A mismatch is only recorded: the block still counts as complete and readBlock returns.
        if (calculated != read) {
            d.debugLog << "data crc failed (read " << std::hex << read << ", calculated " << calculated << std::dec
                       << ")" << '\n' << std::flush;
            attempt.dataCrcFailed = true;
        }
        attempt.reached = BlockPart::data;
    }
    return true;
}

// Bytes of a block up to the end of each part.
size_t bytesThrough(BlockPart part, size_t zeroAt)
{
    const size_t fields = format::fieldsAt(zeroAt);
    switch (part) {
    case BlockPart::none:
    case BlockPart::sync: return 1;
    case BlockPart::name: return fields;
    case BlockPart::load: return fields + format::execAt;
    case BlockPart::exec: return fields + format::numberAt;
    case BlockPart::blockNumber: return fields + format::lengthAt;
    case BlockPart::length: return fields + format::flagAt;
    case BlockPart::flag: return fields + format::spareAt;
    // Data broken off part way is dropped: the cut falls where the data would begin.
    case BlockPart::header:
    case BlockPart::data: break;
    }
    return format::dataAt(zeroAt);
}

} // namespace

std::string BlockAttempt::name() const
{
    // The clamp keeps the iterator in range when the attempt ended before the name. Without a zero
    // byte the name runs to the end of what was read.
    const auto from = bytes.begin() + std::min(bytes.size(), format::nameAt);
    return std::string(from, std::find(from, bytes.end(), uint8_t{0}));
}

void readBlock(ClassicDecoder& d, BlockAttempt& attempt, ListingSink& listing, tape::BlockSink& blocks)
{
    for (;;) {
        bool complete = false;
        try {
            complete = attemptBlock(d, attempt, listing);
            attempt.status = complete ? AttemptStatus::complete : AttemptStatus::wrongSync;
            attempt.lastSample = d.sampleCount;
            endAttempt(attempt, nullptr, listing, blocks);
        } catch (const GiveUpBlockEx& failure) {
            attempt.status = AttemptStatus::abandoned;
            attempt.lastSample = d.sampleCount;
            writeReport(d.debugLog, failure);
            endAttempt(attempt, &failure, listing, blocks);
            // Set before calibrate because an exception from calibrate leaves readBlock from here,
            // and this attempt has already been ended.
            attempt.status = AttemptStatus::idle;
            calibrate(d);
        }
        d.debugLog.flush();
        if (complete)
            return;
    }
}

void endAttempt(const BlockAttempt& attempt, const InputException* failure, ListingSink& listing,
                tape::BlockSink& blocks)
{
    listing.attemptEnded(attempt, failure);
    if (makesBlock(attempt))
        blocks.block(blockOf(attempt));
}

bool makesBlock(const BlockAttempt& attempt)
{
    switch (attempt.status) {
    case AttemptStatus::complete: return true;
    case AttemptStatus::abandoned:
    case AttemptStatus::cutShort:
        // An empty name counts from its zero byte, as a name does from its first character.
        return (attempt.named() || attempt.reached >= BlockPart::name) && attempt.name().size() <= format::maxName;
    case AttemptStatus::idle:
    case AttemptStatus::underWay:
    case AttemptStatus::wrongSync: break;
    }
    return false;
}

tape::Block blockOf(const BlockAttempt& attempt)
{
    const bool whole = attempt.status == AttemptStatus::complete;
    const std::string name = attempt.name();
    const size_t zeroAt = format::nameAt + name.size();
    // Cuts back to the last part stored at full size: with only the first byte of length read,
    // reached is blockNumber and the cut falls at lengthAt. The min covers reached none, where
    // bytesThrough says 1 but bytes is empty.
    const size_t kept = whole ? attempt.bytes.size() : std::min(attempt.bytes.size(), bytesThrough(attempt.reached, zeroAt));
    const std::span<const uint8_t> bytes(attempt.bytes.data(), kept);
    tape::Block block = tape::parseBlock(bytes);
    if (!whole) {
        // The fields that were read stand, also where the header did not come whole.
        tape::BlockHeader& h = block.header;
        // A name broken off leaves reached at sync, so parseBlock saw only one byte; the
        // characters read are put back here.
        h.name = name;
        const size_t fields = format::fieldsAt(zeroAt);
        // Relies on BlockPart being declared in tape order. The test also keeps little from
        // reading beyond the kept bytes.
        const auto field = [&](BlockPart part, size_t at, size_t count) {
            return attempt.reached >= part ? format::little(bytes, fields + at, count) : 0;
        };
        h.load = field(BlockPart::load, format::loadAt, format::addressBytes);
        h.exec = field(BlockPart::exec, format::execAt, format::addressBytes);
        h.number = static_cast<uint16_t>(field(BlockPart::blockNumber, format::numberAt, format::numberBytes));
        h.length = static_cast<uint16_t>(field(BlockPart::length, format::lengthAt, format::lengthBytes));
        h.flag = static_cast<uint8_t>(field(BlockPart::flag, format::flagAt, 1));
        block.state = tape::BlockState::cutShort;
        block.dataOk = false;
    }
    // parseBlock is given only bytes, so the place in the recording is added here.
    block.startSample = attempt.firstSample;
    block.endSample = attempt.lastSample;
    return block;
}

} // namespace velmorin
