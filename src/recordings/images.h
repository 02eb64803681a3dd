// Tape images opened as recordings: a UEF (plain or gzip) read whole, which gives its blocks and
// timeline directly; a CSW read in order as a signal of its pulses.
#pragma once

#include "recordings/input.h"
#include "recordings/recordings.h"

#include <memory>
#include <string>

namespace velmorin::recordings {

// The UEF's format, blocks, timeline, places, failure and notes into opened; refused when it is
// larger than a tape image this program reads, or cannot be read.
void openUef(Opened& opened, const std::string& path, Input& input);

// The CSW's format and signal (ended at options.longest) into opened; refused when its header
// or its rate is.
void openCsw(Opened& opened, const std::string& path, const std::shared_ptr<Input>& input, const OpenOptions& options);

} // namespace velmorin::recordings
