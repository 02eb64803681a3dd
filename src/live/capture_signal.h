// The sound card as a signal while a tape plays into it: buffers filled by the capture layer
// in turn, each one converted to float samples, measured for the status line, kept as audio
// (whole on disc after every buffer) and looked at for the stop keys and signals before the
// decoder gets it.
#pragma once

#include "live/status.h"
#include "platform/capture.h"
#include "platform/key_poll.h"
#include "recordings/recordings.h"
#include "recordings/wav_writer.h"
#include "report/sink.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmorin::live {

// What the meter read last, and the tape time captured so far.
struct Meter {
    float peak = 0;
    bool clipping = false; // a sample near full scale within the last second
    Tones tones = Tones::none;
    double seconds = 0;
};

class CaptureSignal final : public recordings::SignalSource {
public:
    static constexpr int32_t bufferSamples = 1024;
    static constexpr int bufferCount = 4;

    // The capture opened with format; keep (may be null) receives every sample as captured.
    // Messages during capture (an overrun, kept audio that could not be written) go to
    // messages as problems; metered is called with a new reading a few times a second.
    CaptureSignal(Capture& capture, KeyPoll& keys, const CaptureFormat& format, recordings::WavWriter* keep,
                  report::Sink& messages, std::function<void(const Meter&)> metered);
    ~CaptureSignal() override;
    CaptureSignal(const CaptureSignal&) = delete;
    CaptureSignal& operator=(const CaptureSignal&) = delete;

    // Queues the buffers and starts the capture; false (the capture closed) when the buffers
    // cannot be had.
    bool begin();
    // Capture ends; every buffer comes back from the device.
    void end();

    double rate() const override { return format.rate; }
    size_t read(float* out, size_t max) override;
    std::string failure() const override { return why; }

    // The last reading, with the tape time as it is now.
    Meter meter() const;
    int64_t captured() const { return samplesCaptured; }
    bool keptBroken() const { return keepFailed; }

private:
    bool waitUntilFull(const CaptureBuffer& buffer);
    bool nextBuffer();
    void convert(const CaptureBuffer& buffer);
    void pollKeys();
    void tick();

    Capture& capture;
    KeyPoll& keys;
    CaptureFormat format;
    recordings::WavWriter* keep;
    report::Sink& messages;
    std::function<void(const Meter&)> metered;
    InputWatch watch;
    InputWatch::Reading shown;

    std::unique_ptr<uint8_t[]> storage[bufferCount];
    CaptureBuffer buffers[bufferCount];
    int pending = 0;  // the buffer the device hands over next
    int reading = -1; // the buffer being handed out, -1 when none
    float samples[bufferSamples];
    size_t at = 0, available = 0;
    bool capturing = false;
    bool stopped = false;
    bool keepFailed = false;
    std::string why;
    int64_t samplesCaptured = 0;
    std::chrono::steady_clock::time_point lastDraw, lastClipping;
};

} // namespace velmorin::live
