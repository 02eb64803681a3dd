// Host files, catalog lines and the disc-image step for every block read whole.
#pragma once

#include "report/sink.h"
#include "tape/files.h"
#include "tape/tape.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace velmorin {

// What a run could not write of the output asked for. A host file or the catalogue that
// cannot be written is named as a problem once a run, however many blocks it loses.
struct OutputFailures {
    bool any = false;            // something asked for was not written: the run ends with status 2
    std::set<std::string> named; // the files already named
};

// What the output steps read and keep from the run.
struct OutputSettings {
    bool saveFiles = false;
    bool writeCatalog = false;
    std::string imageName;      // empty: no disc image; changed when a new image is begun
    int32_t previousBlock = -1; // number of the block saved last
    OutputFailures failures;
    std::string sampleFile; // the sample file being read, which nothing is written over; empty from the sound card
    // The images this run stepped away from (full, or without room); like imageName, no host
    // file is written over them.
    std::vector<std::string> earlierImages;
};

// Whether two names reach one file: the same file where both exist (links included), otherwise
// the same path once made absolute, its links resolved as far as it exists. Never for an
// empty name.
bool sameFile(const std::string& a, const std::string& b);

// The host file name for a tape name (its bytes as on tape): same length, unsafe characters
// replaced by '~'.
std::string makeHostName(const std::string& tapeName);

// One line of __CATALOG__ (Xbeeb style) for a file, line feed included: the tape name in
// quotes over 15 columns, " L " when locked, load, exec and length in hexadecimal over 9, 9
// and 5 columns, a 0 over 5, the host name in quotes.
std::string catalogLine(const std::string& tapeName, bool locked, uint32_t load, uint32_t exec, uint64_t length,
                        const std::string& hostName);

// The same line for a file of the tape, of length bytes.
std::string catalogLine(const tape::TapeFile& file, uint64_t length, const std::string& hostName);

// Saves, catalogues and adds to the disc image as the settings ask, for a block read whole
// (in any state but cut short: velmorin saves a block whose CRC failed as it was read). What
// it did and what failed go to messages, as notes and problems. Never throws.
void outputBlock(const tape::Block& block, OutputSettings& settings, report::Sink& messages);

} // namespace velmorin
