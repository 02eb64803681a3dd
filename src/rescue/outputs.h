// What the rescue command writes: the files into a folder with their catalogue, a DFS disc
// image, a UEF tape image, the HTML report. Every failure is told on the error stream and makes the call
// return false; nothing here throws.
#pragma once

#include "htmlreport/html_report.h"
#include "output/disc_image.h"
#include "rescue/options.h"
#include "tape/files.h"
#include "tape/tape.h"
#include "tape/timeline.h"

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

namespace velmorin::rescue {

// The name each file goes by on the host: velmorin's host name ("unnamed" for an empty tape
// name), ".partial" added for a file that is not complete, and ".2", ".3"... before that for
// a later, different file that would take an earlier one's name. A file the same as an
// earlier one in every byte, address and completeness is that one again: it is not written
// twice.
struct FileName {
    std::string name;      // in the output folder
    int sameAs = -1;       // index of the earlier file it repeats, or -1
};
std::vector<FileName> nameFiles(std::span<const tape::TapeFile> files, std::span<const tape::Block> blocks);

// A file of the run that the saved files must not be written over, and what it is.
struct KeptFile {
    std::string path;
    std::string what; // "the disc image", "the recording NAME"...
};

// The run's other outputs and its RECORDINGs.
std::vector<KeptFile> keptFiles(const Options& options);

// Saves every file not repeating an earlier one into dir (created when missing), complete
// files whole and the others zero-filled at their gaps; with catalog also dir/__CATALOG__
// afresh, one line per complete file. A path that is one of the kept files is not written
// over (said, and false). saved[i] becomes the path file i was written to (empty when it was
// not).
bool saveFiles(const std::string& dir, bool catalog, std::span<const tape::TapeFile> files,
               std::span<const tape::Block> blocks, std::span<const FileName> names, std::span<const KeptFile> kept,
               std::vector<std::string>& saved, std::ostream& err);

// A disc image the run went to: the one named, then each begun when the one before was full,
// with the count of files added to it.
struct DiscImageUse {
    std::string path;
    int added = 0;
};

// Adds every complete file (not repeating an earlier one) to the DFS disc image by
// velmorin's rules, tape names made printable; an image begun is made as settings say (its
// boot option and title). Its messages go to err unless quiet; those of a file that could
// not be added always do. images becomes every image it went to.
bool addToDiscImage(const std::string& image, const NewImage& settings, std::span<const tape::TapeFile> files,
                    std::span<const tape::Block> blocks, std::span<const FileName> names, bool quiet,
                    std::vector<DiscImageUse>& images, std::ostream& err);

// A tape image made ahead of its writing (the timeline it is made of may then go first): its
// bytes, or why they could not be made.
struct MadeImage {
    std::string path;
    std::vector<uint8_t> bytes;
    std::string error;  // the message to say in place of writing it, naming path; empty when made
};

// The tape as a UEF image for path, its origin chunk naming velmorin-rescue and version.
MadeImage makeUef(const std::string& path, bool gzip, const std::string& version, const tape::Timeline& timeline);

// The tape as a CSW recording for path, rate samples a second.
MadeImage makeCsw(const std::string& path, int rate, const std::string& version, const tape::Timeline& timeline);

// Writes a made image whole or not at all, or says on err why it was not made or written.
bool writeImage(const MadeImage& image, std::ostream& err);

// The report's heading: the recordings by their file names, in order.
std::string reportTitle(std::span<const std::string> recordings);

// The tape as one HTML page at path (written whole or not at all).
bool writeHtmlReport(const std::string& path, const htmlreport::Report& report, std::ostream& err);

} // namespace velmorin::rescue
