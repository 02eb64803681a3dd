// One tape in every form a rescuer meets it: audio from libsndfile in every format it writes,
// the right channel of a stereo file, a recording at -48 dBFS, CSW pulses and UEF images.
// Every one must give the same files, byte for byte.
#include "rescue_fixture.h"
#include "tape/compare.h"
#include "tapegen/protected.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"
#include "tapeimage/zlib_stream.h"
#include "tools/tape_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

using namespace rescuetest;
namespace fs = std::filesystem;

namespace {

constexpr int rate = 44100;

const std::vector<tapegen::TapeFile>& tapeFiles()
{
    static const std::vector<tapegen::TapeFile> files = {tapeFile("FORMATS", 600, 1), tapeFile("TWO", 3, 2, 0xFFFF0E00,
                                                                                                   0xFFFF8023, true)};
    return files;
}

std::vector<uint8_t> tapeSamples(tapegen::Shape shape = tapegen::Shape::sine)
{
    tapegen::SignalSettings signal;
    signal.sampleRate = rate;
    signal.shape = shape;
    tapegen::TapeWriter tape(signal, quickLayout());
    for (const tapegen::TapeFile& f : tapeFiles())
        tape.addFile(f);
    tape.leadTone(0.2);
    return tape.samples();
}

// The tape as floats at a level (1 = as generated, peaks near 0.8 of full scale), on channel
// `carrier` of `channels`, the other channel silent.
std::vector<float> frames(double level, int channels = 1, int carrier = 0)
{
    std::vector<float> out;
    for (uint8_t s : tapeSamples()) {
        for (int c = 0; c < channels; ++c)
            out.push_back(c == carrier ? static_cast<float>((s - 128.0) / 128.0 * level) : 0.0f);
    }
    return out;
}

bool writeSndfile(const fs::path& path, int format, const std::vector<float>& data, int channels)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info))
        return false;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // Lossy coders at their best: the classic decoder wants clean flanks.
    double quality = 1.0;
    sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
    const sf_count_t count = static_cast<sf_count_t>(data.size() / static_cast<size_t>(channels));
    const bool ok = sf_writef_float(file, data.data(), count) == count;
    sf_close(file);
    return ok;
}

// CSW 2.0, plain run lengths, from the zero crossings of a square-wave rendering.
std::vector<uint8_t> cswFile()
{
    const std::vector<uint8_t> samples = tapeSamples(tapegen::Shape::square);
    std::vector<uint32_t> pulses;
    uint32_t run = 0;
    bool high = samples.empty() || samples[0] >= 128;
    const bool initialHigh = high;
    for (uint8_t s : samples) {
        const bool now = s >= 128;
        if (now != high && run > 0) {
            pulses.push_back(run);
            run = 0;
            high = now;
        }
        ++run;
    }
    if (run > 0)
        pulses.push_back(run);
    std::vector<uint8_t> out;
    const std::string magic = "Compressed Square Wave";
    out.insert(out.end(), magic.begin(), magic.end());
    out.push_back(0x1A);
    out.push_back(2);
    out.push_back(0);
    tapefiles::putLittle(out, rate, 4);
    tapefiles::putLittle(out, static_cast<uint32_t>(pulses.size()), 4);
    out.push_back(1);
    out.push_back(initialHigh ? 1 : 0);
    out.push_back(0);
    const std::string encoder = "velmorin tests";
    std::vector<uint8_t> name(16, 0);
    std::copy(encoder.begin(), encoder.end(), name.begin());
    out.insert(out.end(), name.begin(), name.end());
    const std::vector<uint8_t> body = tapefiles::cswPulses(pulses);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A UEF 0.10 with a carrier and the bytes of every block, as archives have them.
std::vector<uint8_t> uefFile()
{
    std::vector<uint8_t> out = {'U', 'E', 'F', ' ', 'F', 'i', 'l', 'e', '!', 0, 10, 0};
    auto chunk = [&out](uint16_t id, const std::vector<uint8_t>& body) {
        tapefiles::putLittle(out, id, 2);
        tapefiles::putLittle(out, static_cast<uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    };
    for (const tapegen::TapeFile& f : tapeFiles()) {
        bool first = true;
        for (const tapegen::BlockImage& b : tapegen::splitIntoBlocks(f)) {
            std::vector<uint8_t> cycles;
            tapefiles::putLittle(cycles, first ? 1500 : 600, 2);
            chunk(0x0110, cycles);
            chunk(0x0100, b.bytes());
            first = false;
        }
    }
    return out;
}

class RescueFormats : public ::testing::Test {
protected:
    // The files that came out of the recording at path, each compared with the tape's.
    void expectTheTapesFiles(const fs::path& recording, const std::vector<std::string>& extra = {})
    {
        const fs::path out = scratch / ("out-" + std::to_string(++runs) + "-" + recording.filename().string());
        std::vector<std::string> args = {"-q", "-o", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(recording.string());
        const InProcess r = rescue(args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectFilesIn(out, tapeFiles());
    }
    // The folder holds these files, byte for byte, and no other.
    static void expectFilesIn(const fs::path& out, const std::vector<tapegen::TapeFile>& files)
    {
        for (const tapegen::TapeFile& f : files)
            EXPECT_EQ(bytesOf(out / f.name), f.data) << f.name;
        size_t count = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out))
            ++count;
        EXPECT_EQ(count, files.size());
    }
    ScratchDir scratch;
    int runs = 0;
};

} // namespace

TEST_F(RescueFormats, EveryAudioFormatGivesTheSameFiles)
{
    struct Format {
        const char* name;
        int format;
        bool optional = false; // only where this libsndfile has it
    };
    const Format formats[] = {
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},   {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
        {"pcm32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32},   {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
        {"ext24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24}, {"rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"tape.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},    {"tape.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
        {"tape.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},  {"tape.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"tape.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"tape.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true},
    };
    const std::vector<float> mono = frames(1.0);
    for (const Format& f : formats) {
        SCOPED_TRACE(f.name);
        // Written under a name that says nothing: recordings are told by their content.
        const fs::path path = scratch / (std::string(f.name) + ".take");
        if (!writeSndfile(path, f.format, mono, 1)) {
            if (!f.optional)
                ADD_FAILURE() << "libsndfile cannot write " << f.name;
            continue;
        }
        expectTheTapesFiles(path);
    }
}

TEST_F(RescueFormats, TheRightChannelAndAQuietRecordingDecode)
{
    ASSERT_TRUE(writeSndfile(scratch / "right.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames(1.0, 2, 1), 2));
    expectTheTapesFiles(scratch / "right.wav");
    expectTheTapesFiles(scratch / "right.wav", {"--channel", "right"});
    const double minus48 = std::pow(10.0, -48.0 / 20.0) / 0.8;  // peaks at -48 dBFS
    ASSERT_TRUE(writeSndfile(scratch / "quiet.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames(minus48), 1));
    expectTheTapesFiles(scratch / "quiet.wav");
    // The classic decoder reads it through the conditioner's gain.
    expectTheTapesFiles(scratch / "quiet.wav", {"--decoder", "classic"});
    expectTheTapesFiles(scratch / "right.wav", {"--decoder", "classic"});
}

TEST_F(RescueFormats, TapeImagesAndRawSamplesGiveTheSameFiles)
{
    writeFile(scratch / "tape.csw", cswFile());
    expectTheTapesFiles(scratch / "tape.csw");
    writeFile(scratch / "tape.uef", uefFile());
    expectTheTapesFiles(scratch / "tape.uef");
    writeFile(scratch / "tape.uef.gz", tapefiles::gzipStored(uefFile()));
    expectTheTapesFiles(scratch / "tape.uef.gz");
    tapegen::writeRaw(scratch / "tape.raw", tapeSamples());
    expectTheTapesFiles(scratch / "tape.raw", {"--raw-rate", std::to_string(rate)});
}

TEST_F(RescueFormats, AUefWrittenReadsBackToTheSameBlocks)
{
    // With a damaged block, so that its bytes must come back as they were read.
    const auto blocks = tapegen::splitIntoBlocks(tapeFiles()[0]);
    const auto second = tapegen::splitIntoBlocks(tapeFiles()[1]);
    tapegen::TapeWriter writer({}, quickLayout());
    tapegen::BlockDamage flip;
    const size_t flipAt = blocks[1].bytes().size() - 20;
    flip.flips.push_back({flipAt, 0x04});
    writer.addBlock(blocks[0]);
    writer.addBlock(blocks[1], flip);
    writer.addBlock(blocks[2]);
    writer.addBlock(second[0]);
    writer.leadTone(0.2);
    tapegen::writeWav(scratch / "tape.wav", writer.samples(), {16, 1, 44100});
    std::vector<std::vector<uint8_t>> expected = {blocks[0].bytes(), blocks[1].bytes(), blocks[2].bytes(),
                                                  second[0].bytes()};
    expected[1][flipAt] ^= 0x04;

    for (const char* name : {"tape.uef", "tape.uef.gz"}) {
        SCOPED_TRACE(name);
        const fs::path uef = scratch / name;
        const InProcess written = rescue({"-q", "--uef", uef.string(), (scratch / "tape.wav").string()});
        EXPECT_EQ(written.status, 2) << written.err;
        const velmorin::tapeimage::UefImage image = velmorin::tapeimage::readUefFile(uef.string());
        ASSERT_EQ(image.error, "");
        EXPECT_EQ(image.compressed, std::string(name).ends_with(".gz"));
        EXPECT_EQ(image.origin, "velmorin-rescue " VELMORIN_PROJECT_VERSION);
        ASSERT_EQ(image.blocks.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(image.blocks[i].bytes, expected[i]) << i;
        EXPECT_EQ(image.blocks[1].state, velmorin::tape::BlockState::dataCrcError);

        // Read by the command again: the same listing, block for block.
        const InProcess again = rescue({"--json", uef.string()});
        EXPECT_EQ(again.status, 2) << again.err;
        EXPECT_NE(again.out.find("\"number\":1,\"length\":256,\"flag\":0,\"state\":\"data CRC error\""),
                  std::string::npos)
            << again.out;
    }
    const InProcess forced = rescue({"-q", "--uef", (scratch / "plain.uef").string(), "--uef-gzip",
                                     (scratch / "tape.wav").string()});
    EXPECT_EQ(readFile(scratch / "plain.uef").substr(0, 2), "\x1f\x8b");
    // A UEF that cannot be written is said, with status 2.
    fs::create_directories(scratch / "folder.uef");
    const InProcess blocked = rescue({"-q", "--uef", (scratch / "folder.uef").string(), (scratch / "tape.wav").string()});
    EXPECT_EQ(blocked.status, 2);
    EXPECT_NE(blocked.err.find("folder.uef"), std::string::npos) << blocked.err;
}

TEST_F(RescueFormats, FloatAudioOfAnyFiniteLevelDecodes)
{
    for (const double level : {1e10, 1e-20}) {
        SCOPED_TRACE(level);
        const fs::path path = scratch / ("level-" + std::to_string(std::log10(level)) + ".wav");
        ASSERT_TRUE(writeSndfile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, frames(level), 1));
        expectTheTapesFiles(path);
        expectTheTapesFiles(path, {"--decoder", "classic"});
    }
    // Samples that are no numbers, in the lead tone: read as silence, the tape still whole.
    std::vector<float> damaged = frames(1.0);
    for (size_t i = 1000; i < 1100; ++i)
        damaged[i] = std::nanf("");
    damaged[2000] = INFINITY;
    damaged[2001] = -INFINITY;
    ASSERT_TRUE(writeSndfile(scratch / "nan.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, damaged, 1));
    expectTheTapesFiles(scratch / "nan.wav");
    expectTheTapesFiles(scratch / "nan.wav", {"--decoder", "classic"});
}

// A stereo deck's two heads: the tape on both, the right head 10 samples late, gives every file
// (the channels are lined up before they are added); two tapes, one on each channel, give both
// tapes' files (each channel read as a take of its own).
TEST_F(RescueFormats, BothChannelsOfAStereoDeck)
{
    const std::vector<float> tape = frames(1.0);
    std::vector<float> late;
    for (size_t i = 0; i < tape.size(); ++i) {
        late.push_back(tape[i]);
        late.push_back(i >= 10 ? tape[i - 10] : 0.0f);
    }
    ASSERT_TRUE(writeSndfile(scratch / "late.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, late, 2));
    expectTheTapesFiles(scratch / "late.wav");
    expectTheTapesFiles(scratch / "late.wav", {"--decoder", "classic"});

    const std::vector<tapegen::TapeFile> others = {tapeFile("OTHER", 700, 9), tapeFile("LAST", 40, 5)};
    tapegen::TapeWriter writer({}, quickLayout());
    for (const tapegen::TapeFile& f : others)
        writer.addFile(f);
    writer.leadTone(0.2);
    const std::vector<uint8_t> second = writer.samples();
    std::vector<float> two;
    for (size_t i = 0; i < std::max(tape.size(), second.size()); ++i) {
        two.push_back(i < tape.size() ? tape[i] : 0.0f);
        two.push_back(i < second.size() ? static_cast<float>((second[i] - 128.0) / 128.0) : 0.0f);
    }
    ASSERT_TRUE(writeSndfile(scratch / "two.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, two, 2));
    std::vector<tapegen::TapeFile> all = tapeFiles();
    all.insert(all.end(), others.begin(), others.end());
    for (const char* decoder : {"robust", "classic"}) {
        SCOPED_TRACE(decoder);
        const fs::path out = scratch / (std::string("two-") + decoder);
        const InProcess r = rescue({"-q", "--decoder", decoder, "-o", out.string(), (scratch / "two.wav").string()});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("not the same signal: each is read as a take of its own"), std::string::npos) << r.err;
        expectFilesIn(out, all);
    }
}

// Every kind of recording piped into the command as into a file: the same files, and a
// recording cut short is said whether it comes from a file or a pipe.
TEST_F(RescueFormats, RecordingsFromAPipe)
{
    ASSERT_TRUE(writeSndfile(scratch / "tape.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames(1.0), 1));
    ASSERT_TRUE(writeSndfile(scratch / "tape.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, frames(1.0), 1));
    ASSERT_TRUE(writeSndfile(scratch / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames(1.0, 2, 1), 2));
    writeFile(scratch / "tape.csw", cswFile());
    writeFile(scratch / "tape.uef", uefFile());
    writeFile(scratch / "tape.uef.gz", tapefiles::gzipStored(uefFile()));
    tapegen::writeRaw(scratch / "tape.raw", tapeSamples());
    const std::string rawRate = "--raw-rate " + std::to_string(rate);
    for (const std::string name : {"tape.wav", "tape.flac", "stereo.wav", "tape.csw", "tape.uef", "tape.uef.gz", "tape.raw"}) {
        SCOPED_TRACE(name);
        const fs::path out = scratch / ("piped-" + name);
        const ProgramResult r = runProgram("/bin/sh", {"-c", "cat \"$1\" | \"$2\" -q -o \"$3\" $4 /dev/stdin", "sh",
                                                       (scratch / name).string(), rescueBinary().string(), out.string(),
                                                       name == "tape.raw" ? rawRate : ""});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        expectFilesIn(out, tapeFiles());
    }

    const std::string whole = readFile(scratch / "tape.wav");
    writeFile(scratch / "cut.wav", whole.substr(0, whole.size() * 3 / 5));
    const InProcess fromFile = rescue({"-q", (scratch / "cut.wav").string()});
    EXPECT_EQ(fromFile.status, 2);
    EXPECT_NE(fromFile.err.find("cut.wav: cut short: its header promises"), std::string::npos) << fromFile.err;
    const ProgramResult fromPipe = runProgram("/bin/sh", {"-c", "cat \"$1\" | \"$2\" -q /dev/stdin", "sh",
                                                          (scratch / "cut.wav").string(), rescueBinary().string()});
    EXPECT_EQ(fromPipe.status, 2);
    EXPECT_NE(fromPipe.err.find("/dev/stdin: cut short: its header promises"), std::string::npos) << fromPipe.err;
}

TEST_F(RescueFormats, AUefWrittenKeepsTheBytesOfABlockWhoseHeaderWasDamaged)
{
    // The last block's length field damaged on tape (its high byte read with 0x80 set): the
    // header fails its CRC and its length is one no block has; its data bytes are still as
    // read. (A middle block's header the blocks around it would foretell.)
    const auto blocks = tapegen::splitIntoBlocks(tapeFiles()[0]);
    ASSERT_EQ(blocks.size(), 3u);
    tapegen::TapeWriter writer({}, quickLayout());
    tapegen::BlockDamage header;
    const size_t lengthHigh = 1 + tapeFiles()[0].name.size() + 1 + 11;
    header.flips.push_back({lengthHigh, 0x80});
    writer.addBlock(blocks[0]);
    writer.addBlock(blocks[1]);
    writer.addBlock(blocks[2], header);
    writer.leadTone(0.2);
    tapegen::writeWav(scratch / "tape.wav", writer.samples(), {16, 1, 44100});

    const InProcess fromAudio = rescue({"-q", "-o", (scratch / "audio").string(), "--uef", (scratch / "tape.uef").string(),
                                        (scratch / "tape.wav").string()});
    const InProcess fromImage = rescue({"-q", "-o", (scratch / "image").string(), (scratch / "tape.uef").string()});
    EXPECT_EQ(fromImage.status, fromAudio.status) << fromImage.err;
    const velmorin::tapeimage::UefImage image = velmorin::tapeimage::readUefFile((scratch / "tape.uef").string());
    ASSERT_EQ(image.blocks.size(), 3u);
    EXPECT_EQ(image.blocks[2].state, velmorin::tape::BlockState::headerCrcError);
    std::vector<uint8_t> damaged = blocks[2].bytes();
    damaged[lengthHigh] ^= 0x80;
    EXPECT_EQ(image.blocks[2].bytes, damaged);
    // What the audio's files held, the image's hold: the same names, the same bytes.
    size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(scratch / "audio")) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(readFile(scratch / "image" / entry.path().filename()), readFile(entry.path()));
        ++compared;
    }
    EXPECT_GT(compared, 0u);
}

TEST_F(RescueFormats, ATapeImageCutShortIsSaidAndEndsWithStatusTwo)
{
    const std::vector<uint8_t> whole = uefFile();
    std::string error;
    const std::vector<uint8_t> packed = velmorin::tapeimage::gzipBytes(whole, error);
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        const char* said;
    } cases[] = {
        {"cut inside a chunk", std::vector<uint8_t>(whole.begin(), whole.end() - 100), "the file ends inside chunk 0x0100"},
        {"gzip without its trailer", std::vector<uint8_t>(packed.begin(), packed.end() - 8),
         "gzip data: compressed data ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(scratch / "cut.uef", c.file);
        const InProcess result = rescue({"-q", (scratch / "cut.uef").string()});
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find((scratch / "cut.uef").string() + ": " + c.said), std::string::npos) << result.err;
    }
    writeFile(scratch / "whole.uef.gz", packed);
    EXPECT_EQ(rescue({"-q", (scratch / "whole.uef.gz").string()}).status, 0);
}

TEST_F(RescueFormats, ACswWrittenDecodesToTheSameFiles)
{
    writeFile(scratch / "tape.uef", uefFile());
    for (const char* rate : {"44100", "22050"}) {
        SCOPED_TRACE(rate);
        const fs::path csw = scratch / (std::string("tape-") + rate + ".csw");
        const InProcess written =
            rescue({"-q", "--csw", csw.string(), "--csw-rate", rate, (scratch / "tape.uef").string()});
        ASSERT_EQ(written.status, 0) << written.err;
        std::string error;
        const auto reader = velmorin::tapeimage::CswReader::open(csw.string(), error);
        ASSERT_TRUE(reader) << error;
        EXPECT_EQ(reader->info().major, 2);
        EXPECT_EQ(reader->info().compression, 2);
        EXPECT_EQ(reader->rate(), std::stod(rate));
        expectTheTapesFiles(csw);
    }
    EXPECT_EQ(rescue({"--csw-rate", "44100", (scratch / "tape.uef").string()}).status, 1);
    EXPECT_EQ(rescue({"--csw", (scratch / "x.csw").string(), "--csw-rate", "100", (scratch / "tape.uef").string()}).status,
              1);
}

TEST_F(RescueFormats, ATapeImageReadDirectlyIsWrittenAsItStands)
{
    // Bytes between blocks, a loader's stream with no tone, other framings, baud and base
    // frequency changes, cycles: the UEF written holds the same tape, bit for bit.
    writeFile(scratch / "protected.uef", tapegen::protectedTapeUef());
    const InProcess result = rescue({"-q", "--uef", (scratch / "copy.uef.gz").string(), (scratch / "protected.uef").string()});
    EXPECT_NE(result.status, 1) << result.err;
    const velmorin::tapeimage::UefImage original = velmorin::tapeimage::readUefFile((scratch / "protected.uef").string());
    const velmorin::tapeimage::UefImage copy = velmorin::tapeimage::readUefFile((scratch / "copy.uef.gz").string());
    ASSERT_EQ(copy.error, "");
    EXPECT_TRUE(copy.compressed);
    EXPECT_EQ(velmorin::tape::differences(velmorin::tape::tapeBits(original.timeline), velmorin::tape::tapeBits(copy.timeline)),
              "");
}

TEST_F(RescueFormats, DataInNoBlockIsListedAsCustomDataWithItsTapeTime)
{
    // The protected tape: bytes between blocks, a loader's stream with no tone, 8E1 and 7O2
    // stretches, cycles. A standard tape read the same way lists none (the real tapes' test).
    writeFile(scratch / "protected.uef", tapegen::protectedTapeUef());
    auto path = [this](const char* name) { return (scratch / name).string(); };
    const InProcess text = rescue({path("protected.uef")});
    EXPECT_NE(text.out.find("stretches of custom data, "), std::string::npos) << text.out;
    const InProcess json = rescue({"--json", "-q", path("protected.uef")});
    EXPECT_NE(json.out.find("{\"type\":\"custom\",\"take\":1,\"time\":"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\"custom\":0,"), std::string::npos) << json.out;
    ASSERT_EQ(rescue({"-q", "--report", path("report.html"), path("protected.uef")}).status, 0);
    EXPECT_NE(readFile(scratch / "report.html").find("<h3>Custom data</h3>"), std::string::npos);

    writeTape(scratch / "standard.wav", {tapeFile("GAME", 600, 1)});
    ASSERT_EQ(rescue({"--uef", path("standard.uef"), path("standard.wav")}).status, 0);
    const InProcess again = rescue({path("standard.uef")});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.find("custom data"), std::string::npos) << again.out;
}
