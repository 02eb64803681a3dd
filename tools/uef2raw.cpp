// uef2raw: renders the tape chunks of a UEF image (plain or gzip-compressed) as unsigned 8-bit
// samples through our own signal writer.
#include "converter_main.h"

#include <cmath>
#include <cstdio>

using namespace tapegen;

namespace {

// Hands runConverter a usage text and two callbacks that share one SignalSettings by reference:
// option fills it from the command line, and convert renders with whatever it holds by then, so
// options count only when taken before convert runs. convert passes the file to uefToSamples, then
// turns the returned UefInfo into a summary of version, sample count and chunks rendered or
// skipped.
const char usageText[] =
    "usage: uef2raw [--rate N] [--square] [--snr DB [--seed N]] INPUT.uef OUTPUT.raw|OUTPUT.wav\n"
    "  renders tape bytes, carrier tone and gaps at N samples per second (default 44100);\n"
    "  --snr adds white Gaussian noise DB below the tone's power (seed N, default 1)\n";

// Each entry brings its own leading space, so the list follows a word directly: id 0x0100 seen 3
// times gives " 0100*3". The map keeps the ids in ascending order.
std::string chunkList(const std::map<uint16_t, int>& chunks)
{
    std::string text;
    char item[32];
    for (const auto& [id, count] : chunks) {
        std::snprintf(item, sizeof item, " %04x*%d", id, count);
        text += item;
    }
    return text.empty() ? " none" : text;
}

} // namespace

int main(int argc, char** argv)
{
    SignalSettings signal;
    // False has two meanings, told apart by problem: filled when a known option has a bad value,
    // untouched when the option is not one of these. On success at stays on the last argument
    // used, not past it.
    auto option = [&](int& at, int count, char** arguments, std::string& problem) {
        const std::string argument = arguments[at];
        if (argument == "--square") {
            signal.shape = Shape::square;
            return true;
        }
        if (argument == "--snr" || argument == "--seed") {
            const char* value = at + 1 < count ? arguments[at + 1] : "";
            char* end = nullptr;
            const double number = std::strtod(value, &end);
            // end == value means no number was found and *end != 0 that text follows it. The range
            // is tested negated so that NaN is refused too.
            if (end == value || *end != 0 || !(number >= -20 && number <= (argument == "--snr" ? 100 : 1e6)) ||
                (argument == "--seed" && (number < 0 || number != std::floor(number)))) {
                problem = argument;
                problem += argument == "--snr" ? " wants a number of dB from -20 to 100" : " wants a number from 0 to 1000000";
                return false;
            }
            // A sine of the rendered amplitude has power amplitude^2 / 2.
            if (argument == "--snr")
                signal.noise = signal.amplitude / std::sqrt(2.0) * std::pow(10.0, -number / 20);
            else
                signal.seed = static_cast<uint32_t>(number);
            ++at;
            return true;
        }
        if (argument != "--rate")
            return false;
        auto rate = at + 1 < count ? parseUnsigned(arguments[at + 1]) : std::nullopt;
        if (!rate || *rate < 8000 || *rate > 192000) {
            problem = "--rate wants a number from 8000 to 192000";
            return false;
        }
        signal.sampleRate = static_cast<int>(*rate);
        ++at;
        return true;
    };
    auto convert = [&](const std::vector<uint8_t>& file) {
        UefInfo info;
        Converted result;
        result.samples = uefToSamples(file, signal, info);
        result.sampleRate = signal.sampleRate;
        // The minor version is padded to two digits, so 0 and 5 print as 0.05, apart from 0.50.
        result.summary = "uef2raw: UEF " + std::to_string(info.majorVersion) + "." +
                         (info.minorVersion < 10 ? "0" : "") + std::to_string(info.minorVersion) +
                         (info.compressed ? " (gzip)" : "") + ", " + std::to_string(result.samples.size()) +
                         " samples; rendered" + chunkList(info.rendered) + "; skipped" + chunkList(info.skipped) + "\n";
        if (info.truncated)
            result.summary += "uef2raw: the last chunk is cut short and was left out\n";
        return result;
    };
    return runConverter(argc, argv, {"uef2raw", usageText, option, convert});
}
