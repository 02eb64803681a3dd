/*
 * Turns the bytes of a tape block into a Block and back, with one CRC routine serving both
 * directions. Parsing finds the zero that ends the name first, because the place of every later
 * field follows from it, then reads the fields, checks the CRCs and settles on one state. Writing
 * lays out the same order from a header and payload. A Block keeps no payload offset: it is worked
 * out again from its bytes on each call.
 */
#include "tape/tape.h"

#include "tape/format.h"

#include <algorithm>
#include <array>

namespace velmorin::tape {

namespace {

using namespace format;

// Offset of the header CRC; 0 when the name has no zero within its 10 bytes plus one.
size_t headerCrcOffset(std::span<const uint8_t> b)
{
    for (size_t i = nameAt; i < b.size() && i <= lastZeroAt; ++i)
        if (b[i] == 0)
            return headerCrcAt(i);
    // Free to mean "none", since a header CRC always lies after the name's zero and the fields.
    return 0;
}

// The CRC of every byte value on its own: a byte at a time instead of a bit at a time.
constexpr std::array<uint16_t, 256> crcTable = [] {
    std::array<uint16_t, 256> table{};
    // Byte 1 starts as 0x0100, reaches 0x8000 after seven shifts, and the eighth gives 0x11021;
    // the cast below drops the carry and leaves 0x1021.
    for (uint32_t byte = 0; byte < 256; ++byte) {
        uint32_t crc = byte << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? (crc << 1) ^ crcPolynomial : crc << 1;
        table[byte] = static_cast<uint16_t>(crc);
    }
    return table;
}();

} // namespace

const char* stateName(BlockState state)
{
    switch (state) {
    case BlockState::ok: return "ok";
    case BlockState::repaired: return "repaired";
    case BlockState::merged: return "merged";
    case BlockState::dataCrcError: return "data CRC error";
    case BlockState::headerCrcError: return "header CRC error";
    case BlockState::cutShort: return "cut short";
    }
    return "cut short";
}

bool isGood(BlockState state)
{
    return state == BlockState::ok || state == BlockState::repaired || state == BlockState::merged;
}

KeptTrace::KeptTrace(SignalTrace trace) : kept(std::make_unique<SignalTrace>(std::move(trace))) {}

KeptTrace::KeptTrace(const KeptTrace& other)
    : kept(other.kept ? std::make_unique<SignalTrace>(*other.kept) : nullptr)
{
}

KeptTrace& KeptTrace::operator=(const KeptTrace& other)
{
    // The copy is made before the old trace is let go, so a failed allocation leaves this one as
    // it was.
    if (this != &other)
        kept = other.kept ? std::make_unique<SignalTrace>(*other.kept) : nullptr;
    return *this;
}

const SignalTrace& KeptTrace::get() const
{
    // Constant, made at compile time: no state of the library's own.
    static constexpr SignalTrace none{};
    return kept ? *kept : none;
}

SignalTrace* KeptTrace::operator->()
{
    // Any -> on a non-const KeptTrace comes here, so even a read through it allocates; empty()
    // stays true until samples are added.
    if (!kept)
        kept = std::make_unique<SignalTrace>();
    return kept.get();
}

uint16_t tapeCrc(std::span<const uint8_t> bytes)
{
    uint16_t crc = 0;
    // crc has 16 bits, so the index is at most 255.
    for (uint8_t byte : bytes)
        crc = static_cast<uint16_t>((crc << 8) ^ crcTable[(crc >> 8) ^ byte]);
    return crc;
}

size_t Block::dataOffset() const
{
    const size_t crcAt = headerCrcOffset(bytes);
    return crcAt == 0 || crcAt + format::crcBytes > bytes.size() ? 0 : crcAt + format::crcBytes;
}

std::span<const uint8_t> Block::data() const
{
    const size_t at = dataOffset();
    if (at == 0)
        return {};
    // With a length of 256 and only 100 bytes left this gives 100; in a whole block it leaves out
    // the data CRC.
    const size_t count = std::min<size_t>(header.length, bytes.size() - at);
    return std::span<const uint8_t>(bytes).subspan(at, count);
}

Block parseBlock(std::span<const uint8_t> bytes)
{
    using namespace format;
    Block block;
    block.bytes.assign(bytes.begin(), bytes.end());
    // The early returns below rely on this state.
    block.state = BlockState::cutShort;
    if (bytes.empty() || bytes[0] != syncByte)
        return block;
    const size_t crcOffset = headerCrcOffset(bytes);
    if (crcOffset == 0) {
        // No zero within 11 bytes: a name too long, or cut short inside it.
        const size_t end = std::min(bytes.size(), lastZeroAt);
        block.header.name.assign(bytes.begin() + nameAt, bytes.begin() + static_cast<std::ptrdiff_t>(end));
        if (bytes.size() > lastZeroAt)
            block.state = BlockState::headerCrcError;
        return block;
    }
    // Steps back from the CRC over the fields and the zero itself.
    const size_t zero = crcOffset - fieldBytes - 1;
    block.header.name.assign(bytes.begin() + nameAt, bytes.begin() + static_cast<std::ptrdiff_t>(zero));
    if (bytes.size() < dataAt(zero))
        return block;
    const size_t f = fieldsAt(zero);
    BlockHeader& h = block.header;
    h.load = little(bytes, f + loadAt, addressBytes);
    h.exec = little(bytes, f + execAt, addressBytes);
    h.number = static_cast<uint16_t>(little(bytes, f + numberAt, numberBytes));
    h.length = static_cast<uint16_t>(little(bytes, f + lengthAt, lengthBytes));
    h.flag = bytes[f + flagAt];
    for (size_t i = 0; i < spareBytes; ++i)
        h.spare[i] = bytes[f + spareAt + i];
    h.headerCrc = crcAt(bytes, crcOffset);
    // The sync byte is outside the CRC; the name's zero is inside it.
    block.headerOk = tapeCrc(bytes.subspan(nameAt, crcOffset - nameAt)) == h.headerCrc;

    const size_t data = dataAt(zero);
    const size_t end = blockSize(zero, h.length);
    // An empty payload has no data CRC on tape, so there is nothing to fail.
    if (h.length == 0) {
        block.dataOk = true;
    } else if (bytes.size() >= end) {
        block.dataCrc = crcAt(bytes, data + h.length);
        block.dataOk = tapeCrc(bytes.subspan(data, h.length)) == block.dataCrc;
    }
    // The order matters: a bad header makes the length, and so end, doubtful, and a short block
    // also has dataOk false, so its size is tested before its data CRC.
    if (!block.headerOk)
        block.state = BlockState::headerCrcError;
    else if (bytes.size() < end)
        block.state = BlockState::cutShort;
    else
        block.state = block.dataOk ? BlockState::ok : BlockState::dataCrcError;
    if (block.bytes.size() > end)
        block.bytes.resize(end);
    return block;
}

std::vector<uint8_t> blockBytes(const BlockHeader& header, std::span<const uint8_t> data)
{
    using namespace format;
    // The block's size is known before the first byte.
    const size_t nameLength = std::min(header.name.size(), maxName);
    const size_t zero = nameAt + nameLength;
    std::vector<uint8_t> out(blockSize(zero, data.size()));
    auto at = out.begin();
    // Low byte first: 0x1234 in two bytes goes out as 0x34, 0x12. The CRCs go high byte first,
    // hence putCrc.
    auto put = [&at](uint32_t value, size_t count) {
        for (size_t i = 0; i < count; ++i)
            *at++ = static_cast<uint8_t>(value >> (8 * i));
    };
    auto putCrc = [&at](uint16_t crc) {
        *at++ = static_cast<uint8_t>(crc >> 8);
        *at++ = static_cast<uint8_t>(crc);
    };
    *at++ = syncByte;
    at = std::copy_n(header.name.begin(), nameLength, at);
    *at++ = 0;
    put(header.load, addressBytes);
    put(header.exec, addressBytes);
    put(header.number, numberBytes);
    // The length comes from data; header.length and header.headerCrc are not used.
    put(static_cast<uint32_t>(data.size()), lengthBytes);
    *at++ = header.flag;
    at = std::copy_n(header.spare, spareBytes, at);
    // Reads back what was just written, so every header field must be in place by now.
    putCrc(tapeCrc(std::span<const uint8_t>(out).subspan(nameAt, headerCrcAt(zero) - nameAt)));
    if (!data.empty()) {
        at = std::copy(data.begin(), data.end(), at);
        putCrc(tapeCrc(data));
    }
    return out;
}

} // namespace velmorin::tape
