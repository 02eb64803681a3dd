// Audio of every kind libsndfile reads, opened as a recording: its format named, the channel or
// channels that carry the tape chosen (each other one a take of its own), the signal ended at
// the longest a recording is read.
#pragma once

#include "recordings/input.h"
#include "recordings/recordings.h"

#include <memory>
#include <string>

namespace velmorin::recordings {

// False, with opened untouched and reason libsndfile's, when libsndfile does not open the
// recording; true when it was opened as audio or refused (opened.error says why).
bool openAudio(Opened& opened, const std::string& path, const std::shared_ptr<Input>& input, const OpenOptions& options,
               std::string& reason);

} // namespace velmorin::recordings
