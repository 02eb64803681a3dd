// Samples from a buffer in memory: for tests, fuzz targets and front ends that hold the
// recording already.
#pragma once

#include "sources/sample_source.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmorin {

// Hands out the buffer's bytes with the file sources' end rule: atEnd() turns true during
// the call that hands out the last sample, so that sample is never decoded. The buffer is
// one span of the fast path, all but its last sample. The buffer stays the caller's and
// must outlive the source's use of it.
class MemorySource final : public SampleSource {
public:
    MemorySource() = default;
    explicit MemorySource(std::span<const uint8_t> samples) : samples(samples) { rewind(); }

    // Takes another buffer, from its first sample.
    void load(std::span<const uint8_t> buffer)
    {
        samples = buffer;
        rewind();
    }

    bool open(const char*) override // the name is not used; reading starts at the first sample
    {
        rewind();
        return true;
    }
    bool close() override { return true; }
    int32_t nextSample() override
    {
        if (direct.next == stop)
            return -1;
        const int32_t sample = *direct.next++;
        if (direct.next == stop)
            direct.end = stop; // the last sample was taken: the span stays empty
        return sample;
    }
    bool atEnd() override { return direct.next == stop; }

private:
    void rewind()
    {
        direct.next = samples.data();
        stop = samples.data() + samples.size();
        direct.end = samples.empty() ? stop : stop - 1;
    }

    std::span<const uint8_t> samples;
    const uint8_t* stop = nullptr; // one past the last sample
};

} // namespace velmorin
