/*
 * Puts the results of a run on disk: the tape's files in a folder, disc images, UEF and CSW
 * images, and the HTML report. nameFiles comes first, as saveFiles and addToDiscImage walk its
 * list by the same index as files and skip what it marks as a repeat. keptFiles lists the
 * recordings and the run's other outputs, which saveFiles must not write over. The tape images are
 * made in memory by makeUef and makeCsw and written afterwards by writeImage, which also tells
 * what went wrong in the making. The functions that write report a failure as a line on err and a
 * return of false.
 */
#include "rescue/outputs.h"

#include "output/disc_image.h"
#include "output/output_block.h"
#include "safewrite/safe_write.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"
#include "tapeimage/write_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <ostream>
#include <system_error>

namespace velmorin::rescue {

namespace fs = std::filesystem;

namespace {

constexpr const char* program = "velmorin-rescue: ";

std::string hostBase(const std::string& tapeName)
{
    // Several files without a name share this base, and nameFiles then numbers them apart.
    return tapeName.empty() ? "unnamed" : makeHostName(tapeName);
}

// The disc image's notes and problems of one file, in the order told.
struct DiscMessages final : report::Sink {
    // Notes and problems go into one list to keep their order; addToDiscImage tells them apart by
    // their text where it has to.
    void note(std::string_view line) override { lines.emplace_back(line); }
    void problem(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

// Written whole or not at all: a failure (a full disc) leaves the file that was there before
// as it was, and says so.
bool writeWhole(const fs::path& path, std::span<const uint8_t> bytes, std::ostream& err)
{
    std::error_code ec;
    // Asked before the write, after which it could no longer be known. symlink_status does not
    // follow a link, so one that points nowhere counts as something that was there.
    const bool existed = fs::exists(fs::symlink_status(path, ec));
    const WriteResult result = writeWholeFile(path.string(), bytes);
    if (result.ok())
        return true;
    err << program << path.string() << ": cannot write: "
        << (result.error == EISDIR ? std::string("a folder is in the way") : result.reason);
    // Said only when something was there, the write reports it untouched, and it is no folder, for
    // which the message above has already given the reason.
    if (existed && result.oldKept && result.error != EISDIR)
        err << " (the file there before is kept as it was)";
    err << '\n';
    return false;
}

// The kept file that path would write over, or null.
const KeptFile* keptAt(const fs::path& path, std::span<const KeptFile> kept)
{
    // Compared as files and not as text, so another spelling of the same path is caught too. The
    // first match is returned, and keptFiles lists the outputs ahead of the recordings.
    for (const KeptFile& k : kept)
        if (sameFile(path.string(), k.path))
            return &k;
    return nullptr;
}

// An earlier run's NAME.partial beside the NAME now saved complete is out of date: removed,
// and said. Never a name this run writes, one of the kept files, or anything but a plain file.
void removeStalePartial(const fs::path& complete, std::span<const FileName> names, std::span<const KeptFile> kept,
                        std::ostream& err)
{
    const std::string partialName = complete.filename().string() + ".partial";
    const fs::path partial = complete.parent_path() / partialName;
    std::error_code ec;
    // The link itself is looked at, so a symbolic link of this name is left alone, as are a folder
    // and a name that isn't there.
    if (!fs::is_regular_file(fs::symlink_status(partial, ec)))
        return;
    // A tape with one whole GAME and one damaged GAME yields GAME and GAME.partial in the same
    // run, and that partial must stay. Repeats don't count, since nothing is written for them.
    const bool ours = std::any_of(names.begin(), names.end(),
                                  [&](const FileName& n) { return n.sameAs < 0 && n.name == partialName; });
    if (ours || keptAt(partial, kept))
        return;
    if (fs::remove(partial, ec))
        err << program << partial.string() << ": removed, an earlier run's, now that " << complete.string()
            << " is complete\n";
    else
        err << program << partial.string() << ": out of date (" << complete.string()
            << " is complete) but cannot be removed: " << ec.message() << '\n';
}

} // namespace

// Gives each file a host name of its own, or marks it as a repeat of an earlier one. Three files
// GAME, of which the first and third are identical, become GAME, GAME.2 and a repeat of index 0.
// The number goes before the suffix, as in GAME.2.partial.
std::vector<FileName> nameFiles(std::span<const tape::TapeFile> files, std::span<const tape::Block> blocks)
{
    std::vector<FileName> names(files.size());
    std::map<std::string, size_t> taken; // name -> the file that has it
    // Kept for all files so far, since a later one may have to be compared with any of them.
    std::vector<std::vector<uint8_t>> contents(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const tape::TapeFile& f = files[i];
        contents[i] = tape::fileContents(f, blocks);
        const std::string base = hostBase(f.name);
        const char* suffix = f.complete ? "" : ".partial";
        // Ends at the latest after one try more than there are earlier files, as each of those
        // holds at most one name.
        for (int k = 1;; ++k) {
            // Appended piece by piece: g++ -O3 takes the one-expression form for an overlapping copy.
            std::string candidate = base;
            if (k > 1)
                candidate.append(".").append(std::to_string(k));
            candidate += suffix;
            const auto held = taken.find(candidate);
            if (held == taken.end()) {
                taken.emplace(candidate, i);
                names[i].name = candidate;
                break;
            }
            const tape::TapeFile& other = files[held->second];
            // The tape names are compared as well, because two different ones may turn into the
            // same host name. A file that differs in its name, addresses or contents goes on to
            // the next number.
            if (other.load == f.load && other.exec == f.exec && other.name == f.name &&
                contents[held->second] == contents[i]) {
                names[i].name = candidate;
                // Only files with a name of their own are in taken, so this index leads straight
                // to one that isn't itself a repeat.
                names[i].sameAs = static_cast<int>(held->second);
                break;
            }
        }
    }
    return names;
}

std::vector<KeptFile> keptFiles(const Options& options)
{
    std::vector<KeptFile> kept;
    const std::pair<const std::string*, const char*> outputs[] = {
        {&options.ssd, "the disc image"}, {&options.uef, "the UEF image"}, {&options.csw, "the CSW recording"},
        {&options.report, "the report"},  {&options.keepAudio, "the kept audio"}};
    for (const auto& [path, what] : outputs)
        if (!path->empty())
            kept.push_back({*path, what});
    // Listed last, so a path that is both an output and a recording is told as the output.
    for (const std::string& recording : options.recordings)
        kept.push_back({recording, "the recording " + recording});
    return kept;
}

bool saveFiles(const std::string& dir, bool catalog, std::span<const tape::TapeFile> files,
               std::span<const tape::Block> blocks, std::span<const FileName> names, std::span<const KeptFile> kept,
               std::vector<std::string>& saved, std::ostream& err)
{
    // Sized before anything can fail, so every index is valid for the caller whatever happens. An
    // entry stays empty for a file that was not written, repeats included.
    saved.assign(files.size(), std::string());
    try {
        std::error_code ec;
        fs::create_directories(dir, ec);
        // The folder itself is tested and not the result of create_directories, which returns
        // false for one that was already there. This form of is_directory may throw, which the
        // catch below turns into a message.
        if (!fs::is_directory(dir)) {
            err << program << dir << ": cannot make the folder: "
                << (ec ? ec.message() : std::string("a file is in the way")) << '\n';
            return false;
        }
        bool ok = true;
        std::string lines;
        for (size_t i = 0; i < files.size(); ++i) {
            if (names[i].sameAs >= 0)
                continue;
            const fs::path path = fs::path(dir) / names[i].name;
            // Tape names come from the recording and may match that of an output or a RECORDING in
            // the same folder. Such a file is skipped and the run goes on with the others.
            if (const KeptFile* k = keptAt(path, kept)) {
                err << program << path.string() << ": not saved over " << k->what << '\n';
                ok = false;
                continue;
            }
            const std::vector<uint8_t> bytes = tape::fileContents(files[i], blocks);
            if (!writeWhole(path, bytes, err)) {
                ok = false;
                continue;
            }
            saved[i] = path.string();
            // Only after a successful write: a catalogue line stands for a file that is there, and
            // an old partial is given up only once the whole file has replaced it.
            if (files[i].complete) {
                lines += catalogLine(files[i], bytes.size(), names[i].name);
                removeStalePartial(path, names, kept, err);
            }
        }
        // Written even when some files failed, with lines for the complete ones that were saved.
        if (catalog) {
            const fs::path path = fs::path(dir) / "__CATALOG__";
            if (const KeptFile* k = keptAt(path, kept)) {
                err << program << path.string() << ": the catalogue is not written over " << k->what << '\n';
                ok = false;
            } else {
                // writeWhole stands before the && so that it runs even when ok is already false.
                ok = writeWhole(path, std::span(reinterpret_cast<const uint8_t*>(lines.data()), lines.size()), err) && ok;
            }
        }
        return ok;
    } catch (const std::exception& e) {
        err << program << dir << ": cannot save the files: " << e.what() << '\n';
        return false;
    }
}

bool addToDiscImage(const std::string& image, const NewImage& settings, std::span<const tape::TapeFile> files,
                    std::span<const tape::Block> blocks, std::span<const FileName> names, bool quiet,
                    std::vector<DiscImageUse>& images, std::ostream& err)
{
    bool ok = true;
    std::string imageName = image;
    // The last entry is the image in use, and its count is the one raised. The first is there from
    // the start, even if no file gets added.
    images.assign(1, DiscImageUse{image, 0});
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i].complete || names[i].sameAs >= 0)
            continue;
        DiscMessages messages;
        const std::vector<uint8_t> bytes = tape::fileContents(files[i], blocks);
        // The call below may move imageName on to a further image. With the old name, the loop can
        // step through those in between: two steps in one call add two entries, the first of them
        // with a count of 0.
        const std::string before = imageName;
        const bool added = addTapeFileToDiscImage(imageName, files[i], bytes, messages, settings);
        // Every image begun on the way, also one that was full already.
        for (std::string stepped = before; stepped != imageName && stepDiscImageName(stepped);)
            images.push_back({stepped, 0});
        if (added)
            ++images.back().added;
        else
            ok = false;
        // An image that cannot be opened or created, or that is no disc image, is said once, as
        // every output is: the files after this one would only fail on it again.
        std::string reason;
        // Made after the call, as the image that failed may be one it stepped to. This text and
        // the one below must match the messages of addTapeFileToDiscImage word for word; if they
        // differ, the failure is taken as this file's alone and is repeated for each one that
        // follows.
        const std::string unwritable = "Can't write file " + imageName + ": ";
        for (const std::string& text : messages.lines) {
            if (text.rfind(unwritable, 0) == 0)
                reason = "cannot write: " + text.substr(unwritable.size());
            else if (text.rfind("not a usable disc image ", 0) == 0)
                reason = "not a usable disc image (nothing on it is changed)";
        }
        // The reason is followed by the count on the same line, so a line feed at its end has to
        // go.
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        if (!added && !reason.empty()) {
            size_t left = 0;
            // Counts from the current file on, by the same rule that skips files above: a failure
            // at index 2 of 5, with one repeat among the last three, tells of 2 files not added.
            for (size_t k = i; k < files.size(); ++k)
                left += files[k].complete && names[k].sameAs < 0 ? 1 : 0;
            err << program << imageName << ": " << reason << " (" << left << (left == 1 ? " file" : " files")
                << " not added)\n";
            return false;
        }
        // quiet silences the messages of files that were added; those of a failed one are told
        // regardless.
        if (!added || !quiet)
            for (const std::string& line : messages.lines)
                err << program << line << '\n';
    }
    return ok;
}

namespace {

// An image's bytes made by make, or what went wrong as the message to say: the reader's
// reason, or an exception's (memory that ran out).
template <typename Make>
MadeImage made(const std::string& path, Make make)
{
    // The path is set first, so a failed image still carries it. Either kind of failure empties
    // the bytes and fills error, so half an image is not passed on.
    MadeImage image;
    image.path = path;
    try {
        std::string error;
        image.bytes = make(error);
        if (!error.empty()) {
            image.bytes = {};
            image.error = path + ": " + error;
        }
    } catch (const std::exception& e) {
        image.bytes = {};
        image.error = path + ": cannot write: " + e.what();
    }
    return image;
}

} // namespace

MadeImage makeUef(const std::string& path, bool gzip, const std::string& version, const tape::Timeline& timeline)
{
    tapeimage::UefWriteOptions options;
    options.version = version;
    options.gzip = gzip;
    // The lambda may hold references to locals, because made calls it before it returns.
    return made(path, [&](std::string& error) { return tapeimage::uefBytes(timeline, options, error); });
}

MadeImage makeCsw(const std::string& path, int rate, const std::string& version, const tape::Timeline& timeline)
{
    return made(path, [&](std::string& error) {
        return tapeimage::cswBytes(timeline, static_cast<uint32_t>(rate), "velmorin " + version, error);
    });
}

bool writeImage(const MadeImage& image, std::ostream& err)
{
    // An image whose making failed arrives with its error set: that is told here and the disk is
    // not touched. Otherwise error takes the answer of the write, where empty means success.
    std::string error = image.error;
    if (error.empty()) {
        try {
            error = tapeimage::writeWholeFile(image.path, image.bytes);
        } catch (const std::exception& e) {
            error = image.path + ": cannot write: " + e.what();
        }
    }
    if (error.empty())
        return true;
    err << program << error << '\n';
    return false;
}

std::string reportTitle(std::span<const std::string> recordings)
{
    std::string title;
    for (const std::string& recording : recordings) {
        // A path that ends in a slash has an empty filename and is shown in full. "a/one.wav" and
        // "b/two.wav" give "one.wav, two.wav"; with no recordings, as in a live run, the title is
        // empty.
        const std::string name = fs::path(recording).filename().string();
        title += (title.empty() ? "" : ", ") + (name.empty() ? recording : name);
    }
    return title;
}

bool writeHtmlReport(const std::string& path, const htmlreport::Report& report, std::ostream& err)
{
    std::string error;
    if (htmlreport::writeReport(path, report, error))
        return true;
    err << program << error << '\n';
    return false;
}

} // namespace velmorin::rescue
