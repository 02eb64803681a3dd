// Headerless raw sample files: every byte is one unsigned 8-bit sample. Each buffer but its
// last sample is a span of the fast path.
#pragma once

#include "sources/sample_source.h"

#include <cstdio>
#include <memory>

namespace velmorin {

class RawFileSource : public SampleSource {
public:
    static constexpr int32_t bufferSize = 65536;

    bool open(const char* name) override;
    bool close() override;
    int32_t nextSample() override;
    bool atEnd() override { return endSeen && !direct.next; }

    ~RawFileSource() { close(); }

private:
    void fillBuffer();

    std::FILE* stream = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    const uint8_t* fillEnd = nullptr; // one past the buffer's last sample; direct.next reads
    bool endSeen = true;
};

} // namespace velmorin
