#include "rescue/live.h"

#include "rescue/decoders.h"
#include "rescue/live_status.h"
#include "rescue/outputs.h"
#include "rescue/wav_writer.h"
#include "recordings/recordings.h"
#include "sources/capture.h"
#include "sources/key_poll.h"
#include "tape/files.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <unistd.h>

namespace velmorin::rescue {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* program = "velmorin-rescue: ";
constexpr int32_t wantedRate = 44100;
// Small buffers, a few of them queued: the keys and the status line are looked at between
// two buffers, so every 23 ms at 44,100 samples a second.
constexpr int32_t bufferSamples = 1024;
constexpr int bufferCount = 4;
constexpr auto drawEvery = std::chrono::milliseconds(125);
constexpr auto headerEvery = std::chrono::seconds(1);
constexpr auto clippingShownFor = std::chrono::seconds(1);
constexpr std::chrono::milliseconds stallLimit{3000};
constexpr int stopKeys[] = {27, 'Q', 'q'}; // Escape, Q, q
constexpr int pollsPerBuffer = 64; // the key poll reads the terminal once in so many polls

// What the decoding side knows, for the status line.
struct Progress {
    int files = 0;
    size_t blocks = 0;
    size_t damaged = 0;
};

// Messages that may go to the terminal the status line is on: the line is cleared first
// and drawn again after.
class Terminal {
public:
    Terminal(StatusLine& status, std::ostream& out, std::ostream& err) : status(status), out(out), err(err) {}
    template <typename Write> void around(Write write)
    {
        // Only where standard output or error is the terminal can a line garble the other.
        if (shared)
            status.hide();
        out.flush();
        write();
        out.flush();
        err.flush();
        if (redraw)
            redraw();
    }
    void message(const std::string& text)
    {
        around([&] { err << program << text << '\n'; });
    }
    StatusLine& status;
    std::ostream& out;
    std::ostream& err;
    const bool shared = ::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO);
    std::function<void()> redraw; // the status line again, with the figures as they are now
};

// The sound card as a signal: buffers filled by the capture layer in turn, each one
// measured, kept and looked at for keys before the decoder gets it.
class LiveSignal final : public recordings::SignalSource {
public:
    LiveSignal(Capture& capture, KeyPoll& keys, const CaptureFormat& format, WavWriter* keep, Terminal& terminal,
               const Progress& progress)
        : capture(capture), keys(keys), format(format), keep(keep), terminal(terminal), progress(progress),
          watch(format.rate)
    {
    }
    ~LiveSignal() override { end(); }
    LiveSignal(const LiveSignal&) = delete;
    LiveSignal& operator=(const LiveSignal&) = delete;

    bool begin()
    {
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
        capturing = true;
        lastHeader = Clock::now();
        return true;
    }

    double rate() const override { return format.rate; }

    size_t read(float* out, size_t max) override
    {
        if (at == available && !nextBuffer())
            return 0;
        const size_t n = std::min(max, available - at);
        std::copy(samples + at, samples + at + n, out);
        at += n;
        return n;
    }

    std::string failure() const override { return why; }

    // Capture ends; every buffer comes back from the device.
    void end()
    {
        if (!capturing)
            return;
        capturing = false;
        capture.stop();
        for (CaptureBuffer& buffer : buffers)
            capture.unprepare(buffer);
        capture.close();
    }

    // The status line with the level last measured and the counts and time as they are now.
    void redraw()
    {
        if (!terminal.status.available())
            return;
        StatusFigures figures;
        figures.peak = shown.peak;
        figures.clipping = lastClipping != Clock::time_point{} && Clock::now() - lastClipping < clippingShownFor;
        figures.tones = shown.tones;
        figures.seconds = static_cast<double>(samplesCaptured) / format.rate;
        figures.files = progress.files;
        figures.blocks = progress.blocks;
        figures.damaged = progress.damaged;
        terminal.status.draw(statusText(figures));
    }

    int64_t captured() const { return samplesCaptured; }
    bool keptBroken() const { return keepFailed; }

private:
    bool waitUntilFull(const CaptureBuffer& buffer)
    {
        // In slices, each counting for no more than its length: time in which the whole
        // process stood still (Ctrl-Z) is no stall.
        constexpr std::chrono::milliseconds slice{100};
        Clock::duration waited{};
        for (;;) {
            const auto begun = Clock::now();
            if (capture.waitUntilDone(buffer, slice))
                return true;
            if (capture.failed())
                return false;
            waited += std::min<Clock::duration>(Clock::now() - begun, slice);
            if (waited >= stallLimit)
                return false;
        }
    }

    bool nextBuffer()
    {
        if (stopped || !capturing)
            return false;
        if (reading >= 0)
            capture.queue(buffers[reading]); // all of its samples have been handed out
        reading = -1;
        if (!waitUntilFull(buffers[pending])) {
            why = capture.failed() ? "the sound card failed" : "the sound card stopped delivering samples";
            stopped = true;
            return false;
        }
        reading = pending;
        pending = (pending + 1) % bufferCount;
        const CaptureBuffer& buffer = buffers[reading];
        convert(buffer);
        watch.add(samples, available);
        samplesCaptured += static_cast<int64_t>(available);
        if (keep && !keepFailed) {
            keep->write(buffer.data, available);
            if (!keep->error().empty()) {
                keepFailed = true;
                terminal.message(keep->error());
            }
        }
        if (const int64_t lost = capture.takeLostSamples(); lost > 0)
            terminal.message("sound card overrun: " + std::to_string(lost) + " samples lost");
        pollKeys();
        tick();
        return true;
    }

    void convert(const CaptureBuffer& buffer)
    {
        const size_t n = static_cast<size_t>(buffer.length);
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

    void pollKeys()
    {
        for (int i = 0; i < pollsPerBuffer; ++i) {
            const int key = keys.readKey();
            if (key != KeyPoll::noKey && std::find(std::begin(stopKeys), std::end(stopKeys), key) != std::end(stopKeys))
                stopped = true;
        }
        if (keys.interrupted())
            stopped = true;
    }

    // The status line and the kept audio's header, a few times a second.
    void tick()
    {
        const auto now = Clock::now();
        if (keep && !keepFailed && now - lastHeader >= headerEvery) {
            lastHeader = now;
            if (!keep->updateHeader()) {
                keepFailed = true;
                terminal.message(keep->error());
            }
        }
        // The first buffer is shown at once, then a few times a second.
        if (lastDraw != Clock::time_point{} && now - lastDraw < drawEvery)
            return;
        lastDraw = now;
        shown = watch.take();
        if (shown.clipped)
            lastClipping = now;
        redraw();
    }

    Capture& capture;
    KeyPoll& keys;
    CaptureFormat format;
    WavWriter* keep;
    Terminal& terminal;
    const Progress& progress;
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
    Clock::time_point lastDraw, lastHeader, lastClipping;
};

// Gives the keyboard and the signals back on every way out.
struct KeysTaken {
    explicit KeysTaken(KeyPoll& keys) : keys(keys) { keys.begin(); }
    ~KeysTaken() { keys.end(); }
    KeysTaken(const KeysTaken&) = delete;
    KeysTaken& operator=(const KeysTaken&) = delete;
    KeyPoll& keys;
};

// Files saved as they come: each complete file once, under the name the end will give it.
class FileSaver {
public:
    FileSaver(const Options& options, Terminal& terminal, Progress& progress)
        : options(options), terminal(terminal), progress(progress)
    {
    }
    // Counts the block in; true when a file may have become complete with it.
    bool add(const tape::Block& block)
    {
        soFar.push_back(block);
        progress.blocks = soFar.size();
        progress.damaged += tape::isGood(block.state) ? 0 : 1;
        // A file becomes complete only with a good block flagged last.
        if (!tape::isGood(block.state) || (block.header.flag & 0x80) == 0)
            return false;
        files = tape::assembleFiles(soFar);
        names = nameFiles(files, soFar);
        progress.files = countFiles(files, names).complete;
        return true;
    }

    // Saves the complete files not saved before.
    void save()
    {
        if (options.outputDir.empty())
            return;
        for (size_t i = 0; i < files.size(); ++i) {
            if (!files[i].complete || names[i].sameAs >= 0 || !saved.insert(names[i].name).second)
                continue;
            std::vector<std::string> where;
            terminal.around([&] {
                saveFiles(options.outputDir, false, std::span(files).subspan(i, 1), soFar,
                          std::span(names).subspan(i, 1), kept, where, terminal.err);
            });
        }
    }

private:
    const Options& options;
    const std::vector<KeptFile> kept = keptFiles(options);
    Terminal& terminal;
    Progress& progress;
    std::vector<tape::Block> soFar;
    std::vector<tape::TapeFile> files;
    std::vector<FileName> names;
    std::set<std::string> saved;
};

} // namespace

LiveEnd captureLive(const Options& options, Listing& listing, std::ostream& out, std::ostream& err,
                    std::vector<tape::Block>& blocks)
{
    Capture& capture = platformCapture();
    CaptureFormat format;
    std::string reason;
    if (!capture.openNamed(options.device, wantedRate, format, reason)) {
        err << program << "sound card: " << reason << '\n' << std::flush;
        return LiveEnd::refused;
    }
    if (format.rate < recordings::lowestRate) {
        capture.close();
        err << program << "sound card: " << (options.device.empty() ? "default" : options.device) << " gives only "
            << format.rate << " samples a second; the tape needs " << recordings::lowestRate << " at least\n"
            << std::flush;
        return LiveEnd::refused;
    }
    WavWriter keep;
    if (!options.keepAudio.empty() && !keep.open(options.keepAudio, format.rate, format.sampleBytes, reason)) {
        capture.close();
        err << program << reason << '\n' << std::flush;
        return LiveEnd::refused;
    }
    listing.header();
    err << program << "capturing from " << (options.device.empty() ? "default" : options.device) << " at "
        << format.rate << " Hz, " << 8 * format.sampleBytes << "-bit mono\n" << std::flush;

    StatusLine status;
    Terminal terminal(status, out, err);
    Progress progress;
    FileSaver saver(options, terminal, progress);
    LiveEnd end = LiveEnd::whole;
    bool keepTold = false;
    {
        KeysTaken keys(platformKeyPoll());
        auto owned = std::make_unique<LiveSignal>(capture, keys.keys, format,
                                                  options.keepAudio.empty() ? nullptr : &keep, terminal, progress);
        LiveSignal& live = *owned;
        if (!live.begin()) {
            err << program << "out of memory for the capture buffers\n" << std::flush;
            return LiveEnd::refused;
        }
        // Conditioned or not as the decoder wants it, as for a recording.
        const DecoderInfo& decoder = decoderFor(options.decoder);
        std::unique_ptr<recordings::SignalSource> signal =
            decoder.conditioned ? recordings::conditioned(std::move(owned)) : std::move(owned);
        terminal.redraw = [&live] { live.redraw(); };
        blocks = decoder.decode(*signal, 0, [&](const tape::Block& b) {
            const bool fileEnds = saver.add(b);
            terminal.around([&] { listing.block(b); });
            if (fileEnds)
                saver.save();
        });
        terminal.redraw = nullptr;
        live.end();
        status.close();
        if (const std::string failure = signal->failure(); !failure.empty()) {
            err << program << "sound card: " << failure << '\n';
            end = LiveEnd::broken;
        }
        if (live.keptBroken()) {
            keepTold = true;
            end = LiveEnd::broken;
        }
    }
    if (!options.keepAudio.empty() && !keep.close() && !keepTold) {
        err << program << keep.error() << '\n';
        end = LiveEnd::broken;
    }
    err << std::flush;
    return end;
}

} // namespace velmorin::rescue
