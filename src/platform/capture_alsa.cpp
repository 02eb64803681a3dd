// Capture through ALSA from the default PCM. A thread of ours reads into the queued
// buffers in order and marks each one done; ALSA's own ring holds the samples that
// arrive while no buffer is queued, so the decoder can fall behind for a while.
//
// The thread takes everything the device holds in one read, into a staging area of a ring's
// size, and hands it out from there. A read of less than the device holds loses samples
// through a format-converting plug over ALSA's file plugin: the file plugin takes from its
// recording all that its slave has ready, the converter passes on only what was asked for,
// and the rest is gone (capture ran through the recording many times faster than it plays).
#include "platform/capture.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace velmorin {

namespace {

const char* const defaultDevice = "default";

// ALSA writes its complaints to standard error by itself; what the user is told about the
// sound card is up to the source.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

struct HwParamsRelease {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};
using HwParams = std::unique_ptr<snd_pcm_hw_params_t, HwParamsRelease>;

HwParams newHwParams()
{
    snd_pcm_hw_params_t* params = nullptr;
    if (snd_pcm_hw_params_malloc(&params) < 0)
        return nullptr;
    return HwParams(params);
}

// Narrows params to interleaved unsigned 8-bit mono; false when the device has no such mode.
bool limitToMono8(snd_pcm_t* pcm, snd_pcm_hw_params_t* params)
{
    return snd_pcm_hw_params_any(pcm, params) >= 0 &&
           snd_pcm_hw_params_set_access(pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
           snd_pcm_hw_params_set_format(pcm, params, SND_PCM_FORMAT_U8) >= 0 &&
           snd_pcm_hw_params_set_channels(pcm, params, 1) >= 0;
}

struct RateFormat {
    unsigned rate;
    uint32_t format;
};
constexpr RateFormat rateFormats[] = {{44100, formatMono8At44100}, {22050, formatMono8At22050}};

constexpr snd_pcm_uframes_t periodFrames = 1024; // how often the thread wakes, about 23 ms at 44.1 kHz

class AlsaCapture final : public Capture {
public:
    AlsaCapture() { snd_lib_error_set_handler(quietAlsa); }
    ~AlsaCapture() { close(); }
    AlsaCapture(const AlsaCapture&) = delete;
    AlsaCapture& operator=(const AlsaCapture&) = delete;

    int32_t deviceCount() override;
    uint32_t deviceFormats(int32_t device) override;
    bool open(int32_t rate) override;
    report::Result openNamed(const std::string& device, int32_t wantedRate, CaptureFormat& granted) override;
    void start() override;
    void prepare(CaptureBuffer& buffer) override { buffer.prepared = true; }
    void queue(CaptureBuffer& buffer) override;
    void unprepare(CaptureBuffer& buffer) override;
    void stop() override;
    void close() override;
    int64_t takeLostSamples() override { return lost.exchange(0); }
    bool failed() override { return broken.load(); }
    bool waitUntilDone(const CaptureBuffer& buffer, std::chrono::milliseconds most) override;

private:
    static uint32_t probeDefaultFormats();
    void run();
    bool fill(CaptureBuffer& buffer);
    bool recover(int error);
    void countOverrun();
    void fail();
    bool setSizes(snd_pcm_hw_params_t* params, unsigned rate);
    bool makeStaging();
    bool readAvailable();

    snd_pcm_t* pcm = nullptr;
    unsigned rate = 0;
    size_t sampleBytes = 1;
    snd_pcm_uframes_t ringFrames = 0;
    bool formatsKnown = false;
    uint32_t formats = 0;

    // Read from the device, not yet handed out; the worker's own while capture runs.
    std::unique_ptr<uint8_t[]> staging;
    snd_pcm_uframes_t stagingFrames = 0;
    snd_pcm_uframes_t stagedAt = 0;
    snd_pcm_uframes_t stagedCount = 0;

    static constexpr int queueCapacity = 8;
    std::mutex lock; // guards the queue and each buffer's queued flag
    std::condition_variable wake;   // the worker's: a buffer was queued, or capture stops
    std::condition_variable filled; // the reader's: a buffer is done, or the device failed
    CaptureBuffer* queued[queueCapacity] = {};
    int head = 0;
    int count = 0;
    std::thread worker;
    std::atomic<bool> running{false};
    std::atomic<bool> broken{false};
    std::atomic<int64_t> lost{0};
};

int32_t AlsaCapture::deviceCount()
{
    formatsKnown = false;
    int32_t devices = 0;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) == 0 && hints) {
        for (void** hint = hints; *hint; ++hint) {
            char* name = snd_device_name_get_hint(*hint, "NAME");
            char* direction = snd_device_name_get_hint(*hint, "IOID");
            // No IOID means both directions. The null device only invents silence: no input.
            const bool input = name && std::strcmp(name, "null") != 0 &&
                               (!direction || std::strcmp(direction, "Input") == 0);
            devices += input ? 1 : 0;
            std::free(name);
            std::free(direction);
        }
        snd_device_name_free_hint(hints);
    }
    if (devices == 0) {
        // A configuration that names nothing can still have a default that captures.
        snd_pcm_t* probe = nullptr;
        if (snd_pcm_open(&probe, defaultDevice, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) == 0) {
            devices = 1;
            snd_pcm_close(probe);
        }
    }
    return devices;
}

uint32_t AlsaCapture::probeDefaultFormats()
{
    snd_pcm_t* probe = nullptr;
    if (snd_pcm_open(&probe, defaultDevice, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0)
        return 0;
    uint32_t found = 0;
    HwParams params = newHwParams();
    if (params && limitToMono8(probe, params.get()))
        for (const RateFormat& row : rateFormats)
            if (snd_pcm_hw_params_test_rate(probe, params.get(), row.rate, 0) == 0)
                found |= row.format;
    snd_pcm_close(probe);
    return found;
}

uint32_t AlsaCapture::deviceFormats(int32_t)
{
    // Capture always goes through the default PCM, so what it offers is what counts.
    if (!formatsKnown) {
        formats = probeDefaultFormats();
        formatsKnown = true;
    }
    return formats;
}

bool AlsaCapture::open(int32_t wanted)
{
    close();
    broken = false;
    lost = 0;
    if (wanted <= 0 || snd_pcm_open(&pcm, defaultDevice, SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
        pcm = nullptr;
        return false;
    }
    const unsigned wantedRate = static_cast<unsigned>(wanted);
    HwParams params = newHwParams();
    unsigned nearRate = wantedRate;
    bool ok = params && limitToMono8(pcm, params.get()) &&
              snd_pcm_hw_params_set_rate_near(pcm, params.get(), &nearRate, nullptr) >= 0 && nearRate == wantedRate;
    ok = ok && setSizes(params.get(), wantedRate);
    unsigned grantedRate = 0;
    int fraction = 0;
    ok = ok && snd_pcm_hw_params_get_rate(params.get(), &grantedRate, &fraction) >= 0 && grantedRate == wantedRate &&
         fraction == 0 && snd_pcm_hw_params_get_buffer_size(params.get(), &ringFrames) >= 0;
    if (!ok) {
        snd_pcm_close(pcm);
        pcm = nullptr;
        return false;
    }
    rate = wantedRate;
    sampleBytes = 1;
    head = count = 0;
    if (!makeStaging()) {
        snd_pcm_close(pcm);
        pcm = nullptr;
        return false;
    }
    return true;
}

bool AlsaCapture::makeStaging()
{
    stagedAt = stagedCount = 0;
    stagingFrames = std::max<snd_pcm_uframes_t>(ringFrames, periodFrames);
    staging.reset(new (std::nothrow) uint8_t[stagingFrames * sampleBytes]);
    return staging != nullptr;
}

bool AlsaCapture::setSizes(snd_pcm_hw_params_t* params, unsigned ringRate)
{
    // The sizes are wishes: a device that grants others still captures. About a second
    // of ring lets the decoder fall behind through a slow stretch without losing samples.
    snd_pcm_uframes_t period = periodFrames;
    snd_pcm_uframes_t ring = ringRate;
    snd_pcm_hw_params_set_period_size_near(pcm, params, &period, nullptr);
    snd_pcm_hw_params_set_buffer_size_near(pcm, params, &ring);
    return snd_pcm_hw_params(pcm, params) >= 0;
}

report::Result AlsaCapture::openNamed(const std::string& device, int32_t wanted, CaptureFormat& granted)
{
    close();
    broken = false;
    lost = 0;
    const std::string name = device.empty() ? defaultDevice : device;
    const int opened = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (opened < 0) {
        pcm = nullptr;
        return report::Result::failure("cannot open " + name + ": " + snd_strerror(opened));
    }
    auto refuse = [&](const std::string& why) {
        snd_pcm_close(pcm);
        pcm = nullptr;
        return report::Result::failure(name + " " + why);
    };
    HwParams params = newHwParams();
    if (!params || snd_pcm_hw_params_any(pcm, params.get()) < 0 ||
        snd_pcm_hw_params_set_access(pcm, params.get(), SND_PCM_ACCESS_RW_INTERLEAVED) < 0)
        return refuse("cannot be set up for capture");
    // Sixteen bits keep a quiet tape well above the quantisation noise; eight will do.
    snd_pcm_format_t format = SND_PCM_FORMAT_S16;
    if (snd_pcm_hw_params_set_format(pcm, params.get(), format) < 0) {
        format = SND_PCM_FORMAT_U8;
        if (snd_pcm_hw_params_set_format(pcm, params.get(), format) < 0)
            return refuse("offers neither 16-bit nor 8-bit samples");
    }
    if (snd_pcm_hw_params_set_channels(pcm, params.get(), 1) < 0)
        return refuse("cannot capture in mono");
    unsigned nearRate = wanted > 0 ? static_cast<unsigned>(wanted) : 44100;
    if (snd_pcm_hw_params_set_rate_near(pcm, params.get(), &nearRate, nullptr) < 0 || !setSizes(params.get(), nearRate))
        return refuse("refused every sample rate near " + std::to_string(wanted) + " Hz");
    // What the device granted, read back rather than assumed.
    snd_pcm_format_t grantedFormat = SND_PCM_FORMAT_UNKNOWN;
    unsigned grantedRate = 0, channels = 0;
    if (snd_pcm_hw_params_get_format(params.get(), &grantedFormat) < 0 ||
        snd_pcm_hw_params_get_rate(params.get(), &grantedRate, nullptr) < 0 ||
        snd_pcm_hw_params_get_channels(params.get(), &channels) < 0 ||
        snd_pcm_hw_params_get_buffer_size(params.get(), &ringFrames) < 0 || channels != 1 || grantedRate == 0 ||
        grantedRate > 1000000 || (grantedFormat != SND_PCM_FORMAT_S16 && grantedFormat != SND_PCM_FORMAT_U8))
        return refuse("granted a format it cannot be read in");
    rate = grantedRate;
    sampleBytes = grantedFormat == SND_PCM_FORMAT_S16 ? 2 : 1;
    granted.rate = static_cast<int32_t>(grantedRate);
    granted.sampleBytes = static_cast<int32_t>(sampleBytes);
    head = count = 0;
    if (!makeStaging())
        return refuse("cannot be read: out of memory for its staging area");
    return {};
}

void AlsaCapture::start()
{
    if (!pcm || worker.joinable())
        return;
    snd_pcm_start(pcm); // a refusal here is met again by the first read, which starts the stream itself
    running = true;
    // The capture thread takes no signals: Ctrl-C and SIGTERM reach the decoding thread.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    try {
        worker = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        running = false;
        fail();
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void AlsaCapture::queue(CaptureBuffer& buffer)
{
    std::lock_guard<std::mutex> hold(lock);
    if (buffer.queued || !buffer.prepared || buffer.length <= 0 || count == queueCapacity)
        return;
    buffer.done.store(false, std::memory_order_relaxed);
    buffer.queued = true;
    queued[(head + count) % queueCapacity] = &buffer;
    ++count;
    wake.notify_one();
}

void AlsaCapture::unprepare(CaptureBuffer& buffer)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!buffer.queued)
        buffer.prepared = false;
}

void AlsaCapture::run()
{
    std::unique_lock<std::mutex> hold(lock);
    while (running.load()) {
        if (count == 0) {
            wake.wait(hold);
            continue;
        }
        CaptureBuffer& buffer = *queued[head];
        hold.unlock();
        const bool full = fill(buffer);
        hold.lock();
        if (!full)
            return; // stopped, or the device failed
        head = (head + 1) % queueCapacity;
        --count;
        buffer.queued = false;
        buffer.done.store(true, std::memory_order_release);
        filled.notify_all();
    }
}

bool AlsaCapture::waitUntilDone(const CaptureBuffer& buffer, std::chrono::milliseconds most)
{
    std::unique_lock<std::mutex> hold(lock);
    filled.wait_for(hold, most, [&] { return buffer.done.load(std::memory_order_acquire) || broken.load(); });
    return buffer.done.load(std::memory_order_acquire);
}

void AlsaCapture::fail()
{
    // Under the lock, so that a reader between its test and its sleep still hears of it.
    std::lock_guard<std::mutex> hold(lock);
    broken = true;
    filled.notify_all();
}

bool AlsaCapture::fill(CaptureBuffer& buffer)
{
    const auto length = static_cast<snd_pcm_uframes_t>(buffer.length);
    snd_pcm_uframes_t filled = 0;
    while (filled < length) {
        if (stagedCount == 0 && !readAvailable())
            return false;
        const snd_pcm_uframes_t n = std::min(stagedCount, length - filled);
        std::memcpy(buffer.data + filled * sampleBytes, staging.get() + stagedAt * sampleBytes, n * sampleBytes);
        stagedAt += n;
        stagedCount -= n;
        filled += n;
    }
    return true;
}

bool AlsaCapture::readAvailable()
{
    stagedAt = stagedCount = 0;
    while (running.load()) {
        if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
            snd_pcm_start(pcm);
        const snd_pcm_sframes_t available = snd_pcm_avail_update(pcm);
        if (available < 0) {
            if (!recover(static_cast<int>(available)))
                return false;
            continue;
        }
        snd_pcm_sframes_t got = -EAGAIN;
        if (available > 0) {
            // Exactly what the device holds (no more than the staging area takes).
            const auto frames = std::min(static_cast<snd_pcm_uframes_t>(available), stagingFrames);
            got = snd_pcm_readi(pcm, staging.get(), frames);
        }
        if (got > 0) {
            stagedCount = static_cast<snd_pcm_uframes_t>(got);
            return true;
        }
        if (got == 0 || got == -EAGAIN) {
            // Bounded, so that a stop is noticed even when the device has gone quiet.
            const int ready = snd_pcm_wait(pcm, 100);
            if (ready < 0 && !recover(ready))
                return false;
        } else if (!recover(static_cast<int>(got))) {
            return false;
        }
    }
    return false;
}

bool AlsaCapture::recover(int error)
{
    if (error == -EPIPE)
        countOverrun();
    if (snd_pcm_recover(pcm, error, 1) < 0) {
        fail();
        return false;
    }
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED)
        snd_pcm_start(pcm);
    return true;
}

void AlsaCapture::countOverrun()
{
    // The ring was full when the device stopped, and the stream stood still from then on.
    int64_t frames = static_cast<int64_t>(ringFrames);
    snd_pcm_status_t* status = nullptr;
    if (snd_pcm_status_malloc(&status) == 0) {
        if (snd_pcm_status(pcm, status) == 0) {
            snd_htimestamp_t now{}, stopped{};
            snd_pcm_status_get_htstamp(status, &now);
            snd_pcm_status_get_trigger_htstamp(status, &stopped);
            const double seconds = static_cast<double>(now.tv_sec - stopped.tv_sec) +
                                   static_cast<double>(now.tv_nsec - stopped.tv_nsec) / 1e9;
            if (stopped.tv_sec != 0 && seconds > 0 && seconds < 3600)
                frames += static_cast<int64_t>(seconds * rate);
        }
        snd_pcm_status_free(status);
    }
    lost += frames;
}

void AlsaCapture::stop()
{
    {
        std::lock_guard<std::mutex> hold(lock);
        running = false;
        wake.notify_all();
    }
    if (worker.joinable())
        worker.join();
    if (pcm)
        snd_pcm_drop(pcm);
    std::lock_guard<std::mutex> hold(lock);
    for (; count > 0; --count) {
        CaptureBuffer* buffer = queued[head];
        head = (head + 1) % queueCapacity;
        buffer->queued = false;
        buffer->done.store(true, std::memory_order_release);
    }
    filled.notify_all();
}

void AlsaCapture::close()
{
    stop();
    if (pcm) {
        snd_pcm_close(pcm);
        pcm = nullptr;
    }
}

} // namespace

Capture& platformCapture()
{
    static AlsaCapture capture;
    return capture;
}

} // namespace velmorin
