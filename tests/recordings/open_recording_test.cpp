// Opening recordings by content: one generated tape written by sox and by libsndfile in every
// format they have gives the same samples; the channel that carries the tape is found; what
// cannot be read is refused with the reason.
#include "recordings/recordings.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"
#include "tools/tape_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <sstream>

#include <atomic>
#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace velmorin;
using recordings::Channel;
using recordings::openRecording;

namespace {

// Writes a generated tape, or simpler test signals, into many kinds of file, opens each through
// openRecording and compares samples, format text, notes and errors with what went in. The tape is
// generated once as 8-bit samples and turned into floats, which serve both as input to the writers
// and as the expected result. A refused open shows in the error text, while trouble met later
// shows in the signal's failure(), which is asked for after the signal has been read out. The pipe
// tests feed the reader from a second thread, which has to be joined before the read end is
// closed.
constexpr int rate = 22050;

// A short tape as unsigned 8-bit samples: two files, three blocks.
const std::vector<uint8_t>& tapeSamples()
{
    // Made on the first call and kept, so every call returns the same vector; callers rely on that
    // when they take begin() from one call and end() from another.
    static const std::vector<uint8_t> samples = [] {
        tapegen::SignalSettings signal;
        signal.sampleRate = rate;
        tapegen::TapeLayout layout;
        layout.firstLeadSeconds = 0.5;
        layout.leadSeconds = 0.3;
        layout.gapSeconds = 0.1;
        tapegen::TapeWriter tape(signal, layout);
        tape.addFile({"FORMATS", 0x1900, 0x8023, std::vector<uint8_t>(300, 0x5A), false});
        tape.addFile({"TWO", 0x1900, 0x8023, {1, 2, 3}, false});
        tape.leadTone(0.2);
        return tape.samples();
    }();
    return samples;
}

// Maps 0 to -1, 128 to 0 and 255 to 0.9921875. Dividing by 128 is exact in a float, which lets the
// raw recording be compared for equality later.
std::vector<float> asFloat(const std::vector<uint8_t>& samples)
{
    std::vector<float> out;
    for (uint8_t s : samples)
        out.push_back((static_cast<float>(s) - 128.0f) / 128.0f);
    return out;
}

// Reads until the source returns 0, so the source is used up afterwards. The piece size decides
// where the reads split the signal; the result must not depend on it.
std::vector<float> readAll(recordings::SignalSource& source, size_t piece = 1000)
{
    std::vector<float> out;
    std::vector<float> buffer(piece);
    while (size_t n = source.read(buffer.data(), buffer.size()))
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    return out;
}

// Compares only the length both have, and gives 0 when either is empty. A caller to whom the
// length matters has to check the sizes as well.
double largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double worst = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
    return worst;
}

// A lossy coder delays and smears the signal: the best normalised correlation over lags.
double bestCorrelation(const std::vector<float>& got, const std::vector<float>& want)
{
    // Also the result when got is shorter than the compared span, since then no lag is tried.
    double best = 0;
    const size_t span = std::min<size_t>(want.size(), 6000);
    // Slides up to 6000 samples from the start of want along got, by at most 2999 samples. Only a
    // delay of got is looked for; the second condition keeps lag + i inside it.
    for (size_t lag = 0; lag < 3000 && lag + span <= got.size(); ++lag) {
        double ab = 0, aa = 0, bb = 0;
        for (size_t i = 0; i < span; i += 2) {
            ab += got[lag + i] * want[i];
            aa += got[lag + i] * got[lag + i];
            bb += want[i] * want[i];
        }
        // Dividing by both energies takes the loudness out: a copy at half the level gives 0.5 /
        // sqrt(0.25) = 1. The tiny addend keeps silence from dividing 0 by 0.
        best = std::max(best, ab / std::sqrt(aa * bb + 1e-30));
    }
    return best;
}

// Interleaved frames through libsndfile in the given format; false when it cannot write it.
bool writeSndfile(const fs::path& path, int format, const std::vector<float>& frames, int channels, int sampleRate = rate)
{
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    // libsndfile counts frames, not single values: 2000 interleaved stereo values are 1000 frames.
    const sf_count_t frameCount = static_cast<sf_count_t>(frames.size() / static_cast<size_t>(channels));
    const bool ok = sf_writef_float(file, frames.data(), frameCount) == frameCount;
    sf_close(file);
    return ok;
}

ProgramResult sox(const std::vector<std::string>& args)
{
    // -q keeps sox quiet and -D turns off dithering, which could add noise to the samples being
    // compared.
    std::vector<std::string> all = {"-q", "-D"};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(findOnPath("sox"), all);
}

std::vector<std::string> rawInput(const fs::path& raw)
{
    // A raw file has no header, so sox must be told rate, encoding, width and channels, and these
    // options have to come before the name of the file they describe.
    return {"-t", "raw", "-r", std::to_string(rate), "-e", "unsigned-integer", "-b", "8", "-c", "1", raw.string()};
}

} // namespace

TEST(OpenRecording, EveryAudioFormatGivesTheSameSamples)
{
    ScratchDir dir;
    const std::vector<float> want = asFloat(tapeSamples());
    writeFile(dir / "tape.raw", std::vector<unsigned char>(tapeSamples().begin(), tapeSamples().end()));
    const bool haveSox = !findOnPath("sox").empty();
    std::string soxLacks;

    struct Case {
        const char* file;
        std::vector<std::string> soxOutput;  // empty: written by libsndfile with sndfileFormat
        int sndfileFormat;
        std::string format;
        // A 16-bit step is about 3.1e-5, so 1e-4 leaves room for about three steps of rounding; a
        // 24-bit step is about 1.2e-7, far inside 1e-6.
        double tolerance;  // largest difference; 0: lossy, compared by correlation
    } cases[] = {
        {"u8.wav", {"-b", "8"}, 0, "WAV 8-bit mono 22050 Hz", 1e-6},
        {"s16.wav", {"-b", "16"}, 0, "WAV 16-bit mono 22050 Hz", 1e-4},
        {"s24.wav", {"-b", "24"}, 0, "WAV (extensible) 24-bit mono 22050 Hz", 1e-6},
        {"f32.wav", {"-e", "floating-point", "-b", "32"}, 0, "WAV 32-bit float mono 22050 Hz", 1e-6},
        {"s32.wav", {}, SF_FORMAT_WAV | SF_FORMAT_PCM_32, "WAV 32-bit mono 22050 Hz", 1e-6},
        {"f32plain.wav", {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT, "WAV 32-bit float mono 22050 Hz", 1e-6},
        {"ext16.wav", {}, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, "WAV (extensible) 16-bit mono 22050 Hz", 1e-4},
        {"rf64.wav", {}, SF_FORMAT_RF64 | SF_FORMAT_PCM_24, "RF64 24-bit mono 22050 Hz", 1e-6},
        {"tape.w64", {}, SF_FORMAT_W64 | SF_FORMAT_PCM_16, "W64 16-bit mono 22050 Hz", 1e-4},
        {"sox.w64", {"-b", "24"}, 0, "W64 24-bit mono 22050 Hz", 1e-6},
        {"tape.aiff", {"-b", "16"}, 0, "AIFF 16-bit mono 22050 Hz", 1e-4},
        {"sf24.aiff", {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, "AIFF 24-bit mono 22050 Hz", 1e-6},
        {"tape.flac", {"-b", "16"}, 0, "FLAC 16-bit mono 22050 Hz", 1e-4},
        {"sf24.flac", {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, "FLAC 24-bit mono 22050 Hz", 1e-6},
        {"tape.ogg", {"-C", "8"}, 0, "Ogg Vorbis mono 22050 Hz", 0},
        {"sf.ogg", {}, SF_FORMAT_OGG | SF_FORMAT_VORBIS, "Ogg Vorbis mono 22050 Hz", 0},
        {"sf.mp3", {}, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, "MP3 mono 22050 Hz", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = dir / c.file;
        if (!c.soxOutput.empty()) {
            if (!haveSox)
                continue;  // the libsndfile cases still run
            std::vector<std::string> args = rawInput(dir / "tape.raw");
            args.insert(args.end(), c.soxOutput.begin(), c.soxOutput.end());
            args.push_back(path.string());
            if (sox(args).status != 0) {
                soxLacks += std::string(" ") + c.file;  // this sox has no writer for it
                continue;
            }
        } else if (!writeSndfile(path, c.sndfileFormat, want, 1)) {
            // MP3 only where this libsndfile has it.
            EXPECT_EQ(c.sndfileFormat & SF_FORMAT_TYPEMASK, SF_FORMAT_MPEG) << sf_strerror(nullptr);
            continue;
        }
        recordings::Opened opened = openRecording(path.string(), {});
        ASSERT_EQ(opened.error, "");
        ASSERT_TRUE(opened.signal);
        EXPECT_EQ(opened.format, c.format);
        EXPECT_EQ(opened.signal->rate(), rate);
        const std::vector<float> got = readAll(*opened.signal);
        EXPECT_EQ(opened.signal->failure(), "");
        if (c.tolerance > 0) {
            ASSERT_EQ(got.size(), want.size());
            EXPECT_LE(largestDifference(got, want), c.tolerance);
        } else {
            // A lossy coder may pad or trim, so the length may differ by up to 5000 samples, about
            // 0.23 s at this rate.
            EXPECT_NEAR(static_cast<double>(got.size()), static_cast<double>(want.size()), 5000.0);
            EXPECT_GT(bestCorrelation(got, want), 0.95);
        }
    }
    // Skipping ends the test, so it is left until the loop is done and each case that could run
    // has been checked.
    if (!haveSox)
        GTEST_SKIP() << "sox is not installed: the libsndfile cases ran alone";
    if (!soxLacks.empty())
        GTEST_SKIP() << "sox could not write" << soxLacks << " (libsox-fmt-all missing?): the other cases ran";
}

TEST(OpenRecording, TakesTheChannelThatCarriesTheTape)
{
    ScratchDir dir;
    const std::vector<float> tape = asFloat(tapeSamples());
    // Other material: a 440 Hz note and a little hiss, as on the other track of a cassette.
    std::vector<float> other(tape.size());
    // A fixed start value makes the hiss the same in each run, so a failure can be repeated.
    uint32_t state = 7;
    for (size_t i = 0; i < other.size(); ++i) {
        state = state * 1103515245u + 12345u;
        other[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 440 * static_cast<double>(i) / rate) +
                                      0.02 * ((state >> 16) / 65536.0 - 0.5));
    }
    // Interleaves with left first. It runs over the length of left, so right must be at least as
    // long.
    auto stereo = [&](const std::vector<float>& left, const std::vector<float>& right) {
        std::vector<float> frames;
        for (size_t i = 0; i < left.size(); ++i) {
            frames.push_back(left[i]);
            frames.push_back(right[i]);
        }
        return frames;
    };
    std::vector<float> inverted(tape.size());
    for (size_t i = 0; i < tape.size(); ++i)
        inverted[i] = -tape[i];
    std::vector<float> mixed(tape.size());
    for (size_t i = 0; i < tape.size(); ++i)
        mixed[i] = (tape[i] + other[i]) / 2;
    // The right head 10 samples behind: the left is held back to meet it.
    std::vector<float> late(tape.size(), 0.0f);
    // The last 10 samples are dropped to keep the length, and the first 10 stay silent.
    std::copy(tape.begin(), tape.end() - 10, late.begin() + 10);

    struct Case {
        const char* what;
        std::vector<float> frames;
        Channel channel;
        // Refers to vectors declared above, which outlive the table. Where the right channel is
        // late, the expected signal is late itself: the left is delayed by 10 samples, so the
        // result starts with 10 silent ones.
        const std::vector<float>& want;
        std::string note;
    } cases[] = {
        {"tape on the right", stereo(other, tape), Channel::automatic, tape, "the tape is on the right channel: took it"},
        {"tape on the left", stereo(tape, other), Channel::automatic, tape, "the tape is on the left channel: took it"},
        {"on both, the right inverted", stereo(tape, inverted), Channel::automatic, tape,
         "the tape is on both the left and the right channel, one inverted: took both, the inverted one turned over"},
        {"on both", stereo(tape, tape), Channel::automatic, tape,
         "the tape is on both the left and the right channel: took both together"},
        {"on both, the right late", stereo(tape, late), Channel::automatic, late,
         "the tape is on both the left and the right channel, the right 10 samples late: took both together, in line"},
        {"right asked for", stereo(tape, other), Channel::right, other, ""},
        {"left asked for", stereo(tape, other), Channel::left, tape, ""},
        {"mix asked for", stereo(tape, other), Channel::mix, mixed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = dir / "stereo.wav";
        ASSERT_TRUE(writeSndfile(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, c.frames, 2));
        recordings::Opened opened = openRecording(path.string(), {c.channel, 0});
        ASSERT_EQ(opened.error, "");
        EXPECT_EQ(opened.format, "WAV 32-bit float stereo 22050 Hz");
        // A channel or mix that was asked for leaves nothing to report, so the list must then be
        // empty, not a list holding an empty note.
        EXPECT_EQ(opened.notes, c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
        const std::vector<float> got = readAll(*opened.signal, 777);
        ASSERT_EQ(got.size(), c.want.size());
        EXPECT_LE(largestDifference(got, c.want), 1e-6);
    }
}

TEST(OpenRecording, ReadsTapeImagesAndRawSamplesByContent)
{
    ScratchDir dir;
    // A UEF under a name that says WAV.
    tapegen::TapeFile file{"UEF", 0x1900, 0x8023, {9, 8, 7}, false};
    const std::vector<uint8_t> block = tapegen::splitIntoBlocks(file)[0].bytes();
    writeFile(dir / "image.wav", tapefiles::gzipStored(tapefiles::uefImage({{0x0110, tapefiles::little16(100)}, {0x0100, block}, {0x0120, {}}})));
    recordings::Opened uef = openRecording((dir / "image.wav").string(), {});
    ASSERT_EQ(uef.error, "");
    EXPECT_EQ(uef.format, "UEF 0.10 (gzip)");
    // This UEF comes back as blocks of bytes, so there is no signal to read.
    EXPECT_FALSE(uef.signal);
    ASSERT_EQ(uef.blocks.size(), 1u);
    EXPECT_EQ(uef.blocks[0].bytes, block);
    EXPECT_EQ(uef.notes.size(), 1u);

    // A CSW: its pulses as a square wave at its rate.
    writeFile(dir / "pulses.bin", tapefiles::cswVersion2(44100, {3, 2, 300}, 2, true, {0xEE}));
    recordings::Opened csw = openRecording((dir / "pulses.bin").string(), {});
    ASSERT_EQ(csw.error, "");
    EXPECT_EQ(csw.format, "CSW 2.0 44100 Hz");
    std::vector<float> want(3, 0.5f);
    want.insert(want.end(), 2, -0.5f);
    want.insert(want.end(), 300, 0.5f);
    // Reading 4 samples at a time splits the pulses: the first piece holds all of the first pulse
    // and half of the second, so the level has to carry over between reads.
    EXPECT_EQ(readAll(*csw.signal, 4), want);

    // Raw, only when its rate is named.
    writeFile(dir / "tape.dat", std::vector<unsigned char>(tapeSamples().begin(), tapeSamples().end()));
    recordings::Opened raw = openRecording((dir / "tape.dat").string(), {Channel::automatic, 22050});
    ASSERT_EQ(raw.error, "");
    EXPECT_EQ(raw.format, "raw 8-bit unsigned mono 22050 Hz");
    EXPECT_EQ(raw.signal->rate(), 22050);
    EXPECT_EQ(readAll(*raw.signal, 4096), asFloat(tapeSamples()));
}

TEST(OpenRecording, RefusesWithTheReason)
{
    ScratchDir dir;
    writeFile(dir / "empty.wav", std::string());
    writeFile(dir / "notes.txt", std::string("just some text, not a recording\n"));
    std::vector<float> tone(8000, 0.1f);
    ASSERT_TRUE(writeSndfile(dir / "slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone, 1, 4000));
    ASSERT_TRUE(writeSndfile(dir / "whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, tone, 1));
    const std::string whole = readFile(dir / "whole.wav");
    // 30 bytes end inside the format chunk of the header, so the file still starts like a WAV but
    // cannot be opened as one.
    writeFile(dir / "cut.wav", whole.substr(0, 30));
    fs::create_directory(dir / "folder");
    std::vector<uint8_t> version3 = tapefiles::cswSignature(3, 0);
    version3.resize(0x40, 0);
    writeFile(dir / "v3.csw", version3);
    // A LIST chunk before the audio that claims 4 GB, found by fuzzing: libsndfile walked its
    // contents for minutes.
    writeFile(dir / "overrun.wav", std::vector<unsigned char>{
        0x52, 0x49, 0x46, 0x46, 0x64, 0x00, 0x00, 0x00, 0x57, 0x41, 0x56, 0x45, 0x4c, 0x49, 0x53, 0x54,
        0x19, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xf7, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00, 0x78, 0x78, 0x78,
        0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78,
        0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x78, 0x66, 0x6d, 0x74, 0x20, 0x10, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x01, 0x00, 0x22, 0x56, 0x00, 0x00, 0x44, 0xac, 0x00, 0x00, 0x02, 0x00, 0x10, 0x00, 0x64,
        0x61, 0x74, 0x61, 0x21, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0xe2,
        0xa9, 0x49, 0x1c, 0x4a, 0xaa, 0xe3, 0xc1, 0x63, 0x1f, 0x34, 0x8e, 0xdb, 0xd3, 0x7f, 0x2b, 0x25,
        0x72, 0xcc, 0xdf, 0x9b, 0x3d, 0x1d, 0x57, 0xb7
    });
    writeFile(dir / "uef2.uef", [] {
        std::vector<uint8_t> image = tapefiles::uefImage({});
        // Byte 11 is the major version, so the image now calls itself 2.10 instead of 0.10.
        image[11] = 2;
        return image;
    }());

    struct Case {
        const char* file;
        // 0 names no rate. With a rate given, an empty or damaged file must still be refused and
        // not pass as raw samples, while notes.txt fails because 4000 Hz is too low.
        int rawRate;
        std::string error;  // after "path: "
    } cases[] = {
        {"empty.wav", 0, "empty file"},
        {"empty.wav", 22050, "empty file"},
        {"notes.txt", 0,
         "not a recording this program recognises (Format not recognised.); to read it as raw unsigned 8-bit "
         "samples, name its rate with --raw-rate HZ"},
        {"notes.txt", 4000, "--raw-rate: sample rate 4000 Hz is below 8000 Hz, too low to carry the tape's 2400 Hz tone"},
        {"slow.wav", 0, "sample rate 4000 Hz is below 8000 Hz, too low to carry the tape's 2400 Hz tone"},
        {"cut.wav", 22050, ""},  // libsndfile's reason; never read as raw
        {"folder", 0, "is a folder"},
        {"missing.wav", 0, "cannot open: No such file or directory"},
        {"v3.csw", 0, "CSW version 3.0 is not read"},
        {"uef2.uef", 0, "UEF version 2.10: only major version 0 is read"},
        {"overrun.wav", 0, "damaged: a chunk before its audio runs past the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.rawRate));
        const std::string path = (dir / c.file).string();
        const recordings::Opened opened = openRecording(path, {Channel::automatic, c.rawRate});
        EXPECT_FALSE(opened.signal);
        EXPECT_TRUE(opened.blocks.empty());
        // Ends the test on a mismatch, because the substr calls below start at path.size() + 2 and
        // would throw on a shorter error.
        ASSERT_EQ(opened.error.substr(0, path.size() + 2), path + ": ");
        // An empty expected text stands for a reason that is not spelled out here: anything after
        // the path will do.
        if (!c.error.empty())
            EXPECT_EQ(opened.error.substr(path.size() + 2), c.error);
        else
            EXPECT_GT(opened.error.size(), path.size() + 2);
    }
}

TEST(OpenRecording, TwoTapesOnTwoChannelsAreReadApart)
{
    ScratchDir dir;
    const std::vector<float> tape = asFloat(tapeSamples());
    tapegen::SignalSettings signal;
    signal.sampleRate = rate;
    tapegen::TapeWriter writer(signal, {});
    writer.addFile({"ANOTHER", 0x1900, 0x8023, std::vector<uint8_t>(500, 0x33), false});
    std::vector<float> other = asFloat(writer.samples());
    // Cut or filled with silence to the length of tape, so that both channels have a sample in
    // each frame.
    other.resize(tape.size(), 0.0f);
    std::vector<float> frames;
    for (size_t i = 0; i < tape.size(); ++i) {
        frames.push_back(other[i]);
        frames.push_back(tape[i]);
    }
    ASSERT_TRUE(writeSndfile(dir / "two.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, frames, 2));
    recordings::Opened opened = openRecording((dir / "two.wav").string(), {});
    ASSERT_EQ(opened.error, "");
    // The left, with the more tone, first.
    EXPECT_EQ(opened.notes, std::vector<std::string>{"a tape is on both the left and the right channel, but not the "
                                                     "same signal: each is read as a take of its own"});
    EXPECT_EQ(opened.channel, "left");
    EXPECT_LE(largestDifference(readAll(*opened.signal), other), 1e-6);
    ASSERT_EQ(opened.otherTakes.size(), 1u);
    EXPECT_EQ(opened.otherTakes[0].channel, "right");
    EXPECT_LE(largestDifference(readAll(*opened.otherTakes[0].signal), tape), 1e-6);
}

// A tiny file of many channels: the survey keeps a small state per channel, not a stretch of
// every channel (30 s of 1,024 channels took 5 GB).
TEST(OpenRecording, ManyChannelsTakeLittleMemory)
{
    ScratchDir dir;
    constexpr int channels = 1024;
    // Five frames of 1024 channels are 5120 values, about 10 KB of audio in the file, so a large
    // growth in memory cannot come from the audio itself.
    std::vector<float> frames(size_t(channels) * 5, 0.25f);
    ASSERT_TRUE(writeSndfile(dir / "many.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, frames, channels, 44100));
    rusage before{};
    // ru_maxrss is the highest memory use so far and never falls, so the difference is what
    // opening and reading added above the earlier peak. Linux gives it in KiB, which makes the
    // limit 64 MiB.
    getrusage(RUSAGE_SELF, &before);
    recordings::Opened opened = openRecording((dir / "many.wav").string(), {});
    ASSERT_EQ(opened.error, "");
    EXPECT_EQ(readAll(*opened.signal).size(), 5u);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB more at the peak";
}

// From a pipe exactly what the file gives: the bytes taken for the test of the format come back
// at the start, for every kind of recording.
TEST(OpenRecording, APipeGivesWhatItsFileGives)
{
    ScratchDir dir;
    const std::vector<float> tape = asFloat(tapeSamples());
    writeFile(dir / "tape.raw", std::vector<unsigned char>(tapeSamples().begin(), tapeSamples().end()));
    ASSERT_TRUE(writeSndfile(dir / "tape.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, tape, 1));
    ASSERT_TRUE(writeSndfile(dir / "tape.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, tape, 1));
    ASSERT_TRUE(writeSndfile(dir / "tape.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, tape, 1));
    std::vector<float> stereo;
    for (float v : tape) {
        // The left holds a faint constant and the right the tape, so the choice of channel is made
        // on piped data too.
        stereo.push_back(0.01f);
        stereo.push_back(v);
    }
    ASSERT_TRUE(writeSndfile(dir / "stereo.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, stereo, 2));
    writeFile(dir / "v2.csw", tapefiles::cswVersion2(44100, {3, 2, 300, 7}, 2, true, {0xEE}));
    writeFile(dir / "v1.csw", tapefiles::cswVersion1(44100, {3, 2, 300, 7}, true));
    tapegen::TapeFile file{"UEF", 0x1900, 0x8023, {9, 8, 7}, false};
    const std::vector<uint8_t> block = tapegen::splitIntoBlocks(file)[0].bytes();
    const std::vector<uint8_t> uef = tapefiles::uefImage({{0x0110, tapefiles::little16(100)}, {0x0100, block}});
    writeFile(dir / "tape.uef", uef);
    writeFile(dir / "tape.uef.gz", tapefiles::gzipStored(uef));

    for (const char* name : {"tape.raw", "tape.wav", "tape.flac", "tape.aiff", "stereo.wav", "v2.csw", "v1.csw", "tape.uef",
                             "tape.uef.gz"}) {
        SCOPED_TRACE(name);
        const std::string path = (dir / name).string();
        recordings::Opened fromFile = openRecording(path, {Channel::automatic, rate});
        ASSERT_EQ(fromFile.error, "");
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const std::string bytes = readFile(path);
        // A pipe holds only a limited amount, so writing a longer recording from the reading
        // thread would block for good. The thread borrows bytes and ends, which have to stay alive
        // until it is joined.
        std::thread writer([&bytes, &ends] {
            (void)!write(ends[1], bytes.data(), bytes.size());
            // Closing the write end is what gives the reader its end of file.
            close(ends[1]);
        });
        // Names the read end by a path, since openRecording takes a path and not a descriptor.
        const std::string piped = "/dev/fd/" + std::to_string(ends[0]);
        recordings::Opened fromPipe = openRecording(piped, {Channel::automatic, rate});
        EXPECT_EQ(fromPipe.error, "");
        EXPECT_EQ(fromPipe.format, fromFile.format);
        EXPECT_EQ(fromPipe.notes, fromFile.notes);
        ASSERT_EQ(static_cast<bool>(fromPipe.signal), static_cast<bool>(fromFile.signal));
        if (fromFile.signal) {
            EXPECT_EQ(readAll(*fromPipe.signal), readAll(*fromFile.signal));
            EXPECT_EQ(fromPipe.signal->failure(), "");
        } else {
            ASSERT_EQ(fromPipe.blocks.size(), fromFile.blocks.size());
            // Held against the block the UEF was made from, so that file and pipe cannot both be
            // wrong in the same way unnoticed.
            EXPECT_EQ(fromPipe.blocks[0].bytes, block);
        }
        fromPipe = {};
        writer.join();
        // Only after the join: a write to a pipe without a reader raises SIGPIPE, which would by
        // default end the whole test program.
        close(ends[0]);
    }
}

// A header that promises more audio than the file holds: the signal ends with a failure that
// says so. Headers that leave the length open (a stream) or tell it right are no failure.
TEST(OpenRecording, ARecordingCutShortIsSaid)
{
    ScratchDir dir;
    const std::vector<float> tone(22050, 0.5f);
    struct Case {
        const char* file;
        int format;
        double keep;              // of the file's length
        std::string failure;
    } cases[] = {
        {"cut.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, "cut short: its header promises 1.0 s of audio, the file holds 0.5 s"},
        {"cut.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.3, "cut short: its header promises 1.0 s of audio, the file holds 0.3 s"},
        {"cutfloat.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.7, "cut short: its header promises 1.0 s of audio, the file holds 0.7 s"},
        {"rf64.wav", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 0.5, "cut short: its header promises 1.0 s of audio, the file holds 0.5 s"},
        {"whole.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, ""},
        {"whole.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = dir / c.file;
        ASSERT_TRUE(writeSndfile(path, c.format, tone, 1));
        // The share is taken of the whole file, header included: a 16-bit WAV of 44 + 44100 bytes
        // cut to half keeps 22028 bytes of audio, 0.4995 s, which is shown as 0.5.
        fs::resize_file(path, static_cast<uintmax_t>(static_cast<double>(fs::file_size(path)) * c.keep));
        recordings::Opened opened = openRecording(path.string(), {});
        // The open itself must succeed: the shortfall is reported through failure(), once the
        // signal has been read to its end.
        ASSERT_EQ(opened.error, "");
        readAll(*opened.signal);
        EXPECT_EQ(opened.signal->failure(), c.failure);
    }
    // A stream's header, its lengths left at all ones, and a data chunk that says 0.
    std::string stream = readFile(dir / "whole.wav");
    for (const uint32_t size : {0xFFFFFFFFu, 0u}) {
        // Writes the size low byte first into bytes 40 to 43, the length of the data chunk in the
        // 44-byte header of whole.wav. That file was kept at its full length, so only its header
        // is untrue.
        for (int i = 0; i < 4; ++i)
            stream[40 + static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
        writeFile(dir / "stream.wav", stream);
        recordings::Opened opened = openRecording((dir / "stream.wav").string(), {});
        ASSERT_EQ(opened.error, "");
        readAll(*opened.signal);
        EXPECT_EQ(opened.signal->failure(), "") << size;
    }
}

// One rule for the length of every signal: past it the rest is not read, and that is said.
TEST(OpenRecording, EverySignalEndsAtTheLongestRead)
{
    ScratchDir dir;
    // All three run longer than 2 s: the WAV and the raw file have 66150 samples, 3 s, and the CSW
    // has 3000 pulses of 30 samples, about 4.1 s.
    ASSERT_TRUE(writeSndfile(dir / "long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, std::vector<float>(3 * rate, 0.25f), 1));
    writeFile(dir / "long.raw", std::string(3 * rate, '\x90'));
    writeFile(dir / "long.csw", tapefiles::cswVersion2(rate, std::vector<uint32_t>(3000, 30), 1, false));
    for (const char* name : {"long.wav", "long.raw", "long.csw"}) {
        SCOPED_TRACE(name);
        recordings::OpenOptions options;
        options.rawRate = rate;
        options.longest = 2;
        recordings::Opened opened = openRecording((dir / name).string(), options);
        ASSERT_EQ(opened.error, "");
        // The limit is exact: 2 s at 22050 Hz are 44100 samples, although the 1000 samples asked
        // for in each read do not divide them.
        EXPECT_EQ(readAll(*opened.signal).size(), size_t(2 * rate));
        EXPECT_EQ(opened.signal->failure(), "longer than 2 s: the rest is not read");
    }
    EXPECT_EQ(recordings::OpenOptions{}.longest, 6 * 3600);
}

// A WAV streamed into a pipe, its lengths left open and its end not yet come: the samples come
// out as the pipe gives them, nothing waits for its end (libsndfile leaps over the audio to look
// behind it, which would read the whole stream first).
TEST(OpenRecording, AStreamedWavIsReadAsItComes)
{
    ScratchDir dir;
    const std::vector<float> tape = asFloat(tapeSamples());
    ASSERT_TRUE(writeSndfile(dir / "tape.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, tape, 1));
    std::string stream = readFile(dir / "tape.wav");
    // Bytes 4 to 7 hold the length of the RIFF chunk and bytes 40 to 43 that of the audio; with
    // all of them at 0xFF both lengths are left open.
    for (const size_t at : {size_t(4), size_t(40)})
        for (size_t i = 0; i < 4; ++i)
            stream[at + i] = '\xff';
    // A second of silence behind the tape: more than a piece the reader asks for at a time.
    stream += std::string(2 * rate, '\0');
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Shared by the two threads: the test sets the first once enough samples are in, the writer
    // sets the second just before it ends the stream.
    std::atomic<bool> readWhileOpen{false}, closed{false};
    std::thread writer([&] {
        (void)!write(ends[1], stream.data(), stream.size());
        // The stream goes on; it is ended only once its samples were read, or after a while.
        const auto start = std::chrono::steady_clock::now();
        // The time limit keeps a reader that waits for the end of the stream from hanging the
        // test: after 10 s the pipe is closed and the check further down fails instead.
        while (!readWhileOpen && std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Set before the close, so that a reader who has seen the end of the stream also sees
        // closed as true.
        closed = true;
        close(ends[1]);
    });
    recordings::Opened opened = openRecording("/dev/fd/" + std::to_string(ends[0]), {});
    // Checks from here to the join are EXPECT, not ASSERT: leaving the test early would destroy a
    // thread object that is still joinable, and that ends the program.
    EXPECT_EQ(opened.error, "");
    std::vector<float> got;
    if (opened.signal) {
        std::vector<float> buffer(1000);
        // Stops as soon as the tape's own samples are in, since waiting for a read of 0 here would
        // mean waiting for the writer, which is itself waiting for this loop.
        while (got.size() < tape.size()) {
            const size_t n = opened.signal->read(buffer.data(), buffer.size());
            if (n == 0)
                break;
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        }
        // True only when the samples came before the writer ended the stream. Setting it also lets
        // the writer close the pipe, so it must come before the rest is read below.
        readWhileOpen = got.size() >= tape.size() && !closed;
        EXPECT_TRUE(readWhileOpen.load()) << got.size() << " samples of " << tape.size() << " before the stream ended";
        // got may run up to 999 samples into the silence; only the tape's length is compared.
        EXPECT_LE(largestDifference(got, tape), 1e-4);
        // The 2 * rate zero bytes added are rate 16-bit samples, and they have to arrive in full
        // after the tape.
        EXPECT_EQ(got.size() + readAll(*opened.signal).size(), tape.size() + rate);
        EXPECT_EQ(opened.signal->failure(), "");
    }
    writer.join();
    close(ends[0]);
}
