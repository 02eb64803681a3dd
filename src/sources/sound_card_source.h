// Live capture from the sound card, stopped by Escape, Q or q.
#pragma once

#include "platform/capture.h"
#include "platform/key_poll.h"
#include "report/sink.h"
#include "sources/sample_source.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace velmorin {

// Two 4,096-byte buffers that the device fills in turn, 1, 2, 1, 2, ...; the source reads
// one while the device fills the other. nextSample never gives -1: after the end it still
// hands out samples, and the sample reader learns of the end from atEnd.
class SoundCardSource : public SampleSource {
public:
    static constexpr int32_t bufferLength = 4096;
    static constexpr std::chrono::milliseconds defaultStallLimit{3000};

    // The platform's capture layer and key poll. What goes wrong during capture (an overrun,
    // a device that stops) is told to messages as a problem.
    explicit SoundCardSource(report::Sink& messages);
    SoundCardSource(Capture& capture, KeyPoll& keys, report::Sink& messages,
                    std::chrono::milliseconds stallLimit = defaultStallLimit);
    ~SoundCardSource();
    SoundCardSource(const SoundCardSource&) = delete;
    SoundCardSource& operator=(const SoundCardSource&) = delete;

    bool open(const char* name) override; // the name is not used
    bool close() override;
    int32_t nextSample() override
    {
        const int32_t sample = blockData[readIndex];
        if (++readIndex == blockLength)
            takeNextBuffer();
        return sample;
    }
    bool atEnd() override;

private:
    void takeNextBuffer();
    bool waitUntilFull(const CaptureBuffer& buffer);
    void giveUpDevice();
    void reportLostSamples();

    Capture& capture;
    KeyPoll& keys;
    report::Sink& messages;
    std::chrono::milliseconds stallLimit;

    int32_t blockLength = bufferLength;
    int32_t readIndex = 0;
    const uint8_t* blockData; // the buffer being read; silence while nothing is captured

    std::unique_ptr<uint8_t[]> storage[2];
    CaptureBuffer buffers[2];
    int pending = 0;  // the buffer that will be read next
    int reading = -1; // the buffer being read, -1 before the first
    bool capturing = false;
    bool stopRequested = false;
    bool deviceLost = false; // no more buffers will come: the source hands out silence
};

} // namespace velmorin
