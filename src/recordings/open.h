// What every kind of recording's opening shares: how a recording is refused, and the rates a
// signal may have. (openRecording itself, which tells the kinds apart, is in recordings.h.)
#pragma once

#include "recordings/recordings.h"

#include <string>

namespace velmorin::recordings {

// Refuses the recording: the error is the path and why; nothing of it is kept.
void refuse(Opened& opened, const std::string& path, const std::string& why);

// Why a signal at this rate is not read (below lowestRate or above highestRate); empty when it is.
std::string rateProblem(double rate);

} // namespace velmorin::recordings
