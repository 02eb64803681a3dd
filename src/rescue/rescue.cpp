#include "rescue/rescue.h"

#include "checksum/checksum.h"
#include "htmlreport/html_report.h"
#include "rescue/decoders.h"
#include "rescue/listing.h"
#include "rescue/live.h"
#include "rescue/merge_takes.h"
#include "rescue/options.h"
#include "rescue/output_check.h"
#include "rescue/outputs.h"
#include "rescue/take_decodes.h"
#include "recordings/input.h"
#include "recordings/recordings.h"
#include "tape/custom_data.h"
#include "tape/files.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <future>
#include <optional>
#include <ostream>

#ifndef VELMORIN_VERSION
#define VELMORIN_VERSION "unknown"
#endif

namespace velmorin::rescue {

namespace {

constexpr const char* program = "velmorin-rescue: ";

enum class TakeRead { refused, broken, whole };

// Now, as the report gives when it was made: "2026-12-26 07:12:05 UTC".
std::string nowUtc()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    return std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc) ? text : "";
}

// The command line as a shell would take it back: every argument that is not plainly safe in
// single quotes.
std::string commandLine(int argc, const char* const* argv)
{
    std::string line;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i] ? argv[i] : "";
        const bool plain = !arg.empty() && arg.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                 "0123456789-_./=:,+@%") == std::string::npos;
        std::string quoted = "'";
        for (char c : arg)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += (i ? " " : "") + (plain ? arg : quoted + "'");
    }
    return line;
}

// One signal's blocks as one take, listed as they come (or, decoded ahead on a thread of
// their own, once it is done); false when the signal failed before its end. alone: the only
// take, whose timeline then keeps no soft values (no merge of timelines reads them).
bool decodeTake(std::unique_ptr<recordings::SignalSource> source, const std::string& path, int take,
                const Options& options, Listing& listing, std::vector<tape::Block>& blocks, takes::TakeTape& tape,
                htmlreport::Take& about, DecodesAhead& ahead, bool alone, std::ostream& err)
{
    DecodedTake decoded;
    if (ahead.has(take)) {
        decoded = ahead.take(take);
        for (const tape::Block& b : decoded.blocks)
            listing.block(b);
    } else {
        decoded = decodeSignal(std::move(source), take, options.decoder, [&listing](const tape::Block& b) { listing.block(b); },
                               keptTraces(!options.report.empty()), alone ? Transcribe::tape : Transcribe::tapeAndSoft);
    }
    blocks = std::move(decoded.blocks);
    tape.timeline = std::move(decoded.timeline);
    tape.places = std::move(decoded.places);
    about.seconds = decoded.seconds;
    if (!decoded.failure.empty()) {
        err << program << path << ": " << decoded.failure << '\n' << std::flush;
        about.format += "; its signal failed before its end";
        return false;
    }
    return true;
}

// One recording's takes (one, or one per channel read apart), listed as they come, each given
// the next take number: refused when it could not be opened, broken when a signal failed
// before its end. about says how each was read, for the report. The listing is made when the
// first recording opens, numbering the takes when there are several. tapes gets each take's
// own timeline: a tape image's whole tape, the robust decoder's transcription of a signal,
// none where the decoder gives none.
TakeRead readRecording(const std::string& path, recordings::Opened opened, int recordings, const Options& options,
                       std::optional<Listing>& listing, std::ostream& out, std::vector<std::vector<tape::Block>>& takes,
                       std::vector<takes::TakeTape>& tapes, std::vector<htmlreport::Take>& about, DecodesAhead& ahead,
                       std::ostream& err)
{
    const int take = static_cast<int>(about.size());
    about.push_back({path, "", 0});
    if (!opened.error.empty()) {
        // The reason names the recording.
        err << program << opened.error << '\n' << std::flush;
        about.back().format = "could not be read";
        return TakeRead::refused;
    }
    about.back().format = opened.format;
    if (!listing)
        listing.emplace(out, options.json, options.quiet, recordings > 1 || !opened.otherTakes.empty());
    listing->header();
    for (const std::string& note : opened.notes)
        err << program << path << ": " << note << '\n';
    err << std::flush;
    if (opened.signal || ahead.has(take)) {
        if (!opened.channel.empty())
            about.back().format += ", " + opened.channel + " channel";
        std::vector<tape::Block> blocks;
        takes::TakeTape tape;
        const bool alone = recordings == 1 && opened.otherTakes.empty();
        bool whole = decodeTake(std::move(opened.signal), path, take, options, *listing, blocks, tape, about.back(),
                                ahead, alone, err);
        takes.push_back(std::move(blocks));
        tapes.push_back(std::move(tape));
        for (recordings::ChannelTake& other : opened.otherTakes) {
            about.push_back({path, opened.format + ", " + other.channel + " channel", 0});
            whole = decodeTake(std::move(other.signal), path, static_cast<int>(about.size()) - 1, options, *listing,
                               blocks, tape, about.back(), ahead, false, err) &&
                    whole;
            takes.push_back(std::move(blocks));
            tapes.push_back(std::move(tape));
        }
        return whole ? TakeRead::whole : TakeRead::broken;
    }
    // A tape image's length stays unknown: its strip ends after its last block.
    tapes.push_back({std::move(opened.timeline), std::move(opened.places)});
    for (tape::Block& b : opened.blocks) {
        b.take = take;
        listing->block(b);
    }
    takes.push_back(std::move(opened.blocks));
    if (!opened.failure.empty()) {
        err << program << path << ": " << opened.failure << '\n' << std::flush;
        about.back().format += "; cut short";
        return TakeRead::broken;
    }
    return TakeRead::whole;
}

} // namespace

int rescueMain(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    Options options;
    const ParseResult parsed = parseOptions(argc, argv, options);
    switch (parsed.status) {
    case ParseStatus::help: out << helpText() << std::flush; return allWell;
    case ParseStatus::version: out << "velmorin-rescue " << VELMORIN_VERSION << '\n' << std::flush; return allWell;
    case ParseStatus::usage:
        err << program << parsed.message << "\nTry 'velmorin-rescue --help' for more information.\n" << std::flush;
        return usageError;
    case ParseStatus::run: break;
    }
    for (const std::string& note : parsed.notes)
        err << program << note << '\n';

    const int count = options.live ? 1 : static_cast<int>(options.recordings.size());
    std::optional<Listing> listing;
    std::vector<std::vector<tape::Block>> takes;
    std::vector<htmlreport::Take> about;
    // What each take read on its own, for the report's strips (the merge takes the blocks).
    std::vector<std::vector<tape::Block>> ownBlocks;
    int read = 0;
    bool allWhole = true;
    takes::TakeTape liveTape;
    if (options.live) {
        // The tape is played once: an output that cannot be written is said before it is.
        if (!checkOutputs(options, err))
            return usageError;
        listing.emplace(out, options.json, options.quiet, false);
        std::vector<tape::Block> blocks;
        takes::TakeTape tape;
        double seconds = 0;
        const LiveEnd end = captureLive(options, *listing, out, err, blocks, tape, seconds);
        if (end == LiveEnd::refused)
            return usageError;
        allWhole = end == LiveEnd::whole;
        read = 1;
        about.push_back({"sound card " + (options.device.empty() ? std::string("default") : options.device),
                         options.keepAudio.empty() ? "live capture" : "live capture, kept as " + options.keepAudio,
                         seconds});
        ownBlocks.emplace_back();
        takes.push_back(std::move(blocks));
        liveTape = std::move(tape);
    }
    // Each take's own timeline, beside its blocks. A tape image read directly keeps its whole
    // tape: with one take, its images are written from it rather than from its blocks alone;
    // with several, the takes' timelines are merged around the merged blocks.
    std::vector<takes::TakeTape> tapes(takes.size());
    if (options.live)
        tapes.front() = std::move(liveTape);
    // Every recording opened first, so that all their takes but the first, which is listed as
    // it is decoded, are decoded side by side while the ones before them are listed.
    std::vector<recordings::Opened> opened;
    DecodesAhead ahead(options.decoder, DecodesAhead::spareCores(), keptTraces(!options.report.empty()));
    // The report and the JSON name each recording by its SHA-256: worked out beside the
    // decoding rather than after it.
    std::vector<std::future<std::string>> digests;
    const bool named = !options.report.empty() || options.json;
    for (int recording = 0, take = 0; recording < count && !options.live; ++recording) {
        const std::string& path = options.recordings[static_cast<size_t>(recording)];
        opened.push_back(recordings::openRecording(path, options.open));
        recordings::Opened& o = opened.back();
        digests.push_back(named && o.error.empty() ? std::async(std::launch::async, [path] { return checksum::sha256OfFile(path); })
                                                   : std::future<std::string>());
        if (o.error.empty() && o.signal) {
            if (take > 0)
                ahead.add(take, std::move(o.signal));
            for (recordings::ChannelTake& other : o.otherTakes)
                ahead.add(++take, std::move(other.signal));
        }
        ++take;
    }
    // Only a report of several takes draws what each read on its own.
    size_t takesOfRun = 0;
    for (const recordings::Opened& o : opened)
        takesOfRun += 1 + o.otherTakes.size();
    const bool ownStrips = !options.report.empty() && takesOfRun > 1;
    for (int recording = 0; recording < count && !options.live; ++recording) {
        const std::string& path = options.recordings[static_cast<size_t>(recording)];
        const size_t first = about.size(), taken = takes.size();
        const TakeRead outcome = readRecording(path, std::move(opened[static_cast<size_t>(recording)]), count, options,
                                               listing, out, takes, tapes, about, ahead, err);
        allWhole = allWhole && outcome == TakeRead::whole;
        if (outcome != TakeRead::refused)
            ++read;
        // Each take of the recording (one per channel read apart) has its own reading.
        std::future<std::string>& digest = digests[static_cast<size_t>(recording)];
        const std::string sha256 = outcome != TakeRead::refused && digest.valid() ? digest.get() : std::string();
        for (size_t t = first; t < about.size(); ++t) {
            about[t].sha256 = sha256;
            ownBlocks.emplace_back();
            if (ownStrips && outcome != TakeRead::refused)
                ownBlocks.back() = takes[taken + (t - first)];
        }
    }
    if (read == 0) {
        err << program << (count == 1 ? "the RECORDING could not be read\n" : "no RECORDING could be read\n")
            << std::flush;
        return usageError;
    }

    // Several takes are merged below their blocks too when an image is written or a take holds
    // more than blocks; a take that gave blocks only stands as the timeline they make.
    const bool ownTimeline =
        std::any_of(tapes.begin(), tapes.end(), [](const takes::TakeTape& t) { return !t.timeline.empty(); });
    const bool mergeBelow = takes.size() > 1 && (ownTimeline || !options.uef.empty() || !options.csw.empty());
    if (mergeBelow)
        for (size_t t = 0; t < takes.size(); ++t)
            if (tapes[t].timeline.empty())
                tapes[t] = takes::tapeFromBlocks(takes[t]);
    const size_t takeCount = takes.size();
    // What a take alone holds beside its blocks is found in its own timeline, before the merge.
    std::vector<tape::CustomData> custom;
    if (takeCount == 1 && ownTimeline)
        custom = tape::customData(tapes[0].timeline, tapes[0].places);
    // Its images too are made of that timeline before the merge (and written in their place
    // below): the timeline then goes before the merge holds its own.
    const bool imagesOfTake = takeCount == 1 && ownTimeline;
    std::vector<MadeImage> madeImages;
    if (imagesOfTake && !options.uef.empty())
        madeImages.push_back(makeUef(options.uef, options.uefGzip, VELMORIN_VERSION, tapes[0].timeline));
    if (imagesOfTake && !options.csw.empty())
        madeImages.push_back(makeCsw(options.csw, options.cswRate, VELMORIN_VERSION, tapes[0].timeline));
    MergedTakes mergedTakes = mergeTakes(
        std::move(takes), ownTimeline || mergeBelow ? std::span<takes::TakeTape>(tapes) : std::span<takes::TakeTape>(),
        mergeBelow);
    const std::vector<tape::Block>& merged = mergedTakes.blocks;
    for (const std::string& warning : mergedTakes.warnings)
        err << program << warning << '\n';
    const std::vector<tape::TapeFile> files = tape::assembleFiles(merged);
    const std::vector<size_t> stray = tape::strayBlocks(merged, files);
    const std::vector<FileName> names = nameFiles(files, merged);

    // Merged with other takes, the takes' timelines show what lies in no block.
    if (mergedTakes.timeline && ownTimeline)
        custom = tape::customData(mergedTakes.timeline->timeline, mergedTakes.timeline->places);

    bool written = true;
    // The disc images first: a file saved into the folder is then never written over one the
    // run began when the first was full.
    std::vector<DiscImageUse> images;
    if (!options.ssd.empty()) {
        // No boot option: a disc of files off a tape has no !BOOT for *EXEC to find.
        NewImage image;
        image.bootOption = 0;
        image.title = options.discTitle;
        written = addToDiscImage(options.ssd, image, files, merged, names, options.quiet, images, err) && written;
    }
    std::vector<std::string> saved;
    if (!options.outputDir.empty()) {
        std::vector<KeptFile> kept = keptFiles(options);
        for (const DiscImageUse& image : images)
            kept.push_back({image.path, "the disc image"});
        written = saveFiles(options.outputDir, options.catalog, files, merged, names, kept, saved, err) && written;
    }
    if (!imagesOfTake && (!options.uef.empty() || !options.csw.empty())) {
        const tape::Timeline timeline =
            mergedTakes.timeline ? std::move(mergedTakes.timeline->timeline) : tape::timelineFromBlocks(merged);
        if (!options.uef.empty())
            madeImages.push_back(makeUef(options.uef, options.uefGzip, VELMORIN_VERSION, timeline));
        if (!options.csw.empty())
            madeImages.push_back(makeCsw(options.csw, options.cswRate, VELMORIN_VERSION, timeline));
    }
    for (const MadeImage& image : madeImages)
        written = writeImage(image, err) && written;
    std::vector<MadeImage>().swap(madeImages);
    if (!options.report.empty()) {
        htmlreport::Report report;
        report.title = options.live ? "Live capture" : reportTitle(options.recordings);
        report.generator = std::string("velmorin-rescue ") + VELMORIN_VERSION;
        report.made = nowUtc();
        report.commandLine = commandLine(argc, argv);
        report.decoder = decoderFor(options.decoder).name;
        report.takes = about;
        // With one take its own reading is the merged one.
        for (size_t t = 0; t < report.takes.size() && report.takes.size() > 1; ++t)
            report.takes[t].blocks = ownBlocks[t];
        report.saved = saved;
        report.blocks = merged;
        report.files = files;
        report.custom = custom;
        // With one take every block is its; the origins would only repeat the states.
        if (report.takes.size() > 1)
            report.origins = mergedTakes.origins;
        written = writeHtmlReport(options.report, report, err) && written;
    }
    err << std::flush;

    const bool whole = allWhole && !merged.empty() && !tape::damagedOrLost(merged, files, stray, mergedTakes.inStream) &&
                       written;
    Summary summary;
    summary.recordings = count;
    summary.read = read;
    summary.blocks = merged.size();
    summary.tape = merged;
    summary.files = files;
    summary.names = names;
    summary.saved = saved;
    summary.images = images;
    summary.takes = about;
    summary.stray = stray;
    summary.custom = custom;
    summary.leftOut = mergedTakes.leftOut;
    summary.slipped = mergedTakes.slipped;
    summary.outputsWritten = written;
    summary.status = whole ? allWell : notWhole;
    listing->summary(summary);
    return summary.status;
}

} // namespace velmorin::rescue
