// The rescue command as a whole: command line, takes, decoding, outputs, listing, exit status.
#pragma once

#include <iosfwd>

namespace velmorin::rescue {

enum ExitStatus {
    allWell = 0,      // every file complete, every output written
    usageError = 1,   // a usage error, or no RECORDING could be read
    notWhole = 2,     // a file damaged or incomplete, no block found, an output not written
};

// Runs the command in this process: the listing or JSON on out, messages on err.
int rescueMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace velmorin::rescue
