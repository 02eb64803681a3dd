// The program's front door: command line, the decoding run, the exit status.
#pragma once

namespace velmorin {

// Writes the banner and the help text to standard output and ends the process with
// status 1.
[[noreturn]] void printUsage();

// The whole program: 0 after a decoding run, 2 after one in which an output asked for (a
// host file, __CATALOG__, the disc image) was not written, 1 after the help text.
int velmorinMain(int argc, const char* const* argv);

struct RunOptions;
class SampleSource;

// One decoding run as velmorinMain makes it once the command line is parsed, but one that
// leaves the process running, so that a test or fuzz target can decode one recording after
// another: each gets a decoder of its own. Makes and opens only the source options.source
// names. 0 after the run, 2 when an output asked for was not written; 1 when the source does
// not open, after "Sample file not found." and the source's reason, and without the help text.
int decodeRecording(RunOptions& options);

// The same run on a source the caller made and opened (options.source and sampleName are not
// used): the listing, the output steps and, with options.debug, the debug console. Closes the
// source at the end; 0, or 2 when an output asked for was not written.
int decodeRecording(RunOptions& options, SampleSource& source);

} // namespace velmorin
