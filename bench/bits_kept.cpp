// The share of a tape's data bits that an image made of it keeps, in order, and whether it
// keeps them between the same tones and silences: velmorin-bits-kept ORIGINAL COPY...
// Each COPY is a tape image (UEF, plain or gzip); ORIGINAL is one too, or a CSW, whose pulses
// are the tape's cycles as they stand: each half cycle shorter than the middle of the two
// tones' is of the high tone, a pulse longer than a few low ones is silence, a run of high
// cycles longer than any byte holds is lead tone, and every other cycle is kept as it came, so
// that the reference is the tape itself and no decoder's reading of it. One line per copy:
//   COPY<TAB>kept<TAB>of<TAB>percent<TAB>same tape (or the first difference)
// On standard error, the original's length and the memory its timeline takes.
// Exit status 0 when every copy keeps every bit between the same tones and silences, 1 when
// one does not, 2 when a file cannot be read.
#include "recordings/recordings.h"
#include "tape/compare.h"
#include "tapeimage/uef.h"

#include <cstdio>
#include <string>

using namespace velmorin;

namespace {

// Half cycles at 1200 Hz base: 1/4800 s of the high tone, 1/2400 s of the low one.
constexpr double highHalf = 1.0 / 4800, lowHalf = 1.0 / 2400;
constexpr double toneBetween = (highHalf + lowHalf) / 2;
// A pulse this long is no cycle of either tone: silence (or a gap the machine hears as one).
constexpr double silenceFrom = 4 * lowHalf;
// High cycles in a row beyond what a byte can hold (nine ones and idle bits: 2 cycles each,
// and a margin): lead tone.
constexpr uint64_t toneFrom = 48;

// The CSW's pulses as a timeline of tones, silences and cycles (base 1200 Hz, 1200 baud).
tape::Timeline pulsesOf(recordings::SignalSource& signal)
{
    tape::Timeline t;
    std::vector<bool> pending;  // cycles since the last tone or silence, true = high
    uint64_t highRun = 0;
    auto flushCycles = [&](size_t keep) {
        for (size_t i = 0; i < keep; ++i)
            t.addCycle(pending[i]);
        pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(keep));
    };
    auto endRun = [&] {
        if (highRun >= toneFrom) {
            flushCycles(pending.size() - highRun);
            t.addTone(highRun);
            pending.clear();
        }
        highRun = 0;
    };
    int halves = 0;
    bool firstHigh = false;
    auto half = [&](double seconds) {
        if (seconds >= silenceFrom) {
            endRun();
            flushCycles(pending.size());
            halves = 0;
            t.addSilence(seconds);
            return;
        }
        const bool high = seconds < toneBetween;
        if (halves == 0) {
            firstHigh = high;
            halves = 1;
            return;
        }
        halves = 0;
        const bool cycleHigh = firstHigh && high;
        if (!cycleHigh)
            endRun();
        pending.push_back(cycleHigh);
        highRun += cycleHigh ? 1 : 0;
    };
    std::vector<float> samples(65536);
    const double rate = signal.rate();
    int level = 0;
    uint64_t run = 0;
    for (size_t n; (n = signal.read(samples.data(), samples.size())) > 0;) {
        for (size_t i = 0; i < n; ++i) {
            const int now = samples[i] > 0 ? 1 : -1;
            if (now != level && level != 0) {
                half(static_cast<double>(run) / rate);
                run = 0;
            }
            level = now;
            ++run;
        }
    }
    half(static_cast<double>(run) / rate);
    endRun();
    flushCycles(pending.size());
    return t;
}

// The original's timeline: a UEF's own, or a CSW's pulses; empty with error set when neither.
tape::Timeline originalOf(const char* path, std::string& error)
{
    tapeimage::UefImage image = tapeimage::readUefFile(path);
    if (image.error.empty())
        return std::move(image.timeline);
    recordings::Opened opened = recordings::openRecording(path, {});
    if (!opened.error.empty() || !opened.signal || opened.format.rfind("CSW", 0) != 0) {
        error = image.error;
        return {};
    }
    return pulsesOf(*opened.signal);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmorin-bits-kept ORIGINAL.uef|ORIGINAL.csw COPY.uef...\n");
        return 2;
    }
    std::string error;
    const tape::Timeline original = originalOf(argv[1], error);
    if (!error.empty()) {
        std::fprintf(stderr, "velmorin-bits-kept: %s: %s\n", argv[1], error.c_str());
        return 2;
    }
    const tape::TapeBits want = tape::tapeBits(original);
    // The timeline's own size, for the memory it takes per hour of tape.
    std::fprintf(stderr, "%s: %.0f s of tape, %zu stretches, %zu bytes held by its timeline\n", argv[1],
                 original.seconds(), original.size(), original.memoryBytes());
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        const tapeimage::UefImage copy = tapeimage::readUefFile(argv[i]);
        if (!copy.error.empty()) {
            std::fprintf(stderr, "velmorin-bits-kept: %s: %s\n", argv[i], copy.error.c_str());
            status = 2;
            continue;
        }
        const tape::TapeBits got = tape::tapeBits(copy.timeline);
        const tape::Kept kept = tape::bitsKept(want.bits, got.bits);
        std::string same = tape::differences(want, got);
        if (!same.empty() && status == 0)
            status = 1;
        std::printf("%s\t%llu\t%llu\t%.1f\t%s\n", argv[i], static_cast<unsigned long long>(kept.kept),
                    static_cast<unsigned long long>(kept.bits), 100 * kept.share(),
                    same.empty() ? "same tape" : same.c_str());
    }
    return status;
}
