// The robust decoder over the generator's tapes: a table of conditions against white-noise
// SNR, a few noise seeds each, with and without the CRC-aided repair. Prints, per cell, the
// files recovered byte-exact, the blocks repaired, and the blocks wrongly reported good.
// usage: velmorin-robust-sweep [--seeds N] [--snr a,b,c] [--only NAME]
#include "tape_trials.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Crosses a fixed list of recording conditions with a list of SNRs and decodes each recording
// twice from the same samples, so the two scores in a cell differ only by the repair option. Each
// condition starts from the default settings and changes at most a couple of fields; main then
// sets the SNR and noise seed in a copy of its channel. Scores are summed over the seeds into a
// cell, and false blocks from both decodes decide the exit status.
struct Condition {
    const char* name;
    tapegen::SignalSettings signal;
    tapegen::Channel channel;
    int baud = 1200;
};

std::vector<Condition> conditions()
{
    std::vector<Condition> all;
    // The change edits c in place before it is copied into the list, so each row below states only
    // what differs from the defaults.
    auto add = [&](const char* name, auto change) {
        Condition c{name, {}, {}, 1200};
        change(c);
        all.push_back(c);
    };
    add("plain 44100", [](Condition&) {});
    add("speed 0.90", [](Condition& c) { c.signal.speed = 0.90; });
    add("speed 1.10", [](Condition& c) { c.signal.speed = 1.10; });
    add("flutter 3% 5 Hz", [](Condition& c) { c.signal.flutterDepth = 0.03, c.signal.flutterRate = 5; });
    add("hum 0.3", [](Condition& c) { c.channel.humLevel = 0.3; });
    add("DC 0.5", [](Condition& c) { c.channel.dc = 0.5; });
    add("low-pass 3 kHz", [](Condition& c) { c.channel.lowPassHz = 3000; });
    add("clipped at 0.5", [](Condition& c) { c.channel.clip = 0.5; });
    add("-48 dBFS", [](Condition& c) { c.channel.levelDb = -48; });
    add("inverted", [](Condition& c) { c.signal.inverted = true; });
    add("11025 Hz", [](Condition& c) { c.signal.sampleRate = 11025; });
    add("22050 Hz", [](Condition& c) { c.signal.sampleRate = 22050; });
    add("48000 Hz", [](Condition& c) { c.signal.sampleRate = 48000; });
    add("96000 Hz", [](Condition& c) { c.signal.sampleRate = 96000; });
    add("300 baud", [](Condition& c) { c.baud = 300; });
    return all;
}

} // namespace

int main(int argc, char** argv)
{
    int seeds = 4;
    std::vector<double> snrs = {6, 3, 2, 1, 0, -1, -2, -4};
    std::string only;
    for (int i = 1; i < argc; ++i) {
        // An option given last, without its value, fails the i + 1 test and falls through to the
        // usage message and exit code 2.
        if (!std::strcmp(argv[i], "--seeds") && i + 1 < argc) {
            seeds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--snr") && i + 1 < argc) {
            // The given list replaces the default SNRs; "3,0,-2" makes three columns, in that
            // order.
            snrs.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                snrs.push_back(std::atof(item.c_str()));
        } else if (!std::strcmp(argv[i], "--only") && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: velmorin-robust-sweep [--seeds N] [--snr a,b,c] [--only NAME]\n");
            return 2;
        }
    }
    std::printf("files recovered byte-exact with repair / without (repaired blocks, blocks wrongly good), %d seeds of 4 files\n", seeds);
    std::printf("%-18s", "condition");
    for (double snr : snrs)
        std::printf(" | %+5.1f dB          ", snr);
    std::printf("\n");
    int falseTotal = 0;
    for (const Condition& c : conditions()) {
        // The match is exact, spaces included, as in --only "speed 0.90".
        if (!only.empty() && only != c.name)
            continue;
        std::printf("%-18s", c.name);
        for (double snr : snrs) {
            trials::Score with, without;
            for (int seed = 1; seed <= seeds; ++seed) {
                const auto files = trials::someFiles(static_cast<uint32_t>(seed), 4);
                // A copy, because the condition is const and its channel serves every SNR and seed
                // of the row.
                tapegen::Channel channel = c.channel;
                channel.snrDb = snr;
                // Depends on the seed alone (7919, 15838, ...), so all cells of the table use the
                // same noise seeds.
                channel.seed = static_cast<uint32_t>(seed * 7919);
                const auto rec = trials::record(files, c.signal, channel, c.baud);
                velmorin::robust::Options options;
                const auto a = trials::score(files, trials::decode(rec.samples, rec.sampleRate, options));
                options.repair = false;
                const auto b = trials::score(files, trials::decode(rec.samples, rec.sampleRate, options));
                with.files += a.files, with.recovered += a.recovered, with.repaired += a.repaired, with.falseBlocks += a.falseBlocks;
                // The file count is not summed here: both decodes score the same files, so
                // with.files is the denominator for both.
                without.recovered += b.recovered, without.falseBlocks += b.falseBlocks;
            }
            falseTotal += with.falseBlocks + without.falseBlocks;
            // With four seeds a cell covers 4 * 4 = 16 files, for example "14/16 11/16 r5 f0".
            std::printf(" | %2d/%2d %2d/%2d r%-2d f%d", with.recovered, with.files, without.recovered, with.files,
                        with.repaired, with.falseBlocks + without.falseBlocks);
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    std::printf("blocks wrongly reported good, all cells: %d\n", falseTotal);
    // Files that were not recovered do not fail the run; a single false block does.
    return falseTotal == 0 ? 0 : 1;
}
