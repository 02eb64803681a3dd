// velmorin-tapegen: records host files onto a synthetic BBC Micro cassette, as a raw sample
// file or a WAV file, for trying the decoder and for long benchmark tapes.
#include "cli_args.h"
#include "tapegen/convert.h"
#include "tapegen/tapegen.h"

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using namespace tapegen;

namespace {

// Reads the whole command line first, filling the signal settings, the WAV layout and a list of
// files already loaded into memory, and only then checks that an output and at least one file were
// given. A TapeWriter built from those settings records the list, over and over if a length was
// asked for, and the samples go to disk in one piece. Listing lines are gathered alongside and
// printed last. Bad arguments travel as Usage exceptions to the end of main, where they are
// reported with the usage text; other exceptions give a plain message and status 1.
const char usageText[] =
    "usage: velmorin-tapegen -o TAPE.raw|TAPE.wav [options] NAME=path[:load[:exec[:L]]] ...\n"
    "  records each host file as a tape file NAME (at most 10 characters); load and exec are\n"
    "  hexadecimal (exec defaults to load, load to 0); L locks the file\n"
    "options:\n"
    "  -o FILE          output; .raw gives unsigned 8-bit samples, .wav a PCM WAV file\n"
    "  --rate N         samples per second (default 44100)\n"
    "  --bits 8|16      WAV sample size (default 8)\n"
    "  --channels 1|2   WAV channels (default 1; the second carries the inverted signal)\n"
    "  --amplitude X    peak deviation from the centre level, 1 to 127 (default 100)\n"
    "  --noise X        standard deviation of Gaussian noise (default 0)\n"
    "  --seed N         noise seed (default 1)\n"
    "  --inverted       the signal upside down\n"
    "  --square         square waves instead of sine waves\n"
    "  --speed X        tape speed factor, 0.5 to 2 (default 1.0)\n"
    "  --minutes N      repeat the files until the tape is N minutes long (at most 180)\n"
    "  --listing        print the listing lines the decoder should give for the tape\n";

constexpr size_t longestFile = 256 * 65536;  // block numbers are 16 bits
constexpr double longestTapeMinutes = 180;

// Not derived from std::exception, so main's two handlers keep a mistyped command line apart from
// a failure while working.
struct Usage {
    std::string message;
};

// Returns nullopt with error filled when the argument is refused. For example,
// DEMO=a.bin:1900:8023:L gives the name DEMO, the path a.bin, load 0x1900, exec 0x8023 and locked.
std::optional<TapeFile> parseFileArgument(const std::string& argument, std::string& error)
{
    // Only the first '=' separates, so the path may contain more of them.
    const size_t equals = argument.find('=');
    if (equals == std::string::npos) {
        error = "expected NAME=path: " + argument;
        return std::nullopt;
    }
    TapeFile file;
    file.name = argument.substr(0, equals);
    if (file.name.size() > 10) {
        error = "tape file name longer than 10 characters: " + file.name;
        return std::nullopt;
    }
    std::vector<std::string> parts;
    // Every colon splits, so the path ends at the first one. After a trailing colon at equals the
    // argument's length, which substr still accepts, and the last part is empty.
    for (size_t at = equals + 1;;) {
        const size_t colon = argument.find(':', at);
        parts.push_back(argument.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    if (parts.size() > 4 || parts[0].empty()) {
        error = "expected NAME=path[:load[:exec[:L]]]: " + argument;
        return std::nullopt;
    }
    if (parts.size() > 1) {
        auto load = parseUnsigned(parts[1], 16);
        if (!load) {
            error = "load address is not hexadecimal: " + parts[1];
            return std::nullopt;
        }
        // Exec follows load here and is overwritten below only when a third part is given.
        file.load = file.exec = *load;
    }
    if (parts.size() > 2) {
        auto exec = parseUnsigned(parts[2], 16);
        if (!exec) {
            error = "execution address is not hexadecimal: " + parts[2];
            return std::nullopt;
        }
        file.exec = *exec;
    }
    if (parts.size() > 3) {
        if (parts[3] != "L") {
            error = "expected L (locked) after the execution address: " + parts[3];
            return std::nullopt;
        }
        file.locked = true;
    }
    file.data = readWholeFile(parts[0]);
    // Exactly 16 MiB still passes: its 65536 blocks are numbered 0 to 65535, the most 16 bits can
    // hold.
    if (file.data.size() > longestFile) {
        error = "file too long for a tape (at most 16 MiB): " + parts[0];
        return std::nullopt;
    }
    return file;
}

} // namespace

int main(int argc, char** argv)
{
    SignalSettings signal;
    WavLayout wav;
    std::string output;
    double minutes = 0;
    bool listing = false;
    std::vector<TapeFile> files;

    try {
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            // Help wins as soon as it is met; arguments after it are not looked at.
            if (asksForHelp(argument))
                return showHelp(usageText);
            // Moves i on to the value, so the loop does not take it for an argument of its own. It
            // must be called just once per option, and it accepts the next argument even when that
            // starts with '-'.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw Usage{argument + " needs a value"};
                return argv[++i];
            };
            // Both bounds are allowed values.
            auto number = [&](double low, double high) {
                const std::string text = value();
                auto parsed = parseDecimal(text);
                if (!parsed || *parsed < low || *parsed > high)
                    throw Usage{argument + " wants a number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ", not " + text};
                return *parsed;
            };
            // Text that does not parse matches no choice and ends in the same throw as a number
            // outside the list.
            auto whole = [&](std::initializer_list<uint32_t> allowed) {
                const std::string text = value();
                auto parsed = parseUnsigned(text);
                for (uint32_t choice : allowed)
                    if (parsed && *parsed == choice)
                        return static_cast<int>(choice);
                throw Usage{argument + " does not take " + text};
            };

            if (argument == "-o") {
                output = value();
            } else if (argument == "--rate") {
                // A fraction is cut off: 44100.7 becomes 44100.
                signal.sampleRate = static_cast<int>(number(8000, 192000));
            } else if (argument == "--bits") {
                wav.bitsPerSample = whole({8, 16});
            } else if (argument == "--channels") {
                wav.channels = whole({1, 2});
            } else if (argument == "--amplitude") {
                signal.amplitude = number(1, 127);
            } else if (argument == "--noise") {
                signal.noise = number(0, 100);
            } else if (argument == "--seed") {
                const std::string text = value();
                auto seed = parseUnsigned(text);
                if (!seed)
                    throw Usage{"--seed wants a whole number, not " + text};
                signal.seed = *seed;
            } else if (argument == "--inverted") {
                signal.inverted = true;
            } else if (argument == "--square") {
                signal.shape = Shape::square;
            } else if (argument == "--speed") {
                signal.speed = number(0.5, 2);
            } else if (argument == "--minutes") {
                minutes = number(0, longestTapeMinutes);
            } else if (argument == "--listing") {
                listing = true;
            } else if (!argument.empty() && argument[0] == '-') {
                throw Usage{"unknown option " + argument};
            } else {
                // Whatever is not an option is a file, and files are recorded in the order given.
                std::string error;
                auto file = parseFileArgument(argument, error);
                if (!file)
                    throw Usage{error};
                files.push_back(std::move(*file));
            }
        }
        // Checked after the loop because options and files may come in any order.
        if (output.empty())
            throw Usage{"no output file (-o)"};
        if (!knownSamplesExtension(output))
            throw Usage{"the output name must end in .raw or .wav"};
        if (files.empty())
            throw Usage{"no files to record"};
        // Copied only now, since --rate may stand anywhere on the command line; the WAV layout
        // must carry the rate the signal is rendered at.
        wav.sampleRate = signal.sampleRate;

        TapeWriter tape(signal);
        std::string lines;
        // In samples: 2 minutes at 44100 a second are 2 * 60 * 44100 = 5292000.
        const double wanted = minutes * 60 * signal.sampleRate;
        // The length is tested after a full pass, so 0 minutes still records each file once, and a
        // longer tape ends with a complete set of files, usually somewhat past the length asked
        // for.
        do {
            for (const TapeFile& file : files) {
                tape.addFile(file);
                // Done inside the pass, so files that are repeated on the tape are repeated in the
                // listing as well.
                if (listing)
                    for (const BlockImage& block : splitIntoBlocks(file))
                        lines += listingLine(block);
            }
        } while (static_cast<double>(tape.samples().size()) < wanted);
        writeSamplesFile(output, tape.samples(), wav);
        // Held back until writeSamplesFile has returned, so an exception from it leaves no listing
        // on standard output.
        std::fputs(lines.c_str(), stdout);
        return 0;
    } catch (const Usage& problem) {
        return usageError("velmorin-tapegen", usageText, problem.message);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "velmorin-tapegen: %s\n", failure.what());
        return 1;
    }
}
