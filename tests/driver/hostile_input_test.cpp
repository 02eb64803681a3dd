// Recordings as users bring them: damaged, truncated, lying about their size, or nothing but
// noise. Every row runs the built program with -s -c -a in a folder that already holds the
// outputs of an earlier run: the run must end with status 0 at the end of the file (or refuse
// the file), and must never damage what it did not decode.
#include "output/output_fixture.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

using namespace velmorin;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using outputtest::ByTitle;

const std::string listingHeader = "name\tload\texec\tblock\tlength\tflag (80=last)\n";

// What a folder holds: every file's bytes, and "<dir>" for a folder (with its own contents
// under "name/...").
std::map<std::string, std::string> snapshot(const fs::path& dir)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = fs::relative(entry.path(), dir).string();
        files[name] = entry.is_directory() ? "<dir>" : readFile(entry.path());
    }
    return files;
}

// A catalogue with one file, HELLO, in sector 2, as an earlier run would have left it.
std::string earlierImage()
{
    std::string image(512 + 256, '\0');
    image[0x106] = 0x33;
    image[0x107] = 0x20;
    image[0x105] = 8;
    image.replace(0x008, 8, "HELLO  $");
    image[0x10C] = 5;   // length 5
    image[0x10F] = 2;   // start sector 2
    image.replace(512, 5, "hello");
    return image;
}

// The outputs of an earlier run: a host file, a catalogue line and a disc image.
void leaveEarlierOutputs(const ScratchDir& dir)
{
    writeFile(dir / "HELLO", std::string("hello"));
    writeFile(dir / "__CATALOG__", std::string("\"HELLO\"              1900     8023    5    0\"HELLO\"\n"));
    writeFile(dir / "image.ssd", earlierImage());
}

ProgramResult decodeIn(const ScratchDir& dir, const std::vector<std::string>& source)
{
    std::vector<std::string> args = source;
    for (const char* option : {"-s", "-c", "-a", "image.ssd"})
        args.push_back(option);
    RunSettings settings;
    settings.workDir = dir.path();
    return runVelmorin(args, settings);
}

Bytes constant(uint8_t level, size_t count)
{
    return Bytes(count, level);
}

Bytes silenceWithClick(size_t count, size_t at, uint8_t click)
{
    Bytes samples(count, 127);
    samples[at] = click;
    return samples;
}

Bytes whiteNoise(size_t count, uint32_t seed)
{
    Bytes samples(count);
    for (uint8_t& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<uint8_t>(seed >> 24);
    }
    return samples;
}

Bytes hiss(size_t count)
{
    tapegen::SignalSettings settings;
    settings.noise = 3;
    tapegen::SignalWriter writer(settings);
    writer.silence(static_cast<double>(count) / settings.sampleRate);
    return writer.take();
}

// ---- Recordings that hold no block

struct NothingCase {
    const char* title;
    Bytes samples;
};

void PrintTo(const NothingCase& c, std::ostream* os)
{
    *os << c.title;
}

class NothingToDecode : public ::testing::TestWithParam<NothingCase> {};

TEST_P(NothingToDecode, EndsAtTheEndAndLeavesEarlierOutputsAlone)
{
    ScratchDir dir;
    leaveEarlierOutputs(dir);
    writeFile(dir / "tape.raw", GetParam().samples);
    const auto before = snapshot(dir.path());

    const ProgramResult r = decodeIn(dir, {"-r", "tape.raw"});

    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0);
    // At most the header: a flat line or noise never completes a calibration, let alone a block.
    EXPECT_TRUE(r.out.empty() || r.out == listingHeader) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, NothingToDecode,
    ::testing::Values(NothingCase{"AllZero", constant(0x00, 400000)},
                      NothingCase{"AllCentre", constant(0x7F, 400000)},
                      NothingCase{"AllFull", constant(0xFF, 400000)},
                      NothingCase{"SilenceWithOneClick", silenceWithClick(400000, 200000, 255)},
                      NothingCase{"ClickOnTheFirstSample", silenceWithClick(400000, 0, 0)},
                      NothingCase{"ClickOnTheLastSample", silenceWithClick(400000, 399999, 255)},
                      NothingCase{"WhiteNoise", whiteNoise(2000000, 7)},
                      NothingCase{"QuietHiss", hiss(1000000)}),
    ByTitle());

// ---- Tapes made by the generator

tapegen::SignalSettings slowSignal()
{
    tapegen::SignalSettings settings;
    settings.sampleRate = 22050;
    return settings;
}

tapegen::TapeFile tapeFile(const std::string& name, size_t length)
{
    tapegen::TapeFile file;
    file.name = name;
    file.load = 0x1900;
    file.exec = 0x8023;
    file.data = outputtest::pattern(length, static_cast<uint8_t>(name.size()));
    return file;
}

// Two files, the second of three blocks, with what the program must print for them with -a.
struct TwoFileTape {
    tapegen::TapeFile first = tapeFile("FIRST", 40);
    tapegen::TapeFile second = tapeFile("SECOND", 600);
    Bytes samples;
    std::string firstOutput;  // the header, FIRST's listing line and its disc-image message
    std::string output;       // all of it
    size_t secondStarts = 0;  // sample at which the second file's lead tone begins

    TwoFileTape()
    {
        tapegen::TapeWriter tape(slowSignal());
        tape.addFile(first);
        secondStarts = tape.samples().size();
        tape.addFile(second);
        samples = tape.samples();
        firstOutput = listingHeader + listing(first) + "adding file $.FIRST\n";
        output = firstOutput + listing(second) + "adding file $.SECOND\n";
    }

    static std::string listing(const tapegen::TapeFile& file)
    {
        std::string lines;
        for (const tapegen::BlockImage& block : tapegen::splitIntoBlocks(file))
            lines += tapegen::listingLine(block);
        return lines;
    }
};

const TwoFileTape& twoFileTape()
{
    static const TwoFileTape tape;
    return tape;
}

// ---- WAV files whose header does not tell the truth

// A 16-bit stereo WAV of the two-file tape, with the generator's 44-byte header.
const std::string& twoFileWav()
{
    static const std::string wav = [] {
        ScratchDir dir;
        tapegen::WavLayout layout;
        layout.bitsPerSample = 16;
        layout.channels = 2;
        layout.sampleRate = 22050;
        tapegen::writeWav(dir / "tape.wav", twoFileTape().samples, layout);
        return readFile(dir / "tape.wav");
    }();
    return wav;
}

void putLittle32(std::string& wav, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        wav[offset + i] = static_cast<char>(value >> (8 * i));
}

constexpr size_t riffSizeAt = 4, formatSizeAt = 16, dataSizeAt = 40, headerSize = 44, frameSize = 4;

enum class Outcome { bothFiles, firstFileOnly, noBlock, refused };

struct LyingWavCase {
    const char* title;
    void (*damage)(std::string& wav);
    Outcome outcome;
};

void PrintTo(const LyingWavCase& c, std::ostream* os)
{
    *os << c.title;
}

class LyingWav : public ::testing::TestWithParam<LyingWavCase> {};

TEST_P(LyingWav, DecodesWhatIsThereOrRefusesCleanly)
{
    const TwoFileTape& tape = twoFileTape();
    std::string wav = twoFileWav();
    GetParam().damage(wav);
    ScratchDir dir;
    leaveEarlierOutputs(dir);
    writeFile(dir / "tape.wav", wav);
    const auto before = snapshot(dir.path());

    const ProgramResult r = decodeIn(dir, {"-w", "tape.wav"});

    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(readFile(dir / "HELLO"), "hello");
    switch (GetParam().outcome) {
    case Outcome::bothFiles:
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, tape.output);
        EXPECT_EQ(readFile(dir / "FIRST"), outputtest::asText(tape.first.data));
        EXPECT_EQ(readFile(dir / "SECOND"), outputtest::asText(tape.second.data));
        break;
    case Outcome::firstFileOnly:
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, tape.firstOutput);
        EXPECT_EQ(readFile(dir / "FIRST"), outputtest::asText(tape.first.data));
        EXPECT_FALSE(fs::exists(dir / "SECOND"));
        break;
    case Outcome::noBlock:
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(dir.path()), before);
        break;
    case Outcome::refused:
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out.rfind("Sample file not found.\n\n", 0), 0u) << r.out;
        EXPECT_EQ(r.err.rfind("tape.wav: ", 0), 0u) << r.err;
        EXPECT_EQ(snapshot(dir.path()), before);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, LyingWav,
    ::testing::Values(
        // A recorder that never went back to fill in the sizes, and ones that wrote nonsense:
        // the audio runs to the end of the file whatever the header says.
        LyingWavCase{"SizesLeftZero",
                     [](std::string& w) {
                         putLittle32(w, riffSizeAt, 0);
                         putLittle32(w, dataSizeAt, 0);
                     },
                     Outcome::bothFiles},
        LyingWavCase{"SizesFarBeyondTheFile",
                     [](std::string& w) {
                         putLittle32(w, riffSizeAt, 0xFFFFFFFF);
                         putLittle32(w, dataSizeAt, 0xFFFFFFF0);
                     },
                     Outcome::bothFiles},
        LyingWavCase{"OddDataSizeBeyondTheFile", [](std::string& w) { putLittle32(w, dataSizeAt, 0x7FFFFFFF); },
                     Outcome::bothFiles},
        // The recording stopped during the second file's lead tone, in the middle of a frame.
        LyingWavCase{"CutInTheSecondLeadTone",
                     [](std::string& w) { w.resize(headerSize + frameSize * (twoFileTape().secondStarts + 3000) + 3); },
                     Outcome::firstFileOnly},
        LyingWavCase{"HeaderWithoutAudio", [](std::string& w) { w.resize(headerSize); }, Outcome::noBlock},
        // A format chunk that claims the rest of the file hides the data chunk behind it.
        LyingWavCase{"FormatChunkClaimsEverything", [](std::string& w) { putLittle32(w, formatSizeAt, 0xFFFFFFF0); },
                     Outcome::refused},
        LyingWavCase{"CutInsideTheFormat", [](std::string& w) { w.resize(30); }, Outcome::refused}),
    ByTitle());

// ---- Blocks at the edges of the tape format

// One block as it is put on tape, alone on a tape of its own, rendered to a raw file.
Bytes singleBlockTape(const tapegen::BlockImage& block)
{
    tapegen::TapeWriter tape(slowSignal());
    tape.addBlock(block);
    tape.gap(0.2);
    return tape.samples();
}

tapegen::BlockImage lastBlock(const std::string& name, size_t length)
{
    tapegen::BlockImage block;
    block.name = name;
    block.load = 0xFFFF0E00;
    block.exec = 0xFFFF8023;
    block.flag = 0x80;
    block.data = outputtest::pattern(length, 3);
    return block;
}

// The catalogue line of an unlocked file: quoted name in 15 columns, three spaces, then load,
// exec and length in hexadecimal in 9, 9 and 5 columns, a 0 in 5, and the quoted host name.
std::string catalogueLine(const std::string& name, uint32_t load, uint32_t exec, uint32_t length,
                          const std::string& hostName)
{
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "   %9x%9x%5x%5d", load, exec, length, 0);
    std::string quoted = "\"" + name + "\"";
    quoted.resize(std::max<size_t>(quoted.size(), 15), ' ');
    return quoted + numbers + "\"" + hostName + "\"\n";
}

std::string catalogueName(const std::string& image, size_t entry)
{
    return image.substr(0x008 + 8 * entry, 8);
}

TEST(HostileBlocks, NameOfTenFFBytesIsListedRawAndSavedUnderASafeName)
{
    const tapegen::BlockImage block = lastBlock(std::string(10, '\xFF'), 20);
    ScratchDir dir;
    writeFile(dir / "tape.raw", singleBlockTape(block));

    const ProgramResult r = decodeIn(dir, {"-r", "tape.raw"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string dfsName = "$." + std::string(7, '\xFF');
    EXPECT_EQ(r.out, listingHeader + tapegen::listingLine(block) + "adding file " + dfsName + "\n");
    const std::string hostName(10, '~');
    EXPECT_EQ(readFile(dir / hostName), outputtest::asText(block.data));
    EXPECT_EQ(readFile(dir / "__CATALOG__"), catalogueLine(block.name, block.load, block.exec, 20, hostName));
    // The name bytes go into the catalogue as they are; the directory is '$', unlocked.
    const std::string image = readFile(dir / "image.ssd");
    EXPECT_EQ(catalogueName(image, 0), std::string(7, '\xFF') + "$");
    // Nothing but the recording and the three outputs: no name reached outside the folder.
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"__CATALOG__", "image.ssd", "tape.raw", hostName}));
}

// The longest block the format can carry: 65,535 bytes, 256 sectors on the disc.
const tapegen::BlockImage& longestBlock()
{
    static const tapegen::BlockImage block = lastBlock("BIG", 65535);
    return block;
}

const Bytes& longestBlockTape()
{
    static const Bytes samples = singleBlockTape(longestBlock());
    return samples;
}

TEST(HostileBlocks, LongestBlockIsSavedWholeAndFillsItsSectors)
{
    const tapegen::BlockImage& block = longestBlock();
    ScratchDir dir;
    writeFile(dir / "tape.raw", longestBlockTape());

    const ProgramResult r = decodeIn(dir, {"-r", "tape.raw"});

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, listingHeader + "BIG\tffff0e00\tffff8023\t0\tffff\t80\nadding file $.BIG\n");
    EXPECT_EQ(readFile(dir / "BIG"), outputtest::asText(block.data));
    EXPECT_EQ(readFile(dir / "__CATALOG__"), catalogueLine("BIG", block.load, block.exec, 65535, "BIG"));
    const outputtest::DfsDisc disc = outputtest::readDisc(readFile(dir / "image.ssd"));
    ASSERT_EQ(disc.entries.size(), 1u);
    EXPECT_EQ(disc.entries[0].length, 65535u);
    EXPECT_EQ(disc.entries[0].start, 2u);
    EXPECT_EQ(outputtest::fileOnDisc(disc, disc.entries[0]), outputtest::asText(block.data));
    // The rest of the last of its 256 sectors is zero.
    EXPECT_EQ(disc.image.size(), size_t{2 + 256} * 256);
    EXPECT_EQ(disc.image.back(), '\0');
}

TEST(HostileBlocks, LongestBlockCutShortDamagesNothing)
{
    const Bytes& whole = longestBlockTape();
    ScratchDir dir;
    leaveEarlierOutputs(dir);
    writeFile(dir / "BIG", std::string("an earlier BIG"));
    // The recording ends half way through the block's data.
    writeFile(dir / "tape.raw", Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    const auto before = snapshot(dir.path());

    const ProgramResult r = decodeIn(dir, {"-r", "tape.raw"});

    EXPECT_EQ(r.status, 0);
    // The header fields were listed before the data began; the line stays open.
    EXPECT_EQ(r.out, listingHeader + "BIG\tffff0e00\tffff8023\t0\tffff\t80");
    EXPECT_EQ(snapshot(dir.path()), before);
}

// ---- A disc image that cannot be written

// The tape's files are saved and catalogued all the same; the image is left as it was, and
// the run says why for each file and ends with status 2.
void expectImageLeftAlone(const ScratchDir& dir, const ProgramResult& r, const std::map<std::string, std::string>& before,
                          const std::string& reason)
{
    const TwoFileTape& tape = twoFileTape();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out.find("adding file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("image.ssd"), std::string::npos) << r.out;
    const std::string line = "Can't write file image.ssd: " + reason + "\n";
    EXPECT_EQ(r.err, line + line);
    EXPECT_EQ(readFile(dir / "FIRST"), outputtest::asText(tape.first.data));
    EXPECT_EQ(readFile(dir / "SECOND"), outputtest::asText(tape.second.data));
    EXPECT_NE(readFile(dir / "__CATALOG__").find("\"SECOND\""), std::string::npos);
    auto after = snapshot(dir.path());
    for (const char* produced : {"FIRST", "SECOND", "__CATALOG__"})
        after.erase(produced);
    EXPECT_EQ(after, before);
}

TEST(ImageInTheWay, FolderOfTheImagesName)
{
    ScratchDir dir;
    fs::create_directory(dir / "image.ssd");
    writeFile(dir / "image.ssd" / "keep", std::string("kept"));
    writeFile(dir / "tape.raw", twoFileTape().samples);
    auto before = snapshot(dir.path());

    const ProgramResult r = decodeIn(dir, {"-r", "tape.raw"});

    expectImageLeftAlone(dir, r, before, "Is a directory");
}

TEST(ImageInTheWay, ReadOnlyImage)
{
    ScratchDir dir;
    writeFile(dir / "image.ssd", earlierImage());
    writeFile(dir / "tape.raw", twoFileTape().samples);
    fs::permissions(dir / "image.ssd", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    auto before = snapshot(dir.path());

    std::vector<std::string> args = {"-r", "tape.raw", "-s", "-c", "-a", "image.ssd"};
    RunSettings settings;
    settings.workDir = dir.path();
    ProgramResult r;
    if (::geteuid() != 0) {
        r = runVelmorin(args, settings);
    } else {
        // Root writes to read-only files, so the program runs as nobody; it is copied into the
        // folder, since the build tree may lie where nobody cannot reach.
        if (!fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "running as root without setpriv: a read-only file cannot be made";
        for (fs::path up = dir.path().parent_path(); up != up.root_path(); up = up.parent_path())
            if ((fs::status(up).permissions() & fs::perms::others_exec) == fs::perms::none)
                GTEST_SKIP() << "nobody cannot reach " << dir.path();
        fs::copy_file(velmorinBinary(), dir / "velmorin");
        fs::permissions(dir.path(), fs::perms::all);
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", "--", (dir / "velmorin").string()});
        before = snapshot(dir.path());
        r = runProgram("/usr/bin/setpriv", args, settings);
    }

    expectImageLeftAlone(dir, r, before, "Permission denied");
}

} // namespace
