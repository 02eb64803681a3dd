// The share of a tape's data bits that an image made of it keeps, in order, and whether it
// keeps them between the same tones and silences:
//   velmorin-bits-kept [--segments] ORIGINAL COPY...
// Each COPY is a tape image (UEF, plain or gzip); ORIGINAL is one too, or a CSW. A CSW's pulses
// are read literally as the tape's cycles (tests/support/pulse_reading.h), and then each copy is
// read the same way from the pulses it would be written as, so that the reference is the tape
// itself and no decoder's reading of it, and bits at any baud compare as the cycles they are.
// One line per copy:
//   COPY<TAB>kept<TAB>of<TAB>percent<TAB>same tape (or the first difference)
// --segments first lists each tape's segments (tone and silence lengths, data bit counts, and of
// the original's data the bits the copy kept).
// On standard error, the original's length and the memory its timeline takes.
// Exit status 0 when every copy keeps every bit between the same tones and silences, 1 when
// one does not, 2 when a file cannot be read.
#include "recordings/recordings.h"
#include "tape/compare.h"
#include "support/pulse_reading.h"
#include "tapeimage/uef.h"

#include <cstdio>
#include <string>

using namespace velmorin;

namespace {

// The original's timeline: a UEF's own, or a CSW's pulses (pulses set); empty with error set
// when neither.
tape::Timeline originalOf(const char* path, bool& pulses, std::string& error)
{
    pulses = false;
    tapeimage::UefImage image = tapeimage::readUefFile(path);
    if (image.error.empty())
        return std::move(image.timeline);
    recordings::Opened opened = recordings::openRecording(path, {});
    if (!opened.error.empty() || !opened.signal || opened.format.rfind("CSW", 0) != 0) {
        error = image.error;
        return {};
    }
    pulses = true;
    return testsupport::pulsesAsTape(*opened.signal);
}

// Each segment with its start on the tape, and for the original's data how many of its bits the
// copy kept.
void printSegments(const char* name, const tape::TapeBits& t, const std::vector<tape::KeptRun>* runs = nullptr)
{
    std::vector<testsupport::StretchKept> kept;
    if (runs)
        kept = testsupport::keptByStretch(t, *runs);
    for (size_t i = 0, k = 0; i < t.segments.size(); ++i) {
        const auto& s = t.segments[i];
        if (s.kind == tape::TapeBits::Kind::bits) {
            std::printf("%s\t%zu\t%.3f\tdata\t%llu bits from %llu", name, i, s.start, static_cast<unsigned long long>(s.count),
                        static_cast<unsigned long long>(s.firstBit));
            if (runs)
                std::printf("\tkept %llu", static_cast<unsigned long long>(kept[k++].kept));
            std::printf("\n");
        } else {
            std::printf("%s\t%zu\t%.3f\t%s\t%.4f s\n", name, i, s.start, s.kind == tape::TapeBits::Kind::tone ? "tone" : "silence",
                        s.seconds);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    const bool segments = argc > 1 && std::string(argv[1]) == "--segments";
    if (segments) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmorin-bits-kept [--segments] ORIGINAL.uef|ORIGINAL.csw COPY.uef...\n");
        return 2;
    }
    std::string error;
    bool pulses = false;
    const tape::Timeline original = originalOf(argv[1], pulses, error);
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
        const tape::TapeBits got = tape::tapeBits(pulses ? testsupport::pulsesAsTape(copy.timeline) : copy.timeline);
        const std::vector<tape::KeptRun> runs = tape::keptRuns(want.bits, got.bits);
        tape::Kept kept{want.bits.size(), 0};
        for (const tape::KeptRun& run : runs)
            kept.kept += run.length;
        if (segments) {
            printSegments(argv[1], want, &runs);
            printSegments(argv[i], got);
        }
        std::string same = tape::differences(want, got);
        if (!same.empty() && status == 0)
            status = 1;
        std::printf("%s\t%llu\t%llu\t%.1f\t%s\n", argv[i], static_cast<unsigned long long>(kept.kept),
                    static_cast<unsigned long long>(kept.bits), 100 * kept.share(),
                    same.empty() ? "same tape" : same.c_str());
    }
    return status;
}
