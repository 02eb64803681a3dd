/*
 * Serves the samples of a ring of capture buffers as floats to whoever calls read. Once the
 * converted samples are used up, read has nextBuffer queue the spent buffer again, wait for the
 * next in turn, convert, measure and keep it, then poll the keys and refresh the meter. No thread
 * is started here, so keys and meter are looked at only while someone reads. begin must succeed
 * before the first read.
 */
#include "live/capture_signal.h"

#include <algorithm>
#include <iterator>
#include <new>

namespace velmorin::live {

namespace {

using Clock = std::chrono::steady_clock;

// The keys and the status line are looked at between two buffers, so every 23 ms at 44,100
// samples a second.
constexpr auto drawEvery = std::chrono::milliseconds(125);
constexpr auto clippingShownFor = std::chrono::seconds(1);
constexpr std::chrono::milliseconds stallLimit{3000};
constexpr int stopKeys[] = {27, 'Q', 'q'}; // Escape, Q, q
constexpr int pollsPerBuffer = 64; // the key poll reads the terminal once in so many polls

} // namespace

CaptureSignal::CaptureSignal(Capture& capture, KeyPoll& keys, const CaptureFormat& format,
                             recordings::WavWriter* keep, report::Sink& messages,
                             std::function<void(const Meter&)> metered)
    : capture(capture), keys(keys), format(format), keep(keep), messages(messages), metered(std::move(metered)),
      watch(format.rate)
{
}

CaptureSignal::~CaptureSignal()
{
    end();
}

bool CaptureSignal::begin()
{
    // The storage is sized in bytes, but the buffer's length below counts samples: 1024 samples of
    // 2 bytes take 2048 bytes.
    const size_t bytes = static_cast<size_t>(bufferSamples) * static_cast<size_t>(format.sampleBytes);
    for (int i = 0; i < bufferCount; ++i) {
        storage[i].reset(new (std::nothrow) uint8_t[bytes]);
        if (!storage[i]) {
            capture.close();
            return false;
        }
        buffers[i].data = storage[i].get();
        buffers[i].length = bufferSamples;
        capture.prepare(buffers[i]);
    }
    for (CaptureBuffer& buffer : buffers)
        capture.queue(buffer);
    capture.start();
    // Set only after the start, so that end does nothing after a failed begin, which has closed
    // the capture already.
    capturing = true;
    return true;
}

size_t CaptureSignal::read(float* out, size_t max)
{
    // A stop ends the signal only here, after the samples already converted have been handed out.
    // With 1024 samples and a max of 300, four calls return 300, 300, 300 and 124.
    if (at == available && !nextBuffer())
        return 0;
    const size_t n = std::min(max, available - at);
    std::copy(samples + at, samples + at + n, out);
    at += n;
    return n;
}

void CaptureSignal::end()
{
    if (!capturing)
        return;
    // Cleared first, so that a second call, such as the destructor's, returns at once.
    capturing = false;
    capture.stop();
    for (CaptureBuffer& buffer : buffers)
        capture.unprepare(buffer);
    capture.close();
}

Meter CaptureSignal::meter() const
{
    Meter m;
    m.peak = shown.peak;
    // A default time point means no clipping yet; without that test a clock that started recently
    // could show a warning.
    m.clipping = lastClipping != Clock::time_point{} && Clock::now() - lastClipping < clippingShownFor;
    m.tones = shown.tones;
    m.seconds = static_cast<double>(samplesCaptured) / format.rate;
    return m;
}

bool CaptureSignal::waitUntilFull(const CaptureBuffer& buffer)
{
    // In slices, each counting for no more than its length: time in which the whole process
    // stood still (Ctrl-Z) is no stall.
    constexpr std::chrono::milliseconds slice{100};
    Clock::duration waited{};
    for (;;) {
        const auto begun = Clock::now();
        if (capture.waitUntilDone(buffer, slice))
            return true;
        if (capture.failed())
            return false;
        // A process halted for a minute within one slice adds 100 ms, not 60 s; thirty full slices
        // make a stall.
        waited += std::min<Clock::duration>(Clock::now() - begun, slice);
        if (waited >= stallLimit)
            return false;
    }
}

bool CaptureSignal::nextBuffer()
{
    if (stopped || !capturing)
        return false;
    if (reading >= 0)
        capture.queue(buffers[reading]); // all of its samples have been handed out
    // If the wait below fails, no buffer counts as being handed out.
    reading = -1;
    if (!waitUntilFull(buffers[pending])) {
        why = capture.failed() ? "the sound card failed" : "the sound card stopped delivering samples";
        stopped = true;
        return false;
    }
    reading = pending;
    // The ring runs 0, 1, 2, 3, 0, the order in which begin queued the buffers.
    pending = (pending + 1) % bufferCount;
    const CaptureBuffer& buffer = buffers[reading];
    convert(buffer);
    watch.add(samples, available);
    samplesCaptured += static_cast<int64_t>(available);
    if (keep && !keepFailed) {
        keep->write(buffer.data, available);
        if (!keep->error().empty()) {
            // Latched, so that the first write error is told once and the samples still reach the
            // decoder.
            keepFailed = true;
            messages.problem(keep->error());
        }
    }
    if (const int64_t lost = capture.takeLostSamples(); lost > 0)
        messages.problem("sound card overrun: " + std::to_string(lost) + " samples lost");
    pollKeys();
    tick();
    return true;
}

void CaptureSignal::convert(const CaptureBuffer& buffer)
{
    const size_t n = static_cast<size_t>(buffer.length);
    // Two-byte samples are signed, -32768 giving -1.0; one-byte samples are unsigned with silence
    // at 128, so 0 gives -1.0 and 255 about 0.992.
    if (format.sampleBytes == 2) {
        for (size_t i = 0; i < n; ++i) {
            int16_t value;
            std::copy_n(buffer.data + 2 * i, 2, reinterpret_cast<uint8_t*>(&value));
            samples[i] = static_cast<float>(value) * (1.0f / 32768.0f);
        }
    } else {
        for (size_t i = 0; i < n; ++i)
            samples[i] = (static_cast<float>(buffer.data[i]) - 128.0f) * (1.0f / 128.0f);
    }
    at = 0;
    available = n;
}

void CaptureSignal::pollKeys()
{
    // One poll per buffer would read the terminal only every 64 buffers, about 1.5 s at 44,100
    // samples a second.
    for (int i = 0; i < pollsPerBuffer; ++i) {
        const int key = keys.readKey();
        if (key != KeyPoll::noKey && std::find(std::begin(stopKeys), std::end(stopKeys), key) != std::end(stopKeys))
            stopped = true;
    }
    if (keys.interrupted())
        stopped = true;
}

void CaptureSignal::tick()
{
    const auto now = Clock::now();
    // The first buffer is shown at once, then a few times a second.
    if (lastDraw != Clock::time_point{} && now - lastDraw < drawEvery)
        return;
    lastDraw = now;
    // take begins a new stretch, so the reading is stored for meter to repeat without disturbing
    // the watch.
    shown = watch.take();
    if (shown.clipped)
        lastClipping = now;
    if (metered)
        metered(meter());
}

} // namespace velmorin::live
