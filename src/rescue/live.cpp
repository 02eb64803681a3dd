#include "rescue/live.h"

#include "live/capture_signal.h"
#include "platform/terminal.h"
#include "recordings/recordings.h"
#include "recordings/wav_writer.h"
#include "rescue/decoders.h"
#include "rescue/take_decodes.h"
#include "rescue/outputs.h"
#include "tape/files.h"

#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <unistd.h>

namespace velmorin::rescue {

namespace {

constexpr const char* program = "velmorin-rescue: ";
constexpr int32_t wantedRate = 44100;

// What the decoding side knows, for the status line.
struct Progress {
    int files = 0;
    size_t blocks = 0;
    size_t damaged = 0;
};

// Messages that may go to the terminal the status line is on: the line is cleared first
// and drawn again after.
class Terminal final : public report::Sink {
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
    void note(std::string_view line) override
    {
        around([&] { out << line << '\n'; });
    }
    void problem(std::string_view line) override
    {
        around([&] { err << program << line << '\n'; });
    }
    // The status line with the meter's reading and the counts as they are now.
    void draw(const live::Meter& meter)
    {
        if (!status.available())
            return;
        live::StatusFigures figures;
        figures.peak = meter.peak;
        figures.clipping = meter.clipping;
        figures.tones = meter.tones;
        figures.seconds = meter.seconds;
        figures.files = progress.files;
        figures.blocks = progress.blocks;
        figures.damaged = progress.damaged;
        status.draw(live::statusText(figures, status.columns()));
    }
    StatusLine& status;
    std::ostream& out;
    std::ostream& err;
    Progress progress;
    const bool shared = ::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO);
    std::function<void()> redraw; // the status line again, with the figures as they are now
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
    FileSaver(const Options& options, Terminal& terminal)
        : options(options), terminal(terminal), progress(terminal.progress)
    {
    }
    // Counts the block in; true when a file may have become complete with it.
    bool add(const tape::Block& block)
    {
        // The files need the blocks' bytes, states and places, never their soft values or
        // traces: hours of capture keep only those.
        soFar.push_back(block);
        soFar.back().soft = std::vector<float>();
        soFar.back().trace = {};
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
                    std::vector<tape::Block>& blocks, takes::TakeTape& tape, double& seconds)
{
    Capture& capture = platformCapture();
    CaptureFormat format;
    if (const report::Result opened = capture.openNamed(options.device, wantedRate, format); !opened) {
        err << program << "sound card: " << opened.reason() << '\n' << std::flush;
        return LiveEnd::refused;
    }
    if (format.rate < recordings::lowestRate) {
        capture.close();
        err << program << "sound card: " << (options.device.empty() ? "default" : options.device) << " gives only "
            << format.rate << " samples a second; the tape needs " << recordings::lowestRate << " at least\n"
            << std::flush;
        return LiveEnd::refused;
    }
    recordings::WavWriter keep;
    if (!options.keepAudio.empty()) {
        if (const report::Result opened = keep.open(options.keepAudio, format.rate, format.sampleBytes); !opened) {
            capture.close();
            err << program << opened.reason() << '\n' << std::flush;
            return LiveEnd::refused;
        }
    }
    listing.header();
    err << program << "capturing from " << (options.device.empty() ? "default" : options.device) << " at "
        << format.rate << " Hz, " << 8 * format.sampleBytes << "-bit mono\n" << std::flush;

    StatusLine status;
    Terminal terminal(status, out, err);
    FileSaver saver(options, terminal);
    LiveEnd end = LiveEnd::whole;
    bool keepTold = false;
    {
        KeysTaken keys(platformKeyPoll());
        auto owned = std::make_unique<live::CaptureSignal>(capture, keys.keys, format,
                                                           options.keepAudio.empty() ? nullptr : &keep, terminal,
                                                           [&terminal](const live::Meter& m) { terminal.draw(m); });
        live::CaptureSignal& live = *owned;
        if (!live.begin()) {
            err << program << "out of memory for the capture buffers\n" << std::flush;
            return LiveEnd::refused;
        }
        // Conditioned or not as the decoder wants it, and ended after as long as a recording
        // may last, as for a recording: an endless capture holds no more than that.
        const DecoderInfo& decoder = decoderFor(options.decoder);
        std::unique_ptr<recordings::SignalSource> capped = recordings::capped(std::move(owned));
        std::unique_ptr<recordings::SignalSource> signal =
            decoder.conditioned ? recordings::conditioned(std::move(capped)) : std::move(capped);
        terminal.redraw = [&terminal, &live] { terminal.draw(live.meter()); };
        // The capture's images are written as a recording of it would be.
        DecodedSignal decoded = decoder.decode(*signal, 0, [&](const tape::Block& b) {
            const bool fileEnds = saver.add(b);
            terminal.around([&] { listing.block(b); });
            if (fileEnds)
                saver.save();
        }, keptTraces(!options.report.empty()), Transcribe::tape);
        blocks = std::move(decoded.blocks);
        tape.timeline = std::move(decoded.timeline);
        tape.places = std::move(decoded.places);
        terminal.redraw = nullptr;
        seconds = live.meter().seconds;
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
    if (const report::Result closed = keep.close(); !closed && !keepTold) {
        err << program << closed.reason() << '\n';
        end = LiveEnd::broken;
    } else if (!closed && !keep.leftAsItWas().empty()) {
        err << program << keep.leftAsItWas() << '\n';
    }
    err << std::flush;
    return end;
}

} // namespace velmorin::rescue
