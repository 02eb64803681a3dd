// WAV files: RIFF/WAVE, PCM, 8 or 16 bits, mono or stereo, reduced to one byte a frame.
#pragma once

#include "sources/sample_source.h"

#include <cstdio>
#include <memory>

namespace velmorin {

// Takes one byte of every frame: the first channel's sample, and of 16-bit samples the high
// byte with its top bit inverted, so that both widths arrive unsigned with silence at 128.
// Reads from the start of the "data" chunk's body to the end of the file, whatever the
// chunk says its size is. The end rule is the raw source's: atEnd turns true during the
// call that hands out the last sample. Each fill but its last sample is a span of the fast path.
class WavFileSource : public SampleSource {
public:
    static constexpr int32_t framesPerFill = 65536;

    bool open(const char* name) override;
    bool close() override;
    int32_t nextSample() override;
    bool atEnd() override { return endSeen && !direct.next; }

    ~WavFileSource() { close(); }

private:
    bool refuse(const char* why);
    void fillBuffer();

    std::unique_ptr<uint8_t[]> samples;
    std::unique_ptr<uint8_t[]> frameBytes;
    const uint8_t* fillEnd = nullptr; // one past the last sample taken from the frames; direct.next reads
    std::FILE* stream = nullptr;
    uint8_t signFlip = 0; // 0x80 for 16-bit samples
    bool endSeen = true;
    int32_t frameStride = 1;
    int32_t sampleOffset = 0;
};

} // namespace velmorin
