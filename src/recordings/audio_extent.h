// Where the audio of a WAV or AIFF file lies by its header, to tell a file cut short, and a
// header whose chunks before the audio run past the end of the file.
#pragma once

#include "recordings/input.h"

#include <cstdint>

namespace velmorin::recordings {

// The offset past the last byte the header promises, the bytes of one frame (0: not known), or
// an end of 0 where the header does not say (another container, a stream's length left open).
struct AudioExtent {
    uint64_t start = 0;  // where the audio chunk's body begins; 0: no audio chunk found
    uint64_t end = 0;
    uint64_t bytes = 0;
    uint32_t frameBytes = 0;
    // A chunk before the audio runs past the end of the input: libsndfile can spend minutes
    // walking such a chunk's contents to a length it never reaches.
    bool overrun = false;
};

// RIFF, RIFX and RF64 WAVE files and AIFF/AIFC; all zeros for anything else.
AudioExtent audioExtent(Input& input);

} // namespace velmorin::recordings
