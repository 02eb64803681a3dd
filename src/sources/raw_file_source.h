// Headerless raw sample files: every byte is one unsigned 8-bit sample. Each buffer but its
// last sample is a span of the fast path. The file is read ahead of the decoder on a thread
// of the source's own.
#pragma once

#include "sources/read_ahead.h"
#include "sources/sample_source.h"

namespace velmorin {

class RawFileSource : public SampleSource {
public:
    static constexpr int32_t bufferSize = 65536;

    RawFileSource() = default;
    ~RawFileSource() override { close(); }
    RawFileSource(const RawFileSource&) = delete;
    RawFileSource& operator=(const RawFileSource&) = delete;

    bool open(const char* name) override;
    bool close() override;
    int32_t nextSample() override;
    bool atEnd() override { return endSeen && !direct.next; }

private:
    void fillBuffer();

    ReadAhead reader;
    int fd = -1;
    const uint8_t* fillEnd = nullptr; // one past the buffer's last sample; direct.next reads
    bool endSeen = true;
};

} // namespace velmorin
