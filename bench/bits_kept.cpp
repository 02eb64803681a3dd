// The share of a tape's data bits that an image made of it keeps, in order, and whether it
// keeps them between the same tones and silences: velmorin-bits-kept ORIGINAL COPY...
// ORIGINAL and each COPY are tape images (UEF, plain or gzip). One line per copy:
//   COPY<TAB>kept<TAB>of<TAB>percent<TAB>same tape (or the first difference)
// On standard error, the original's length and the memory its timeline takes.
// Exit status 0 when every copy keeps every bit between the same tones and silences, 1 when
// one does not, 2 when a file cannot be read.
#include "tape/compare.h"
#include "tapeimage/uef.h"

#include <cstdio>
#include <string>

using namespace velmorin;

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: velmorin-bits-kept ORIGINAL.uef COPY.uef...\n");
        return 2;
    }
    const tapeimage::UefImage original = tapeimage::readUefFile(argv[1]);
    if (!original.error.empty()) {
        std::fprintf(stderr, "velmorin-bits-kept: %s: %s\n", argv[1], original.error.c_str());
        return 2;
    }
    const tape::TapeBits want = tape::tapeBits(original.timeline);
    // The timeline's own size, for the memory it takes per hour of tape.
    std::fprintf(stderr, "%s: %.0f s of tape, %zu stretches, %zu bytes held by its timeline\n", argv[1],
                 original.timeline.seconds(), original.timeline.size(), original.timeline.memoryBytes());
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
