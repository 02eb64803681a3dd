// Whole recordings as WAV files from other writers: sox's conversions of the golden raw
// recordings and our generator's WAV files decode exactly as the raw samples do.
#include "support/golden.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A run of the program in its own folder, with -d's console on a terminal.
ProgramResult decode(const fs::path& folder, const std::vector<std::string>& args)
{
    RunSettings settings;
    settings.workDir = folder;
    settings.withTerminal = true;
    return runVelmorin(args, settings);
}

// Every file in a folder but the recording itself, by name.
std::map<std::string, std::string> savedFiles(const fs::path& folder, const std::string& recording)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != recording)
            files[entry.path().filename().string()] = readFile(entry.path());
    return files;
}

void expectSameRun(const ProgramResult& fromRaw, const ProgramResult& fromWav, bool samePositions)
{
    EXPECT_EQ(fromWav.status, 0);
    EXPECT_EQ(fromWav.status, fromRaw.status);
    EXPECT_EQ(fromWav.out, fromRaw.out);
    if (samePositions) {
        // The same samples at the same numbers: the debug console says so to the sample.
        EXPECT_EQ(fromWav.err, fromRaw.err);
        EXPECT_EQ(fromWav.terminal, fromRaw.terminal);
    }
}

// ---------------------------------------------------------------------------------------
// sox's conversions of the golden recordings.

struct SoxCase {
    const char* title;
    std::vector<std::string> output;   // sox's output format options
    std::vector<std::string> effects;  // sox's effects after the output file
    bool samePositions = true;         // the conversion keeps every sample as it was
    bool addListChunk = false;         // a comment, in a LIST chunk ahead of the data
};

void PrintTo(const SoxCase& c, std::ostream* os)
{
    *os << c.title;
}

struct Recording {
    const char* folder;
    int rate;
};

void PrintTo(const Recording& r, std::ostream* os)
{
    *os << r.folder;
}

const Recording recordings[] = {{"mini-22050", 22050}, {"mini-44100-inverted-damaged", 44100}};

uint32_t le32(const std::string& file, size_t at)
{
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at);
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The chunk offset of "data" in a well-formed file, or 0.
size_t dataChunkAt(const std::string& file)
{
    size_t at = 12;
    while (at + 8 <= file.size()) {
        if (file.compare(at, 4, "data") == 0)
            return at;
        const uint64_t size = le32(file, at + 4);
        at += 8 + size + (size & 1);
    }
    return 0;
}

void putLe32(std::string& file, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        file[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Some sox versions keep a comment out of WAV files; the LIST chunk that other writers put
// ahead of the data is then added by hand, so the walk always meets one.
void ensureListChunk(const fs::path& wav, const std::string& comment)
{
    std::string file = readFile(wav);
    if (file.find("LIST") != std::string::npos)
        return;
    const size_t at = dataChunkAt(file);
    ASSERT_NE(at, 0u) << "no data chunk in sox's file";
    std::string text = comment + '\0';
    if (text.size() % 2 == 1)
        text += '\0';
    std::string list = "LIST....INFOICMT....";
    putLe32(list, 4, static_cast<uint32_t>(12 + text.size()));
    putLe32(list, 16, static_cast<uint32_t>(comment.size() + 1));
    list += text;
    file.insert(at, list);
    putLe32(file, 4, static_cast<uint32_t>(file.size() - 8));
    writeFile(wav, file);
}

class SoxWav : public ::testing::TestWithParam<std::tuple<Recording, SoxCase>> {};

TEST_P(SoxWav, DecodesAsTheRawRecording)
{
    const auto& [recording, c] = GetParam();
    const fs::path sox = findOnPath("sox");
    if (sox.empty())
        GTEST_SKIP() << "sox is not installed";
    const fs::path raw = goldenDir() / recording.folder / "tape.raw";
    ScratchDir dir;

    std::vector<std::string> args = {"-t", "raw", "-r", std::to_string(recording.rate), "-e", "unsigned-integer",
                                     "-b", "8", "-c", "1", raw.string()};
    const std::string comment = "BBC Micro tape, side A";
    if (c.addListChunk)
        args.insert(args.end(), {"--comment", comment});
    args.insert(args.end(), c.output.begin(), c.output.end());
    args.push_back((dir / "tape.wav").string());
    args.insert(args.end(), c.effects.begin(), c.effects.end());
    const ProgramResult converted = runProgram(sox, args);
    ASSERT_EQ(converted.status, 0) << converted.err;
    if (c.addListChunk)
        ensureListChunk(dir / "tape.wav", comment);

    // The decoder reads to the end of the file, so the pad byte after an odd-sized 8-bit
    // mono data chunk is one more sample than the raw recording has.
    const std::string wav = readFile(dir / "tape.wav");
    const size_t dataAt = dataChunkAt(wav);
    ASSERT_NE(dataAt, 0u);
    const size_t audioEnd = dataAt + 8 + le32(wav, dataAt + 4);
    ASSERT_LE(audioEnd, wav.size());
    ASSERT_LE(wav.size() - audioEnd, 1u) << "sox wrote more than a pad byte after the data";
    writeFile(dir / "tape.raw", readFile(raw) + wav.substr(audioEnd));

    const ProgramResult fromRaw = decode(dir.path(), {"-d", "-r", "tape.raw"});
    const ProgramResult fromWav = decode(dir.path(), {"-d", "-w", "tape.wav"});
    ASSERT_NE(fromRaw.out.find('\n'), fromRaw.out.rfind('\n')) << "the raw recording lists no block";
    expectSameRun(fromRaw, fromWav, c.samePositions);
}

const SoxCase soxCases[] = {
    {"Mono8", {"-b", "8", "-e", "unsigned-integer"}, {}},
    {"Mono16", {"-b", "16", "-e", "signed-integer"}, {}},
    {"Stereo8BothChannels", {"-b", "8", "-e", "unsigned-integer"}, {"remix", "1", "1"}},
    {"Stereo8Channels2", {"-b", "8", "-e", "unsigned-integer"}, {"channels", "2"}},
    {"Stereo16BothChannels", {"-b", "16", "-e", "signed-integer"}, {"remix", "1", "1"}},
    // A silent second channel: the tape is in the first one only.
    {"Stereo16SilentSecondChannel", {"-b", "16", "-e", "signed-integer"}, {"remix", "1", "0"}},
    {"Mono16WithComment", {"-b", "16", "-e", "signed-integer"}, {}, true, true},
};

INSTANTIATE_TEST_SUITE_P(Golden, SoxWav, ::testing::Combine(::testing::ValuesIn(recordings), ::testing::ValuesIn(soxCases)),
                         [](const ::testing::TestParamInfo<std::tuple<Recording, SoxCase>>& info) {
                             std::string name = std::string(std::get<0>(info.param).folder) + "_" +
                                                std::get<1>(info.param).title;
                             for (char& ch : name)
                                 if (ch == '-')
                                     ch = '_';
                             return name;
                         });

// Resampled, the samples and their numbers change, but a clean recording still lists the
// same blocks.
INSTANTIATE_TEST_SUITE_P(
    Resampled, SoxWav,
    ::testing::Combine(::testing::Values(recordings[0]),
                       ::testing::Values(SoxCase{"Mono16At48000", {"-b", "16", "-e", "signed-integer"},
                                                 {"rate", "48000"}, false},
                                         SoxCase{"Stereo8At48000", {"-b", "8", "-e", "unsigned-integer"},
                                                 {"rate", "48000", "channels", "2"}, false})),
    [](const ::testing::TestParamInfo<std::tuple<Recording, SoxCase>>& info) {
        return std::string(std::get<1>(info.param).title);
    });

// ---------------------------------------------------------------------------------------
// Our generator's multi-file tape: as raw samples and in every WAV layout, the same listing,
// the same debug reports and the same saved files.

struct GeneratedLayout {
    int bits;
    int channels;
};

void PrintTo(const GeneratedLayout& c, std::ostream* os)
{
    *os << c.bits << " bit, " << c.channels << " channels";
}

class GeneratedWav : public ::testing::TestWithParam<GeneratedLayout> {};

std::vector<uint8_t> multiFileTape()
{
    tapegen::TapeWriter writer;
    std::vector<uint8_t> program(700);
    for (size_t i = 0; i < program.size(); ++i)
        program[i] = static_cast<uint8_t>(i * 29 + 3);
    writer.addFile({"PROGRAM", 0xFFFF0E00, 0xFFFF8023, program, false});
    writer.addFile({"LOCKED", 0x1900, 0x1900, {1, 2, 3, 4, 5, 0, 0xFF}, true});
    writer.addFile({"NOTHING", 0x3000, 0x3000, {}, false});
    std::vector<uint8_t> text(256, 'x');
    writer.addFile({"TEXT", 0, 0, text, false});
    return writer.samples();
}

TEST_P(GeneratedWav, SameListingAndSavedFilesAsRaw)
{
    const GeneratedLayout& layout = GetParam();
    const std::vector<uint8_t> samples = multiFileTape();
    ScratchDir rawDir;
    ScratchDir wavDir;
    tapegen::writeRaw(rawDir / "tape.raw", samples);
    tapegen::writeWav(wavDir / "tape.wav", samples, {layout.bits, layout.channels, 44100});

    const ProgramResult fromRaw = decode(rawDir.path(), {"-d", "-s", "-r", "tape.raw"});
    const ProgramResult fromWav = decode(wavDir.path(), {"-d", "-s", "-w", "tape.wav"});
    for (const char* name : {"PROGRAM", "LOCKED", "NOTHING", "TEXT"})
        EXPECT_NE(fromRaw.out.find(name), std::string::npos) << name << " not listed from the raw samples";
    expectSameRun(fromRaw, fromWav, true);

    const auto rawSaved = savedFiles(rawDir.path(), "tape.raw");
    EXPECT_FALSE(rawSaved.empty());
    EXPECT_EQ(savedFiles(wavDir.path(), "tape.wav"), rawSaved);
}

INSTANTIATE_TEST_SUITE_P(Layouts, GeneratedWav,
                         ::testing::Values(GeneratedLayout{8, 1}, GeneratedLayout{8, 2}, GeneratedLayout{16, 1},
                                           GeneratedLayout{16, 2}),
                         [](const ::testing::TestParamInfo<GeneratedLayout>& info) {
                             return "Bits" + std::to_string(info.param.bits) + "Channels" +
                                    std::to_string(info.param.channels);
                         });

} // namespace
