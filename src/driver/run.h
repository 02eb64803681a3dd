// The program's front door: command line, the decoding run, the exit status.
#pragma once

namespace velmorin {

// Writes the banner and the help text to standard output and ends the process with
// status 1.
[[noreturn]] void printUsage();

// The whole program: 0 after a decoding run, 1 after the help text.
int velmorinMain(int argc, const char* const* argv);

struct RunOptions;

// One decoding run as velmorinMain makes it once the command line is parsed, but one that
// leaves the process running, so that a test or fuzz target can decode one recording after
// another: the signal state and the bit timing start afresh every time. 0 after the run; 1
// when the source does not open, after "Sample file not found." and the source's reason, and
// without the help text.
int decodeRecording(RunOptions& options);

} // namespace velmorin
