// The rescue command's command line.
#pragma once

#include "rescue/decoders.h"
#include "recordings/recordings.h"

#include <string>
#include <vector>

namespace velmorin::rescue {

struct Options {
    std::vector<std::string> recordings;  // the takes, in order
    std::string outputDir;                // -o: empty when no files are saved
    bool catalog = false;
    std::string ssd;
    std::string discTitle;                // --disc-title: the title of every disc image begun
    std::string uef;
    bool uefGzip = false;                 // --uef-gzip, or a name ending in .gz
    std::string csw;                      // --csw: the tape as a CSW recording
    int cswRate = 44100;                  // --csw-rate
    std::string report;                   // --report: the HTML page of the tape
    bool json = false;
    bool quiet = false;
    recordings::OpenOptions open;         // --channel, --raw-rate
    DecoderKind decoder = decoders().front().kind;
    bool live = false;                    // --live: from the sound card instead of RECORDINGs
    std::string device;                   // --device: the sound card's input; empty: the default
    std::string keepAudio;                // --keep-audio: the capture kept as a WAV
};

enum class ParseStatus { run, help, version, usage };

struct ParseResult {
    ParseStatus status = ParseStatus::run;
    std::string message;  // for usage: what is wrong, without the program's name
    // For run: what the command line asked that is not done as asked (said on standard
    // error, without the program's name), such as a recording named twice and read once.
    std::vector<std::string> notes;
};

// GNU-style options anywhere among the RECORDINGs; "--" ends them.
ParseResult parseOptions(int argc, const char* const* argv, Options& options);

// The help text, ending in a line feed.
std::string helpText();

} // namespace velmorin::rescue
