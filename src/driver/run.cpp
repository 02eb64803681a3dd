#include "driver/run.h"

#include "blocks/tape_block.h"
#include "decode/calibrate.h"
#include "decode/signal.h"
#include "driver/options.h"
#include "report/report.h"
#include "output/output_block.h"
#include "sources/raw_file_source.h"
#include "sources/sound_card_source.h"
#include "sources/wav_file_source.h"

#include <cstdlib>
#include <iostream>

namespace velmorin {

namespace {

// One object of each source for the whole run; creating them opens nothing.
RawFileSource rawFileSource;
WavFileSource wavFileSource;
SoundCardSource soundCardSource;

SampleSource& sourceFor(SourceKind kind)
{
    switch (kind) {
    case SourceKind::RawFile: return rawFileSource;
    case SourceKind::WavFile: return wavFileSource;
    case SourceKind::SoundCard: break;
    }
    return soundCardSource;
}

// The run as the command line asks for it: a source that does not open ends the process
// with the help text.
int decodingRun(RunOptions& options)
{
    if (decodeRecording(options) != 0)
        printUsage();
    return 0;
}

} // namespace

int decodeRecording(RunOptions& options)
{
    // The signal state and the timing of an earlier recording in this process must not
    // leak into this one.
    resetSignalState();
    bitTiming = BitTiming{};

    SampleSource& source = sourceFor(options.source);
    if (!source.open(options.sampleName.c_str())) {
        std::cout << "Sample file not found.\n\n";
        // The listing keeps its one message; a file that exists but is refused, or a sound
        // card that cannot capture, also says why on standard error.
        const std::string reason = source.failureReason();
        if (!reason.empty()) {
            const std::string who = options.source == SourceKind::SoundCard ? "sound card" : options.sampleName;
            std::cerr << who << ": " << reason << '\n' << std::flush;
        }
        return 1;
    }
    currentSource = &source;

    TapeBlock block;
    try {
        calibrate();
        std::cout << "name\tload\texec\tblock\tlength\tflag (80=last)\n";
        while (!source.atEnd()) {
            readBlock(block);
            if (block.ok)
                outputBlock(block, options.output);
        }
    } catch (const GiveUpInputEx& endOfInput) {
        writeReport(debugLog, endOfInput);
    }
    block.data.clear();
    block.data.shrink_to_fit();
    source.close();
    currentSource = nullptr;
    std::cout.flush();
    return 0;
}

void printUsage()
{
    std::cout << bannerText() << std::flush;
    std::cout << helpText();
    std::cout.flush();
    std::exit(1);
}

int velmorinMain(int argc, const char* const* argv)
{
    RunOptions options;
    const ParseResult parsed = parseCommandLine(argc, argv, options);
    switch (parsed.status) {
    case ParseStatus::Usage: printUsage();
    case ParseStatus::UnknownSwitch:
        std::cerr << "unknown switch " << parsed.argument << '\n' << std::flush;
        printUsage();
    case ParseStatus::MissingName:
        std::cerr << "option " << parsed.argument << " needs a file name" << '\n' << std::flush;
        printUsage();
    case ParseStatus::Run: break;
    }
    if (options.debug)
        openDebugLog();
    return decodingRun(options);
}

} // namespace velmorin
