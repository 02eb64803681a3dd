// The command line: options, their overrides and the help text.
#pragma once

#include "output/output_block.h"

#include <string>

namespace velmorin {

enum class SourceKind { soundCard, rawFile, wavFile };

// The run state that the command line sets.
struct RunOptions {
    SourceKind source = SourceKind::soundCard;
    std::string sampleName;  // names of any length are kept whole, never cut
    OutputSettings output;   // saveFiles, writeCatalog, imageName
    bool debug = false;
};

enum class ParseStatus {
    run,           // decode with the options
    usage,         // no argument, -? or -h
    unknownSwitch, // argument holds the offending text
    missingName,   // an option that takes a file name came last; argument holds it
};

struct ParseResult {
    ParseStatus status = ParseStatus::run;
    std::string argument;
};

// Scans the arguments in order. An argument not starting with '-' is skipped; the second
// character alone selects the option; the third counts only for -c and -s ('-' switches
// them off). The scan stops at -?, -h, an unknown switch or a missing file name.
ParseResult parseCommandLine(int argc, const char* const* argv, RunOptions& options);

// The banner line and the 16 lines of help, as printUsage writes them.
const char* bannerText();
const char* helpText();

} // namespace velmorin
