// Samples from a buffer in memory: for tests, fuzz targets and front ends that hold the
// recording already.
#pragma once

#include "sources/sample_source.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmorin {

// Hands out the buffer's bytes with the file sources' end rule: atEnd() turns true during
// the call that hands out the last sample, so that sample is never decoded. The buffer
// stays the caller's and must outlive the source's use of it.
class MemorySource final : public SampleSource {
public:
    MemorySource() = default;
    explicit MemorySource(std::span<const uint8_t> samples) : samples(samples) {}

    // Takes another buffer, from its first sample.
    void load(std::span<const uint8_t> buffer)
    {
        samples = buffer;
        next = 0;
    }

    bool open(const char*) override // the name is not used; reading starts at the first sample
    {
        next = 0;
        return true;
    }
    bool close() override { return true; }
    int32_t nextSample() override { return next < samples.size() ? samples[next++] : -1; }
    bool atEnd() override { return next >= samples.size(); }

private:
    std::span<const uint8_t> samples;
    size_t next = 0;
};

} // namespace velmorin
