/*
 * Turns the command line into an Options, or into the one message that says why it can't be used.
 * parseOptions runs getopt_long over its own copy of the arguments and stores each value as it
 * comes, then takes what is left as RECORDINGs. Rules that tie options to each other wait until
 * the whole line is read, as the options may come in any order. The first error ends the work with
 * a usage result, so Options may then be half filled and counts only when the status is run. The
 * scan goes through getopt's globals (optind, optarg, optopt), so two parses can't run at the same
 * time.
 */
#include "rescue/options.h"

#include "output/output_block.h"
#include "recordings/input.h"

#include <getopt.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace velmorin::rescue {

namespace {

// Numbered from 1000, above every character code: getopt_long returns these and the short letters
// through the same int, and typed() tells a letter by its being below 256.
enum LongOnly { catalogOption = 1000, ssdOption, uefOption, uefGzipOption, jsonOption, reportOption, rawRateOption,
                channelOption, decoderOption, versionOption, liveOption, deviceOption, keepAudioOption, cswOption,
                cswRateOption, discTitleOption };

// With a null flag in each entry, getopt_long returns the last column, so --quiet and -q arrive as
// the same case. The entry of zeros ends the table and must stay last.
constexpr option longOptions[] = {
    {"output", required_argument, nullptr, 'o'},
    {"catalog", no_argument, nullptr, catalogOption},
    {"ssd", required_argument, nullptr, ssdOption},
    {"disc-title", required_argument, nullptr, discTitleOption},
    {"uef", required_argument, nullptr, uefOption},
    {"uef-gzip", no_argument, nullptr, uefGzipOption},
    {"csw", required_argument, nullptr, cswOption},
    {"csw-rate", required_argument, nullptr, cswRateOption},
    {"json", no_argument, nullptr, jsonOption},
    {"report", required_argument, nullptr, reportOption},
    {"raw-rate", required_argument, nullptr, rawRateOption},
    {"channel", required_argument, nullptr, channelOption},
    {"decoder", required_argument, nullptr, decoderOption},
    {"live", no_argument, nullptr, liveOption},
    {"device", required_argument, nullptr, deviceOption},
    {"keep-audio", required_argument, nullptr, keepAudioOption},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, versionOption},
    {nullptr, 0, nullptr, 0},
};

using recordings::highestRate;
using recordings::lowestRate;

// Each file the run writes must be a file of its own, and none may be a RECORDING: one output
// would otherwise be written over by another, or the tape's own transcription by its copy.
std::string outputClash(const Options& options)
{
    // Pointers into options, so a new output that is one file needs only a line here to be
    // compared with all the others. The folder of -o is left out, as the names saved in it are
    // known only after decoding.
    const std::pair<const char*, const std::string*> outputs[] = {
        {"--ssd", &options.ssd},       {"--uef", &options.uef},
        {"--csw", &options.csw},       {"--report", &options.report},
        {"--keep-audio", &options.keepAudio}};
    for (size_t i = 0; i < std::size(outputs); ++i) {
        const auto& [option, name] = outputs[i];
        if (name->empty())
            continue;
        for (const std::string& recording : options.recordings) {
            if (sameFile(*name, recording))
                return std::string(option) + " names the RECORDING " + recording + ", which it would write over";
        }
        // Starting past i compares each pair once. Outputs that were not asked for are empty and
        // must not be taken as the same file.
        for (size_t j = i + 1; j < std::size(outputs); ++j) {
            if (!outputs[j].second->empty() && sameFile(*name, *outputs[j].second))
                return std::string(option) + " and " + outputs[j].first + " name the same file, " + *name;
        }
    }
    return {};
}

// A sample rate in Hz, within the rates a recording may have.
bool sampleRate(const std::string& value, int& rate)
{
    // Parsed into a local, so rate keeps its old value when the text is refused. The end must be
    // reached too: "44100Hz" parses as 44100 but stops at the H and is refused, as are an empty
    // value and "+44100", since from_chars takes no plus sign.
    int parsed = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (ec != std::errc() || end != value.data() + value.size() || parsed < lowestRate || parsed > highestRate)
        return false;
    rate = parsed;
    return true;
}

std::string rateUsage(const char* option, const std::string& value)
{
    return std::string(option) + " takes a sample rate in Hz from " + std::to_string(lowestRate) + " to " +
           std::to_string(highestRate) + ", not '" + value + "'";
}

// The notes are left empty: a usage error drops any gathered before it.
ParseResult usage(std::string message)
{
    return {ParseStatus::usage, std::move(message), {}};
}

bool endsWith(const std::string& text, const char* tail)
{
    // The length is tested first, since for a text shorter than the tail size() - n would wrap
    // round to a huge position and compare would throw.
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The option getopt_long stopped at, as typed: a short one by its letter (it may sit in a
// cluster), a long one as the argument before optind, without any "=value".
std::string typed(const std::vector<char*>& args, int next, int letter)
{
    // optopt holds the letter of a short option, 0 for an unknown long one, and the table's value
    // for a long one that lacks its argument. So --output without a value is named as -o, while
    // --ssd (1001) goes on to the text of the argument.
    if (letter > 0 && letter < 256 && letter != '?')
        return std::string("-") + static_cast<char>(letter);
    // The last entry of args is null, hence the test of the pointer besides that of the index.
    if (next < 1 || !args[static_cast<size_t>(next - 1)])
        return "?";
    // An unknown "--foo=3" is told as "--foo"; without an equals sign, find gives npos and the
    // whole text is kept.
    std::string text = args[static_cast<size_t>(next - 1)];
    return text.substr(0, text.find('='));
}

} // namespace

ParseResult parseOptions(int argc, const char* const* argv, Options& options)
{
    // getopt_long reorders its array: it gets a copy of its own.
    std::vector<std::string> owned(argv, argv + argc);
    // These point into the strings of owned, which must therefore not grow or be reassigned while
    // the scan runs.
    std::vector<char*> args;
    for (std::string& a : owned)
        args.push_back(a.data());
    // Ends the array as main's argv ends, beyond the argc entries.
    args.push_back(nullptr);

    // Options alone can't show whether these two were given: --csw-rate 44100 equals the default,
    // and --disc-title may be given an empty text. The checks after the scan need to know.
    bool cswRateGiven = false;
    bool discTitleGiven = false;
    optind = 0; // a fresh scan, also when called again in one process
    // Keeps getopt_long from printing messages of its own; the caller gets them in the ParseResult
    // instead.
    opterr = 0;
    for (;;) {
        // The leading colon makes a missing value come back as ':' instead of '?', which gives it
        // a message of its own. Long names may be shortened as far as they stay unique: --rep is
        // taken as --report, and an exact --uef wins over --uef-gzip.
        const int c = getopt_long(argc, args.data(), ":o:qh", longOptions, nullptr);
        if (c == -1)
            break;
        // optarg is null for options without a value. "--ssd=" does have one, an empty text, which
        // is why the cases below test for it: an empty name in Options means that the output was
        // not asked for.
        const std::string value = optarg ? optarg : "";
        switch (c) {
        case 'o':
            if (value.empty())
                return usage("option -o needs a folder name");
            options.outputDir = value;
            break;
        case catalogOption: options.catalog = true; break;
        case ssdOption:
            if (value.empty())
                return usage("option --ssd needs a disc image name");
            options.ssd = value;
            break;
        case discTitleOption:
            // Twelve characters is all a DFS catalogue holds; the machine shows them as typed.
            if (value.size() > 12)
                return usage("--disc-title takes at most 12 characters");
            // Bytes above 127 are refused whether char is signed (they are below the space) or not
            // (they are above the tilde), so the limit of 12 bytes is one of 12 characters as
            // well.
            if (std::any_of(value.begin(), value.end(), [](char ch) { return ch < ' ' || ch > '~'; }))
                return usage("--disc-title takes printable ASCII characters only");
            options.discTitle = value;
            discTitleGiven = true;
            break;
        case uefOption:
            if (value.empty())
                return usage("option --uef needs a file name");
            options.uef = value;
            break;
        case uefGzipOption: options.uefGzip = true; break;
        case cswOption:
            if (value.empty())
                return usage("option --csw needs a file name");
            options.csw = value;
            break;
        case cswRateOption:
            if (!sampleRate(value, options.cswRate))
                return usage(rateUsage("--csw-rate", value));
            cswRateGiven = true;
            break;
        case jsonOption: options.json = true; break;
        case reportOption:
            if (value.empty())
                return usage("option --report needs a file name");
            options.report = value;
            break;
        case 'q': options.quiet = true; break;
        case rawRateOption:
            if (!sampleRate(value, options.open.rawRate))
                return usage(rateUsage("--raw-rate", value));
            break;
        case channelOption:
            if (!recordings::parseChannel(value, options.open.channel))
                return usage("--channel takes auto, left, right or mix, not '" + value + "'");
            break;
        // One pass collects the names of the decoders that can be used, for the messages, and
        // looks for the value among all of them. So a decoder that is known but not built in gets
        // a different answer from a misspelt name.
        case decoderOption: {
            const DecoderInfo* found = nullptr;
            std::string names;
            for (const DecoderInfo& d : decoders()) {
                if (d.available())
                    names += (names.empty() ? "" : ", ") + std::string(d.name);
                if (value == d.name)
                    found = &d;
            }
            if (!found)
                return usage("--decoder takes " + names + ", not '" + value + "'");
            if (!found->available())
                return usage("the " + value + " decoder is not built into this version (there is: " + names + ")");
            options.decoder = found->kind;
            break;
        }
        case liveOption: options.live = true; break;
        case deviceOption:
            if (value.empty())
                return usage("option --device needs a device name");
            options.device = value;
            break;
        case keepAudioOption:
            if (value.empty())
                return usage("option --keep-audio needs a file name");
            options.keepAudio = value;
            break;
        // Help and version return on the spot: what follows them is not looked at, and the rules
        // between options are not applied. An error earlier on the line still comes first.
        case 'h': return {ParseStatus::help, {}, {}};
        case versionOption: return {ParseStatus::version, {}, {}};
        case ':': return usage("option " + typed(args, optind, optopt) + " needs a value");
        default: return usage("unknown option " + typed(args, optind, optopt));
        }
    }
    ParseResult result;
    // By now getopt_long has moved the arguments that are no options to the end, so "one.wav -q
    // two.wav" leaves both recordings from optind on. Behind "--", a name that begins with a dash
    // arrives here too.
    for (int i = optind; i < argc; ++i) {
        const std::string recording = args[static_cast<size_t>(i)];
        // The same file named again (by another path or a link too) is no second take: read
        // twice it would only weigh the one take double in the merge.
        const auto earlier = std::find_if(options.recordings.begin(), options.recordings.end(), [&](const std::string& r) {
            // Standard input is matched by its name alone and not looked up as a file, so "-"
            // equals only another "-".
            if (r == recordings::standardInput || recording == recordings::standardInput)
                return r == recording;
            return sameFile(r, recording);
        });
        if (earlier == options.recordings.end()) {
            options.recordings.push_back(recording);
            continue;
        }
        // A file named twice can be dropped with a note, but a second "-" is an error.
        if (recording == recordings::standardInput)
            return usage("standard input (-) can be read only once");
        // The number is the place among the recordings kept, counted from 1: for "a a b b" the
        // second b is told as the same file as take 2, though it was the third argument.
        result.notes.push_back(recording + ": the same file as take " +
                               std::to_string(earlier - options.recordings.begin() + 1) + " (" + *earlier +
                               "), read once");
    }

    // From here on each option is held against the others, and the first rule broken is the one
    // told.
    if (options.live && !options.recordings.empty())
        return usage("--live takes no RECORDING: the tape comes from the sound card");
    if (!options.live && !options.device.empty())
        return usage("--device needs --live");
    if (!options.live && !options.keepAudio.empty())
        return usage("--keep-audio needs --live");
    if (options.recordings.empty() && !options.live)
        return usage("no RECORDING given");
    if (options.catalog && options.outputDir.empty())
        return usage("--catalog needs -o DIR: the catalogue lies beside the files");
    // Asks whether the option was given, not whether the title has text, so an empty title without
    // --ssd is refused as well.
    if (discTitleGiven && options.ssd.empty())
        return usage("--disc-title needs --ssd IMAGE");
    if (options.uefGzip && options.uef.empty())
        return usage("--uef-gzip needs --uef FILE");
    if (cswRateGiven && options.csw.empty())
        return usage("--csw-rate needs --csw FILE");
    if (std::string clash = outputClash(options); !clash.empty())
        return usage(std::move(clash));
    // Follows the --uef-gzip check, which concerns only the option itself. The ending is compared
    // with its case, so "tape.uef.GZ" does not switch compression on, and an empty name can't
    // match.
    if (endsWith(options.uef, ".gz"))
        options.uefGzip = true;
    return result;
}

// Some facts are written here by hand and must be changed together with the code: the rate of
// 44100 is the default in Options, the 12 characters are the limit in parseOptions, and the
// decoders' names there come from decoders().
std::string helpText()
{
    return "Usage: velmorin-rescue [OPTIONS] RECORDING...\n"
           "       velmorin-rescue --live [OPTIONS]\n"
           "Decodes BBC Micro tape recordings (audio of any kind, UEF and CSW tape images) into\n"
           "their files. Several RECORDINGs are takes of one tape: every block comes from a take\n"
           "that read it cleanly, else from the copies combined bit by bit. A RECORDING of -\n"
           "is read from standard input.\n"
           "\n"
           "  -o, --output DIR    save every file found into DIR (damaged ones as NAME.partial)\n"
           "      --catalog       with -o: write DIR/__CATALOG__, one line per complete file\n"
           "      --ssd IMAGE     add every complete file to a DFS disc image\n"
           "      --disc-title TEXT\n"
           "                      with --ssd: the title of a disc image begun (12 characters)\n"
           "      --uef FILE      write the tape as a UEF image (FILE.gz: compressed)\n"
           "      --uef-gzip      compress the UEF image whatever its name\n"
           "      --csw FILE      write the tape as a CSW recording (a square wave, Z-RLE)\n"
           "      --csw-rate HZ   its sample rate (default 44100)\n"
           "      --json          JSON lines on standard output instead of the listing\n"
           "      --report FILE   write FILE as one HTML page: the tape, its files and blocks,\n"
           "                      and a picture of the signal at every damaged or repaired block\n"
           "      --raw-rate HZ   read unrecognised files as raw unsigned 8-bit samples at HZ\n"
           "      --channel auto|left|right|mix\n"
           "                      which channel of a stereo recording (auto: the one with the tape)\n"
           "      --decoder NAME  robust (the default: reads weak and distorted recordings)\n"
           "                      or classic (the decoder velmorin has)\n"
           "      --live          decode from the sound card as the tape plays, with a status\n"
           "                      line on the terminal; q, Escape or Ctrl-C stops\n"
           "      --device NAME   with --live: the ALSA capture device (default: default)\n"
           "      --keep-audio FILE.wav\n"
           "                      with --live: keep everything captured as a WAV\n"
           "  -q, --quiet         no listing of the blocks, only the summary\n"
           "  -h, --help          this text\n"
           "      --version       the program's version\n"
           "\n"
           "Exit status: 0 every file complete and every output written; 2 a file damaged or\n"
           "incomplete, no block found, or an output not written; 1 a usage error or no\n"
           "RECORDING readable.\n";
}

} // namespace velmorin::rescue
