// Headerless raw sample files: every byte is one unsigned 8-bit sample.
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
    bool atEnd() override { return endSeen && readIndex == -1; }

    ~RawFileSource() { close(); }

private:
    void fillBuffer();

    std::FILE* stream = nullptr;
    std::unique_ptr<uint8_t[]> buffer;
    int32_t readIndex = -1;
    int32_t fillLength = 0;
    bool endSeen = true;
};

} // namespace velmorin
