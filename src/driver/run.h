// The program's front door: command line, the decoding run, the exit status.
#pragma once

// Writes the banner and the help text to standard output and ends the process with
// status 1.
[[noreturn]] void printUsage();

// The whole program: 0 after a decoding run, 1 after the help text.
int velmorinMain(int argc, const char* const* argv);
