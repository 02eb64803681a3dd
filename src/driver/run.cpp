#include "driver/run.h"

#include "blocks/classic_decoding.h"
#include "blocks/listing.h"
#include "decode/decoder.h"
#include "driver/options.h"
#include "output/output_block.h"
#include "report/report.h"
#include "report/sink.h"
#include "sources/raw_file_source.h"
#include "sources/sound_card_source.h"
#include "sources/wav_file_source.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace velmorin {

namespace {

// Only the source the command line chose is made: a file run sets up no sound card and no
// terminal.
std::unique_ptr<SampleSource> makeSource(SourceKind kind, report::Sink& messages)
{
    switch (kind) {
    case SourceKind::rawFile: return std::make_unique<RawFileSource>();
    case SourceKind::wavFile: return std::make_unique<WavFileSource>();
    case SourceKind::soundCard: break;
    }
    return std::make_unique<SoundCardSource>(messages);
}

// The listing on standard output and standard error.
class RunListing final : public ListingSink {
public:
    void heading() override { text.heading(); }
    void nameCharacter(char c) override { text.nameCharacter(c); }
    void field(BlockPart part, uint32_t value) override { text.field(part, value); }
    void attemptEnded(const BlockAttempt& attempt, const InputException* failure) override
    {
        errno = 0;
        text.attemptEnded(attempt, failure);  // flushes the listing
        noteListingError();
    }

    // The reason of the first failed write of the listing, kept as it happens since a later
    // call may change errno; 0 while every write went out.
    void noteListingError()
    {
        if (listingError == 0 && (std::ferror(stdout) != 0 || !std::cout))
            listingError = errno != 0 ? errno : EIO;
    }
    int listingError = 0;

private:
    TextListing text{std::cout, std::cerr};
};

// The output steps for every block read whole, after its line of the listing; their notes on
// standard output, their problems on standard error.
class RunOutput final : public tape::BlockSink {
public:
    explicit RunOutput(OutputSettings& settings) : settings(settings) {}
    void block(tape::Block&& block) override { outputBlock(block, settings, messages); }

private:
    OutputSettings& settings;
    report::StreamSink messages{std::cout, std::cerr};
};

// The run as the command line asks for it: a source that does not open ends the process
// with the help text.
int decodingRun(RunOptions& options)
{
    const int status = decodeRecording(options);
    if (status == 1)
        printUsage();
    return status;
}

} // namespace

int decodeRecording(RunOptions& options)
{
    // The sound card's messages during capture, on standard error in order with the listing.
    report::StreamSink messages(std::cout, std::cerr);
    const std::unique_ptr<SampleSource> source = makeSource(options.source, messages);
    if (!source->open(options.sampleName.c_str())) {
        std::cout << "Sample file not found.\n\n";
        // The listing keeps its one message; a file that exists but is refused, or a sound
        // card that cannot capture, also says why on standard error.
        const std::string reason = source->failureReason();
        if (!reason.empty()) {
            const std::string who = options.source == SourceKind::soundCard ? "sound card" : options.sampleName;
            std::cerr << who << ": " << reason << '\n' << std::flush;
        }
        return 1;
    }
    if (options.source != SourceKind::soundCard)
        options.output.sampleFile = options.sampleName;
    return decodeRecording(options, *source);
}

int decodeRecording(RunOptions& options, SampleSource& source)
{
    // Every recording gets a decoder of its own: nothing of an earlier one leaks into it.
    ClassicDecoder decoder(source);
    if (options.debug)
        openDebugLog(decoder.debugLog);
    RunListing listing;
    RunOutput output(options.output);
    decodeBlocks(decoder, listing, output);
    source.close();
    // The listing is an output too: one that could not be written (a full disc, a closed
    // pipe that does not stop us) is said, and the run does not pass for a clean one.
    errno = 0;
    std::cout.flush();
    std::fflush(stdout);
    listing.noteListingError();
    if (listing.listingError != 0) {
        std::cerr << "Can't write standard output: " << std::strerror(listing.listingError) << '\n' << std::flush;
        return 2;
    }
    return options.output.failures.any ? 2 : 0;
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
#ifdef SIGXFSZ
    // A file grown past the size limit fails its write like a full disc, and is said, instead
    // of ending the process half way.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // A reader of the listing that has gone (`| head -1`) fails the listing's writes with
    // EPIPE, which is said at the end like a full disc, instead of ending the process before
    // the files and the disc image are written.
    std::signal(SIGPIPE, SIG_IGN);
    RunOptions options;
    const ParseResult parsed = parseCommandLine(argc, argv, options);
    switch (parsed.status) {
    case ParseStatus::usage: printUsage();
    case ParseStatus::unknownSwitch:
        std::cerr << "unknown switch " << parsed.argument << '\n' << std::flush;
        printUsage();
    case ParseStatus::missingName:
        std::cerr << "option " << parsed.argument << " needs a file name" << '\n' << std::flush;
        printUsage();
    case ParseStatus::run: break;
    }
    return decodingRun(options);
}

} // namespace velmorin
