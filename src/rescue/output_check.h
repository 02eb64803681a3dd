// Whether every output that the command line asks for can be written, asked before a live
// capture begins: a wrong folder is found before the tape is played, not after it.
#pragma once

#include "report/sink.h"
#include "rescue/options.h"

#include <iosfwd>
#include <string>

namespace velmorin::rescue {

// Whether a file can be written at path: it is no folder, its folder exists and takes a new
// file, and a file already there may be written (and read, with readToo).
report::Result canWriteFile(const std::string& path, bool readToo = false);

// Whether files can be saved into dir: it is a folder that takes a new file, or the nearest
// folder above it that exists does (the missing ones are made).
report::Result canWriteFolder(const std::string& dir);

// Asks every output of options; each one that cannot be written is told on err as
// "velmorin-rescue: PATH: REASON". False when any cannot.
bool checkOutputs(const Options& options, std::ostream& err);

} // namespace velmorin::rescue
