// The capture layer under the sound-card source: what a wave-input device offers. The
// device fills only buffers that are queued, in queue order, and marks each one done
// when it is full; until then the buffer is the device's, afterwards the caller's.
#pragma once

#include "report/sink.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace velmorin {

// The standard formats a device may offer, as bits of a set.
constexpr uint32_t formatMono8At22050 = 1u << 0; // 22,050 samples/s, mono, unsigned 8 bits
constexpr uint32_t formatMono8At44100 = 1u << 1; // 44,100 samples/s, mono, unsigned 8 bits

// What a device opened by name granted: its rate and the bytes of one sample.
struct CaptureFormat {
    int32_t rate = 0;
    int32_t sampleBytes = 1; // 1: unsigned 8 bits; 2: signed 16 bits in the machine's byte order
};

// One capture buffer: its bytes belong to the caller, the flags to the capture layer.
struct CaptureBuffer {
    uint8_t* data = nullptr;  // length samples of the format opened
    int32_t length = 0;
    std::atomic<bool> done{false}; // set by the device, with release order, once the buffer is full
    bool prepared = false;
    bool queued = false;
};

// Results are not examined by the sound-card source except where a comment says so; a
// layer reports trouble during capture through lostSamples() and failed().
class Capture {
public:
    virtual int32_t deviceCount() = 0;                 // examined: the number of input devices
    virtual uint32_t deviceFormats(int32_t device) = 0; // examined: the set of format bits
    // Opens the default input for unsigned 8-bit mono at exactly the given rate; examined:
    // false when the device refuses, and then nothing is left open.
    virtual bool open(int32_t rate) = 0;
    // Opens the named input (empty: the default) for mono at wantedRate or the nearest rate
    // it offers, signed 16 bits where it grants them, else unsigned 8 bits; granted says
    // what it gave. Failed with the reason when it cannot, and then nothing is left open.
    virtual report::Result openNamed(const std::string& device, int32_t wantedRate, CaptureFormat& granted)
    {
        (void)device, (void)wantedRate, (void)granted;
        return report::Result::failure("no sound system in this build");
    }
    virtual void start() = 0;                         // recording begins, queued or not
    virtual void prepare(CaptureBuffer& buffer) = 0;
    virtual void queue(CaptureBuffer& buffer) = 0;    // clears done; filled after those queued before
    virtual void unprepare(CaptureBuffer& buffer) = 0; // refused while the buffer is queued
    // Recording ends; every buffer still queued is handed back marked done, whatever it holds.
    virtual void stop() = 0;
    virtual void close() = 0;                         // stops first when still recording

    // Samples the device had to drop since the last call, because no buffer was free for
    // longer than its own reserve lasts.
    virtual int64_t takeLostSamples() = 0;
    // True once the device has failed during capture; it fills no buffer from then on.
    virtual bool failed() = 0;
    // Sleeps until the buffer is done or the device has failed, for at most the given time;
    // examined: true when the buffer is done.
    virtual bool waitUntilDone(const CaptureBuffer& buffer, std::chrono::milliseconds most) = 0;

protected:
    Capture() = default;
    ~Capture() = default;
};

// The platform's capture layer (ALSA, or the null layer that has no devices). One per process.
Capture& platformCapture();

} // namespace velmorin
