// WAV files: RIFF/WAVE, PCM, 8 or 16 bits, mono or stereo, reduced to one byte a frame.
#pragma once

#include "sources/sample_source.h"

// Placeholder until the WAV reader lands: refuses every file.
class WavFileSource : public SampleSource {
public:
    bool open(const char*) override { reason = "wav files are not read yet"; return false; }
    bool close() override { return true; }
    int32_t nextSample() override { return -1; }
    bool atEnd() override { return true; }
};
