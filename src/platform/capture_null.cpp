// The capture layer of a build without a sound system: there is no input device.
#include "platform/capture.h"

namespace velmorin {

namespace {

// Reports no devices, refuses every open and always answers that it has failed; queued buffers are
// left untouched, and only their prepared flag is kept up to date.
class NullCapture final : public Capture {
public:
    int32_t deviceCount() override { return 0; }
    uint32_t deviceFormats(int32_t) override { return 0; }
    bool open(int32_t) override { return false; }
    void start() override {}
    void prepare(CaptureBuffer& buffer) override { buffer.prepared = true; }
    void queue(CaptureBuffer&) override {}
    void unprepare(CaptureBuffer& buffer) override { buffer.prepared = false; }
    void stop() override {}
    void close() override {}
    int64_t takeLostSamples() override { return 0; }
    bool failed() override { return true; }
    // Never sleeps: the timeout is ignored and the flag's present state is the answer.
    bool waitUntilDone(const CaptureBuffer& buffer, std::chrono::milliseconds) override
    {
        return buffer.done.load(std::memory_order_acquire);
    }
};

} // namespace

Capture& platformCapture()
{
    // Built on the first call, then shared by every caller until process exit.
    static NullCapture capture;
    return capture;
}

} // namespace velmorin
