#include "sources/sound_card_source.h"

#include <algorithm>
#include <array>
#include <string>
#include <new>

namespace velmorin {

namespace {

// What a device's formats are worth: the best row it offers decides its score, and the
// best score over all devices decides the rate.
struct RateChoice {
    uint32_t format;
    int score;
    int32_t rate;
};
constexpr RateChoice rateChoices[] = {
    {formatMono8At44100, 2, 44100},
    {formatMono8At22050, 1, 22050},
};

int scoreOf(uint32_t formats)
{
    for (const RateChoice& choice : rateChoices)
        if (formats & choice.format)
            return choice.score;
    return 0;
}

int32_t rateFor(int score)
{
    for (const RateChoice& choice : rateChoices)
        if (choice.score == score)
            return choice.rate;
    return 0;
}

constexpr int stopKeys[] = {27, 'Q', 'q'}; // Escape, Q, q

// Handed out when no captured buffer is there to read: before open, after the device is lost.
constexpr std::array<uint8_t, SoundCardSource::bufferLength> silence = [] {
    std::array<uint8_t, SoundCardSource::bufferLength> level{};
    level.fill(128);
    return level;
}();

} // namespace

SoundCardSource::SoundCardSource(report::Sink& messages)
    : SoundCardSource(platformCapture(), platformKeyPoll(), messages)
{
}

SoundCardSource::SoundCardSource(Capture& captureLayer, KeyPoll& keyPoll, report::Sink& messages,
                                 std::chrono::milliseconds limit)
    : capture(captureLayer), keys(keyPoll), messages(messages), stallLimit(limit), blockData(silence.data())
{
}

SoundCardSource::~SoundCardSource()
{
    // A process that exits while capturing still stops the device and gives the terminal back.
    close();
}

bool SoundCardSource::open(const char*)
{
    reason = "";
    if (capturing)
        return true;

    const int32_t devices = capture.deviceCount();
    if (devices < 1) {
        reason = "No wave input devices installed";
        return false;
    }
    int bestScore = 0;
    for (int32_t device = 0; device < devices; ++device)
        bestScore = std::max(bestScore, scoreOf(capture.deviceFormats(device)));
    if (bestScore == 0) {
        reason = "No suitable devices found (1)";
        return false;
    }
    if (!capture.open(rateFor(bestScore))) {
        reason = "No suitable wave devices found (2)";
        return false;
    }
    capture.start();

    for (auto& bytes : storage)
        bytes.reset(new (std::nothrow) uint8_t[bufferLength]);
    if (!storage[0] || !storage[1]) {
        capture.stop();
        capture.close();
        storage[0].reset();
        storage[1].reset();
        reason = "out of memory for the capture buffers";
        return false;
    }
    stopRequested = false;
    deviceLost = false;
    blockLength = bufferLength;
    for (int i = 0; i < 2; ++i) {
        buffers[i].data = storage[i].get();
        buffers[i].length = bufferLength;
        buffers[i].done.store(false);
    }
    capturing = true;
    // From here Ctrl-C and SIGTERM stop the capture, also while the first buffer fills.
    keys.begin();

    capture.prepare(buffers[0]);
    capture.prepare(buffers[1]);
    capture.queue(buffers[0]);
    capture.queue(buffers[1]);
    pending = 0;
    reading = -1;
    takeNextBuffer();
    return true;
}

bool SoundCardSource::waitUntilFull(const CaptureBuffer& buffer)
{
    // The decoder sleeps until the device hands the buffer over. A device that stops
    // filling, or fails, is given up after the stall limit instead of being waited for
    // without end. The wait goes in slices, and a slice counts for no more than its own
    // length: time in which the whole process stood still (Ctrl-Z) is no stall.
    constexpr std::chrono::milliseconds slice{100};
    std::chrono::steady_clock::duration waited{};
    for (;;) {
        const auto begun = std::chrono::steady_clock::now();
        const auto most = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(stallLimit - waited));
        if (capture.waitUntilDone(buffer, most))
            return true;
        if (capture.failed())
            return false;
        waited += std::min<std::chrono::steady_clock::duration>(std::chrono::steady_clock::now() - begun, slice);
        if (waited >= stallLimit)
            return false;
    }
}

void SoundCardSource::giveUpDevice()
{
    messages.problem("sound card stopped delivering samples");
    deviceLost = true;
    stopRequested = true;
}

void SoundCardSource::reportLostSamples()
{
    const int64_t lost = capture.takeLostSamples();
    if (lost <= 0)
        return;
    messages.problem("sound card overrun: " + std::to_string(lost) + " samples lost");
}

void SoundCardSource::takeNextBuffer()
{
    readIndex = 0;
    if (!capturing || deviceLost) {
        blockData = silence.data();
        return;
    }
    if (reading >= 0)
        capture.queue(buffers[reading]); // all of its samples have been handed out
    if (!waitUntilFull(buffers[pending])) {
        giveUpDevice();
        blockData = silence.data();
        reading = -1;
        return;
    }
    reportLostSamples();
    blockData = buffers[pending].data;
    reading = pending;
    pending = 1 - pending;
}

bool SoundCardSource::atEnd()
{
    if (stopRequested)
        return true;
    const int key = keys.readKey();
    if (key != KeyPoll::noKey && std::find(std::begin(stopKeys), std::end(stopKeys), key) != std::end(stopKeys))
        stopRequested = true;
    if (keys.interrupted())
        stopRequested = true;
    return stopRequested;
}

bool SoundCardSource::close()
{
    if (!capturing)
        return true;
    // Both buffers come back from the device before they are released: the pending one,
    // then the other, which is already back unless it was queued again.
    if (!deviceLost && !(waitUntilFull(buffers[pending]) && waitUntilFull(buffers[1 - pending])))
        giveUpDevice();
    if (deviceLost)
        capture.stop(); // hands back whatever the device still holds
    capture.unprepare(buffers[0]);
    capture.unprepare(buffers[1]);
    if (!deviceLost)
        capture.stop();
    capture.close();
    keys.end();

    capturing = false;
    blockData = silence.data();
    readIndex = 0;
    blockLength = bufferLength;
    for (int i = 0; i < 2; ++i) {
        buffers[i].data = nullptr;
        storage[i].reset();
    }
    return true;
}

} // namespace velmorin
