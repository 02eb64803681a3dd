// An hour of tape at 44,100 samples per second, some 159 million samples, decoded with -s -c -a
// and -d: every block is listed, every file saved, catalogued and put on a disc image (new
// images begun as they fill), and the end of input is reported at the last sample's number.
// How fast and in how much memory this runs is the benchmark's business (bench/run.sh).
#include "output/output_fixture.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace velmorin;

namespace fs = std::filesystem;

namespace {

constexpr int sampleRate = 44100;
constexpr size_t hourOfSamples = size_t{60} * 60 * sampleRate;

struct LongTape {
    std::vector<tapegen::TapeFile> files;          // the distinct files, taken in turn
    std::vector<std::vector<uint8_t>> recordings;  // each file alone: lead tone, blocks, gap
    size_t fileCount = 0;                          // files on the whole tape
    size_t sampleCount = 0;
    std::string listing;                           // every listing line, in order
};

// The tape is written straight to the file, one recorded file after the other, so that the
// test never holds an hour of samples.
LongTape writeLongTape(const fs::path& path)
{
    LongTape tape;
    for (int i = 0; i < 8; ++i) {
        tapegen::TapeFile file;
        file.name = "LONG" + std::to_string(i);
        file.load = 0x1900 + 0x100 * static_cast<uint32_t>(i);
        file.exec = 0x8023;
        file.data = outputtest::pattern(4096 + 2000 * static_cast<size_t>(i), static_cast<uint8_t>(i));
        tapegen::TapeWriter writer;
        writer.addFile(file);
        tape.recordings.push_back(writer.samples());
        tape.files.push_back(file);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t n = 0; tape.sampleCount < hourOfSamples; ++n) {
        const size_t which = n % tape.files.size();
        const std::vector<uint8_t>& samples = tape.recordings[which];
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
        tape.sampleCount += samples.size();
        for (const tapegen::BlockImage& block : tapegen::splitIntoBlocks(tape.files[which]))
            tape.listing += tapegen::listingLine(block);
        ++tape.fileCount;
    }
    EXPECT_TRUE(out.good());
    return tape;
}

TEST(LongTape, HourOfTapeDecodesToTheEnd)
{
    ScratchDir dir;
    const LongTape tape = writeLongTape(dir / "hour.raw");
    ASSERT_GT(tape.sampleCount, hourOfSamples);

    RunSettings settings;
    settings.workDir = dir.path();
    settings.withTerminal = true; // -d reports on the terminal
    settings.timeoutMs = 540000;
    const ProgramResult r = runVelmorin({"-r", "hour.raw", "-s", "-c", "-a", "image.ssd", "-d"}, settings);

    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // Listing lines hold tabs; the rest are the disc image's messages.
    std::string listing;
    size_t added = 0, imagesBegun = 0;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) {
        if (line.find('\t') != std::string::npos) {
            listing += line + "\n";
        } else if (line.rfind("adding file ", 0) == 0) {
            ++added;
        } else if (line.rfind("Creating a new disk image called ", 0) == 0) {
            ++imagesBegun;
        } else {
            EXPECT_TRUE(line == "Not enough space on the diskimage" || line == "There are already 31 files on the diskimage")
                << line;
        }
    }
    EXPECT_EQ(listing, "name\tload\texec\tblock\tlength\tflag (80=last)\n" + tape.listing);
    EXPECT_EQ(added, tape.fileCount);
    EXPECT_GT(imagesBegun, 0u);

    for (const tapegen::TapeFile& file : tape.files)
        EXPECT_EQ(readFile(dir / file.name), outputtest::asText(file.data)) << file.name;
    const std::string catalogue = readFile(dir / "__CATALOG__");
    EXPECT_EQ(static_cast<size_t>(std::count(catalogue.begin(), catalogue.end(), '\n')), tape.fileCount);

    // The last sample is handed out but never counted: the report names the file's length.
    const std::string endReport = "end of file at " + std::to_string(tape.sampleCount) + "\n";
    ASSERT_GE(r.terminal.size(), endReport.size());
    EXPECT_EQ(r.terminal.substr(r.terminal.size() - endReport.size()), endReport);
}

} // namespace
