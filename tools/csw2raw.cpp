// csw2raw: turns a CSW pulse recording into unsigned 8-bit samples at the recording's own rate,
// a square wave that keeps the real tape's timing, drift and flutter.
#include "converter_main.h"

#include <cstdio>

using namespace tapegen;

namespace {

// The work is split between two callbacks handed to runConverter: option takes the level switches,
// and convert turns the file's bytes into samples and a summary. They share the levels object by
// reference, so a switch only counts if it is parsed before the conversion runs. cswToSamples does
// the decoding and also fills in the info from which the sample rate and the summary are taken.
const char usageText[] =
    "usage: csw2raw [--low N] [--high N] INPUT.csw OUTPUT.raw|OUTPUT.wav\n"
    "  reads CSW version 1 or 2 (plain or zlib-compressed pulses) and writes the square wave\n"
    "  they describe at the recording's sample rate; the levels default to 48 and 208\n";

} // namespace

int main(int argc, char** argv)
{
    CswLevels levels;
    auto option = [&](int& at, int count, char** arguments, std::string& problem) {
        const std::string argument = arguments[at];
        if (argument != "--low" && argument != "--high")
            return false;
        auto level = at + 1 < count ? parseUnsigned(arguments[at + 1]) : std::nullopt;
        // A switch that comes last has no level after it and gets the same message as 256 does.
        if (!level || *level > 255) {
            problem = argument + " wants a level from 0 to 255";
            return false;
        }
        (argument == "--low" ? levels.low : levels.high) = static_cast<uint8_t>(*level);
        // Leaves at on the level, the last argument used up here.
        ++at;
        return true;
    };
    auto convert = [&](const std::vector<uint8_t>& file) {
        CswInfo info;
        Converted result;
        result.samples = cswToSamples(file, info, levels);
        result.sampleRate = static_cast<int>(info.sampleRate);
        char line[160];
        std::snprintf(line, sizeof line, "csw2raw: CSW %d.%02d, %u samples/s, %llu pulses, %zu samples\n",
                      info.majorVersion, info.minorVersion, static_cast<unsigned>(info.sampleRate),
                      static_cast<unsigned long long>(info.pulses), result.samples.size());
        result.summary = line;
        // A version 1 header holds no count, so its headerPulses stays 0 and would seem to
        // disagree.
        if (info.majorVersion == 2 && info.headerPulses != info.pulses) {
            std::snprintf(line, sizeof line, "csw2raw: the header promised %u pulses\n",
                          static_cast<unsigned>(info.headerPulses));
            result.summary += line;
        }
        return result;
    };
    return runConverter(argc, argv, {"csw2raw", usageText, option, convert});
}
