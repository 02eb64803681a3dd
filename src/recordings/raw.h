// Raw samples: a recording no reader recognises, read as unsigned 8-bit mono at a rate the user
// names, in order from the start.
#pragma once

#include "recordings/input.h"
#include "recordings/recordings.h"

#include <memory>

namespace velmorin::recordings {

// The bytes as samples, 128 the middle, scaled to [-1, 1).
std::unique_ptr<SignalSource> rawSignal(std::shared_ptr<Input> input, int rate);

} // namespace velmorin::recordings
