// The small pieces the report's page and its strips both draw with: state colours and badges,
// names, take numbers, anchors, and what each take's strip draws from.
#pragma once

#include "htmlreport/html_report.h"

#include <array>
#include <span>
#include <string>
#include <vector>

namespace velmorin::htmlreport::parts {

using tape::Block;
using tape::BlockState;

inline constexpr std::array<BlockState, 6> allStates = {BlockState::ok, BlockState::repaired, BlockState::merged,
                                                  BlockState::dataCrcError, BlockState::headerCrcError,
                                                  BlockState::cutShort};

int stateIndex(BlockState state);

std::string stateClass(BlockState state);

std::string badge(BlockState state);

std::string tapeName(const std::string& raw);

std::string plainName(const std::string& raw);

// Takes are numbered from 1 for people.
std::string takeNumber(int take);

std::string takeList(const std::vector<int>& takes);

// Where the block came from: "take 2", or "takes 1+3" for a merged one.
std::string origin(const Block& b, bool severalTakes);

bool damaged(const Block& b);

bool needsPlace(const Block& b);

std::string placeId(size_t index);

std::string fileId(size_t index);

std::string when(const Block& b, bool severalTakes);

// One strip: the blocks of one take along its tape time, with the files they make.
struct TakeView {
    int take = 0;
    const Take* info = nullptr;  // null for a take the caller did not describe
    double seconds = 0;          // the strip's length
    std::span<const Block> blocks;  // what the strip draws from
    std::vector<size_t> indices;    // of them, those on this take
    std::vector<tape::TapeFile> files;  // the files of a take's own blocks
    bool own = false;            // drawn from the take's own reading (else the merged blocks)
};

// Whether the takes came with what each read alone. With one take that is the tape itself,
// drawn from the blocks the places below are of.
bool ownReadings(const Report& r);

std::vector<TakeView> takeViews(const Report& r);

// Writes the section of the tape's strips: one per take, and the merged tape's.
void drawStrips(std::string& out, const Report& r, const std::vector<TakeView>& views, bool several);

} // namespace velmorin::htmlreport::parts
