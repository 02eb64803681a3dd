// WAV files: RIFF/WAVE, PCM, 8 or 16 bits, mono or stereo, reduced to one byte a frame.
#pragma once

#include "sources/read_ahead.h"
#include "sources/sample_source.h"

#include <cstdio>

namespace velmorin {

// Takes one byte of every frame: the first channel's sample, and of 16-bit samples the high
// byte with its top bit inverted, so that both widths arrive unsigned with silence at 128.
// Reads from the start of the "data" chunk's body to the end of the file, whatever the
// chunk says its size is. The end rule is the raw source's: atEnd turns true during the
// call that hands out the last sample. Each fill but its last sample is a span of the fast path.
// The header is read in open(); the frames are read, and reduced to their bytes, ahead of the
// decoder on a thread of the source's own.
class WavFileSource : public SampleSource {
public:
    static constexpr int32_t framesPerFill = 65536;

    WavFileSource() = default;
    ~WavFileSource() override { close(); }
    WavFileSource(const WavFileSource&) = delete;
    WavFileSource& operator=(const WavFileSource&) = delete;

    bool open(const char* name) override;
    bool close() override;
    int32_t nextSample() override;
    bool atEnd() override { return endSeen && !direct.next; }

private:
    // Which byte of a frame becomes its sample.
    struct FramePick {
        int32_t stride = 1;
        int32_t offset = 0;
        uint8_t flip = 0; // 0x80 for 16-bit samples
    };

    bool refuse(const char* why);
    void fillBuffer();
    static size_t pickFill(const void* pick, const uint8_t* frames, size_t length, uint8_t* samples);

    ReadAhead reader;
    const uint8_t* fillEnd = nullptr; // one past the last sample taken from the frames; direct.next reads
    std::FILE* stream = nullptr;
    FramePick pick;
    bool endSeen = true;
};

} // namespace velmorin
