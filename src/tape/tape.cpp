#include "tape/tape.h"

#include <algorithm>

namespace velmorin::tape {

namespace {

constexpr uint8_t syncByte = 0x2A;
constexpr size_t maxName = 10;
// After the name's zero: load 4, exec 4, block number 2, length 2, flag 1, spare 4.
constexpr size_t fieldBytes = 17;

uint32_t little(std::span<const uint8_t> b, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value |= static_cast<uint32_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
    return value;
}

uint16_t big16(std::span<const uint8_t> b, size_t at)
{
    return static_cast<uint16_t>((b[at] << 8) | b[at + 1]);
}

// Offset of the header CRC: after the sync byte, the name, its zero and the fields; 0 when
// the name has no zero within its 10 bytes plus one.
size_t headerCrcOffset(std::span<const uint8_t> b)
{
    for (size_t i = 1; i < b.size() && i <= maxName + 1; ++i)
        if (b[i] == 0)
            return i + 1 + fieldBytes;
    return 0;
}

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

uint16_t tapeCrc(std::span<const uint8_t> bytes)
{
    uint32_t crc = 0;
    for (uint8_t byte : bytes) {
        crc ^= static_cast<uint32_t>(byte) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<uint16_t>(crc);
}

size_t Block::dataOffset() const
{
    const size_t crcAt = headerCrcOffset(bytes);
    return crcAt == 0 || crcAt + 2 > bytes.size() ? 0 : crcAt + 2;
}

std::span<const uint8_t> Block::data() const
{
    const size_t at = dataOffset();
    if (at == 0)
        return {};
    const size_t count = std::min<size_t>(header.length, bytes.size() - at);
    return std::span<const uint8_t>(bytes).subspan(at, count);
}

Block parseBlock(std::span<const uint8_t> bytes)
{
    Block block;
    block.bytes.assign(bytes.begin(), bytes.end());
    block.state = BlockState::cutShort;
    if (bytes.empty() || bytes[0] != syncByte)
        return block;
    const size_t crcAt = headerCrcOffset(bytes);
    if (crcAt == 0) {
        // No zero within 11 bytes: a name too long, or cut short inside it.
        const size_t end = std::min(bytes.size(), maxName + 1);
        block.header.name.assign(bytes.begin() + 1, bytes.begin() + static_cast<std::ptrdiff_t>(end));
        if (bytes.size() > maxName + 1)
            block.state = BlockState::headerCrcError;
        return block;
    }
    const size_t nameEnd = crcAt - 1 - fieldBytes;  // the name's zero
    block.header.name.assign(bytes.begin() + 1, bytes.begin() + static_cast<std::ptrdiff_t>(nameEnd));
    if (bytes.size() < crcAt + 2)
        return block;
    const size_t f = nameEnd + 1;
    BlockHeader& h = block.header;
    h.load = little(bytes, f, 4);
    h.exec = little(bytes, f + 4, 4);
    h.number = static_cast<uint16_t>(little(bytes, f + 8, 2));
    h.length = static_cast<uint16_t>(little(bytes, f + 10, 2));
    h.flag = bytes[f + 12];
    for (size_t i = 0; i < 4; ++i)
        h.spare[i] = bytes[f + 13 + i];
    h.headerCrc = big16(bytes, crcAt);
    block.headerOk = tapeCrc(bytes.subspan(1, crcAt - 1)) == h.headerCrc;

    const size_t dataAt = crcAt + 2;
    const size_t end = h.length == 0 ? dataAt : dataAt + h.length + 2;
    if (h.length == 0) {
        block.dataOk = true;
    } else if (bytes.size() >= end) {
        block.dataCrc = big16(bytes, dataAt + h.length);
        block.dataOk = tapeCrc(bytes.subspan(dataAt, h.length)) == block.dataCrc;
    }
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
    // The block's size is known before the first byte: sync, name and its zero, the fields,
    // the header CRC, then the data and its CRC when there is data.
    const size_t nameLength = std::min(header.name.size(), maxName);
    const size_t headerEnd = 1 + nameLength + 1 + fieldBytes;
    std::vector<uint8_t> out(headerEnd + 2 + (data.empty() ? 0 : data.size() + 2));
    auto at = out.begin();
    auto put = [&at](uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            *at++ = static_cast<uint8_t>(value >> (8 * i));
    };
    auto putCrc = [&at](uint16_t crc) {
        *at++ = static_cast<uint8_t>(crc >> 8);
        *at++ = static_cast<uint8_t>(crc);
    };
    *at++ = syncByte;
    at = std::copy_n(header.name.begin(), nameLength, at);
    *at++ = 0;
    put(header.load, 4);
    put(header.exec, 4);
    put(header.number, 2);
    put(static_cast<uint32_t>(data.size()), 2);
    *at++ = header.flag;
    at = std::copy_n(header.spare, 4, at);
    putCrc(tapeCrc(std::span<const uint8_t>(out).subspan(1, headerEnd - 1)));
    if (!data.empty()) {
        at = std::copy(data.begin(), data.end(), at);
        putCrc(tapeCrc(data));
    }
    return out;
}

} // namespace velmorin::tape
