#include "tape/repair.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace velmorin::tape {

namespace {

// Parses the flipped bytes and keeps them only when both CRCs hold over exactly what was read.
bool tryBytes(Block& block, std::vector<uint8_t>& bytes, const std::vector<int>& flipped)
{
    Block candidate = parseBlock(bytes);
    if (candidate.state != BlockState::ok || candidate.bytes.size() != bytes.size())
        return false;
    block.header = candidate.header;
    block.bytes = std::move(candidate.bytes);
    block.headerOk = true;
    block.dataOk = true;
    block.dataCrc = candidate.dataCrc;
    block.state = BlockState::repaired;
    block.correctedBits = flipped;
    return true;
}

void flip(std::vector<uint8_t>& bytes, int bit)
{
    bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
}

} // namespace

bool repairBlock(Block& block, float weakBelow, int maxCandidates)
{
    if (isGood(block.state) || block.state == BlockState::cutShort)
        return false;
    const size_t bits = std::min(block.soft.size(), block.bytes.size() * 8);
    if (bits == 0)
        return false;

    // The sync byte (bits 0 to 7) is not a candidate: the block would not have been found.
    std::vector<int> candidates;
    for (size_t i = 8; i < bits; ++i)
        if (std::fabs(block.soft[i]) < weakBelow)
            candidates.push_back(static_cast<int>(i));
    std::sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        return std::fabs(block.soft[static_cast<size_t>(a)]) < std::fabs(block.soft[static_cast<size_t>(b)]);
    });
    if (candidates.size() > static_cast<size_t>(std::max(maxCandidates, 0)))
        candidates.resize(static_cast<size_t>(std::max(maxCandidates, 0)));

    std::vector<uint8_t> bytes = block.bytes;
    for (size_t i = 0; i < candidates.size(); ++i) {
        flip(bytes, candidates[i]);
        if (tryBytes(block, bytes, {candidates[i]}))
            return true;
        flip(bytes, candidates[i]);
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        flip(bytes, candidates[i]);
        for (size_t j = i + 1; j < candidates.size(); ++j) {
            flip(bytes, candidates[j]);
            if (tryBytes(block, bytes, {candidates[i], candidates[j]}))
                return true;
            flip(bytes, candidates[j]);
        }
        flip(bytes, candidates[i]);
    }
    return false;
}

} // namespace velmorin::tape
