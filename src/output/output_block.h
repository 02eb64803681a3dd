// Host files, catalog lines and the disc-image step for every decoded block.
#pragma once

#include "blocks/tape_block.h"

#include <cstdint>
#include <string>

namespace velmorin {

// What the output steps read and keep from the run.
struct OutputSettings {
    bool saveFiles = false;
    bool writeCatalog = false;
    std::string imageName;      // empty: no disc image; changed when a new image is begun
    int32_t previousBlock = -1; // number of the block saved last
};

// The host file name for a tape name: same length, unsafe characters replaced by '~'.
std::string makeHostName(const signed char* tapeName);

// Saves, catalogues and adds to the disc image as the settings ask. Never throws.
void outputBlock(const TapeBlock& block, OutputSettings& settings);

} // namespace velmorin
