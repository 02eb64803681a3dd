// Live capture from the sound card, stopped by Escape, Q or q.
#pragma once

#include "sources/sample_source.h"

// Placeholder until capture lands: no device.
class SoundCardSource : public SampleSource {
public:
    bool open(const char*) override { reason = "No wave input devices installed"; return false; }
    bool close() override { return true; }
    int32_t nextSample() override { return 0; }
    bool atEnd() override { return true; }
};
