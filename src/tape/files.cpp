#include "tape/files.h"

#include <algorithm>

namespace velmorin::tape {

namespace {

// A file continues under its name: the machine checks only the name and the block number
// of each later block, so loaders that move their blocks change the addresses after block 0.
bool continuesFile(const TapeFile& file, const BlockHeader& h)
{
    return h.name == file.name;
}

TapeFile beginFile(const Block& block)  // the addresses of the first block found
{
    TapeFile file;
    file.name = block.header.name;
    file.load = block.header.load;
    file.exec = block.header.exec;
    file.locked = block.header.locked();
    return file;
}

// Puts block index at its number; a held copy gives way only to a good one over a damaged one.
void place(TapeFile& file, std::span<const Block> blocks, int index)
{
    const uint16_t number = blocks[static_cast<size_t>(index)].header.number;
    if (number >= file.blocks.size())
        file.blocks.resize(size_t{number} + 1, -1);
    int& held = file.blocks[number];
    if (held < 0 || (!isGood(blocks[static_cast<size_t>(held)].state) && isGood(blocks[static_cast<size_t>(index)].state)))
        held = index;
}

// The bytes a block takes in its file. A header that failed its CRC may carry any length:
// it is held to a full block so that one bad field cannot shift or swell the file.
uint32_t slotBytes(const TapeFile& file, std::span<const Block> blocks, size_t number)
{
    const int index = file.blocks[number];
    if (index < 0)
        return fullBlockBytes;
    if (file.nonStandard)
        return blocks[static_cast<size_t>(index)].header.length;
    const Block& b = blocks[static_cast<size_t>(index)];
    return b.headerOk ? b.header.length : std::min<uint32_t>(b.header.length, fullBlockBytes);
}

// A non-standard file: its blocks one after another in tape order.
void append(TapeFile& file, int index)
{
    file.blocks.push_back(index);
}

// The blocks of a file held by number, in tape order (they were placed as they came).
std::vector<int> inTapeOrder(const TapeFile& file)
{
    std::vector<int> order;
    for (int index : file.blocks)
        if (index >= 0)
            order.push_back(index);
    std::sort(order.begin(), order.end());
    return order;
}

void addUntrusted(TapeFile& file, uint32_t begin, uint32_t end)
{
    if (begin == end)
        return;
    if (!file.untrusted.empty() && file.untrusted.back().end == begin)
        file.untrusted.back().end = end;
    else
        file.untrusted.push_back({begin, end});
}

void finishNonStandard(TapeFile& file, std::span<const Block> blocks)
{
    uint32_t offset = 0;
    file.offsets.clear();
    for (size_t n = 0; n < file.blocks.size(); ++n) {
        const Block& b = blocks[static_cast<size_t>(file.blocks[n])];
        file.offsets.push_back(offset);
        const uint32_t slot = slotBytes(file, blocks, n);
        if (!isGood(b.state)) {
            file.faults.push_back({b.header.number, false, b.state, b.take, b.start, file.blocks[n]});
            addUntrusted(file, offset, offset + slot);
        }
        offset += slot;
    }
    file.length = offset;
    const Block& first = blocks[static_cast<size_t>(file.blocks.front())];
    const Block& last = blocks[static_cast<size_t>(file.blocks.back())];
    file.take = first.take;
    file.start = first.start;
    file.end = last.end;
    file.lastFound = last.header.lastBlock();
    file.consistent = true;
    file.complete = file.lastFound && file.faults.empty();
}

void finish(TapeFile& file, std::span<const Block> blocks)
{
    if (file.nonStandard) {
        finishNonStandard(file, blocks);
        return;
    }
    const size_t count = file.blocks.size();
    file.offsets.assign(count, 0);
    uint32_t offset = 0;
    for (size_t n = 0; n < count; ++n) {
        file.offsets[n] = offset;
        offset += slotBytes(file, blocks, n);
    }
    file.length = offset;

    int firstIndex = -1;
    int lastIndex = -1;
    size_t lastNumber = count;
    for (size_t n = 0; n < count; ++n) {
        const int index = file.blocks[n];
        if (index < 0)
            continue;
        firstIndex = firstIndex < 0 ? index : std::min(firstIndex, index);
        lastIndex = std::max(lastIndex, index);
        if (blocks[static_cast<size_t>(index)].header.lastBlock() && lastNumber == count)
            lastNumber = n;
    }
    file.lastFound = lastNumber != count;
    file.consistent = !file.lastFound || lastNumber + 1 == count;
    if (firstIndex >= 0) {
        const Block& first = blocks[static_cast<size_t>(firstIndex)];
        file.take = first.take;
        file.start = first.start;
        file.end = blocks[static_cast<size_t>(lastIndex)].end;
    }

    // A missing block is placed after the block found before it, or at the next one found.
    int before = -1;
    for (size_t n = 0; n < count; ++n) {
        const int index = file.blocks[n];
        const uint32_t slotEnd = file.offsets[n] + slotBytes(file, blocks, n);
        if (index >= 0) {
            before = index;
            const Block& b = blocks[static_cast<size_t>(index)];
            if (!isGood(b.state)) {
                file.faults.push_back({static_cast<uint16_t>(n), false, b.state, b.take, b.start, index});
                addUntrusted(file, file.offsets[n], slotEnd);
            }
            continue;
        }
        FileFault fault{static_cast<uint16_t>(n), true, BlockState::cutShort, 0, 0, -1};
        if (before >= 0) {
            fault.take = blocks[static_cast<size_t>(before)].take;
            fault.start = blocks[static_cast<size_t>(before)].end;
        } else {
            const auto next = std::find_if(file.blocks.begin() + static_cast<std::ptrdiff_t>(n), file.blocks.end(),
                                           [](int i) { return i >= 0; });
            if (next != file.blocks.end()) {
                fault.take = blocks[static_cast<size_t>(*next)].take;
                fault.start = blocks[static_cast<size_t>(*next)].start;
            }
        }
        file.faults.push_back(fault);
        addUntrusted(file, file.offsets[n], slotEnd);
    }
    file.complete = file.lastFound && file.consistent && file.faults.empty();
}

} // namespace

std::vector<TapeFile> assembleFiles(std::span<const Block> blocks)
{
    std::vector<TapeFile> files;
    size_t current = SIZE_MAX;
    int previous = -1; // the block of the file in hand read last
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Block& b = blocks[i];
        const int index = static_cast<int>(i);
        if (current != SIZE_MAX && previous >= 0) {
            TapeFile& file = files[current];
            const Block& p = blocks[static_cast<size_t>(previous)];
            // Numbered on under the file's name: blocks between may have been lost.
            const bool numberedOn = continuesFile(file, b.header) && b.header.number > p.header.number;
            const bool readOn = b.headerOk && p.headerOk && b.header.number != 0 && !p.header.lastBlock() &&
                                b.take == p.take && b.start - p.end < loaderGap && b.start >= p.start;
            if (readOn && (file.nonStandard || !numberedOn)) {
                if (!file.nonStandard) {
                    file.blocks = inTapeOrder(file);
                    file.nonStandard = true;
                }
                append(file, index);
                previous = index;
                continue;
            }
        }
        // A damaged header's number is believed only within the 64 KiB of the machine.
        const bool fits = b.headerOk || b.header.number < 256;
        if (current != SIZE_MAX && !files[current].nonStandard && b.header.number != 0 && fits &&
            continuesFile(files[current], b.header)) {
            place(files[current], blocks, index);
            previous = index;
            continue;
        }
        // A header that failed its CRC names no file to be trusted: such a block belongs to
        // the file in hand or to none.
        if (!b.headerOk)
            continue;
        files.push_back(beginFile(b));
        place(files.back(), blocks, index);
        current = files.size() - 1;
        previous = index;
    }
    for (TapeFile& file : files)
        finish(file, blocks);
    return files;
}

std::vector<size_t> strayBlocks(std::span<const Block> blocks, std::span<const TapeFile> files)
{
    std::vector<bool> used(blocks.size(), false);
    for (const TapeFile& file : files)
        for (int index : file.blocks)
            if (index >= 0 && static_cast<size_t>(index) < blocks.size())
                used[static_cast<size_t>(index)] = true;
    // A damaged header that matches a good block of a file is a copy that gave way to it.
    auto replaced = [&](const Block& b) {
        for (const TapeFile& file : files) {
            if (file.nonStandard || !continuesFile(file, b.header) || b.header.number >= file.blocks.size())
                continue;
            const int index = file.blocks[b.header.number];
            if (index >= 0 && isGood(blocks[static_cast<size_t>(index)].state))
                return true;
        }
        return false;
    };
    std::vector<size_t> stray;
    for (size_t i = 0; i < blocks.size(); ++i)
        if (!used[i] && !blocks[i].headerOk && !replaced(blocks[i]))
            stray.push_back(i);
    return stray;
}

std::vector<uint8_t> fileContents(const TapeFile& file, std::span<const Block> blocks)
{
    std::vector<uint8_t> bytes(file.length, 0);
    for (size_t n = 0; n < file.blocks.size(); ++n) {
        const int index = file.blocks[n];
        if (index < 0)
            continue;
        const std::span<const uint8_t> data = blocks[static_cast<size_t>(index)].data();
        const uint32_t slot = slotBytes(file, blocks, n);
        std::copy_n(data.begin(), std::min<size_t>(data.size(), slot), bytes.begin() + file.offsets[n]);
    }
    return bytes;
}

bool damagedOrLost(std::span<const Block> blocks, std::span<const TapeFile> files, std::span<const size_t> stray,
                   const std::vector<bool>& inStream)
{
    if (std::any_of(files.begin(), files.end(), [](const TapeFile& f) { return !f.complete; }))
        return true;
    return std::any_of(stray.begin(), stray.end(), [&blocks, &inStream](size_t i) {
        const Block& b = blocks[i];
        return b.state != BlockState::cutShort && b.header.number < 256 && b.header.length <= fullBlockBytes &&
               !(i < inStream.size() && inStream[i]);
    });
}

} // namespace velmorin::tape
