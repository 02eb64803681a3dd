// Recognising a recording by content and opening the reader that fits it.
#include "recordings/channels.h"
#include "recordings/recordings.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmorin::recordings {

namespace {

constexpr size_t frameBlock = 4096;
// A stereo file's leading stretch looked at for the tape: long enough for a lead tone after
// some seconds of leader, and never more memory than this many frames.
constexpr double analysisSeconds = 30;
constexpr size_t analysisFrames = size_t(1) << 21;

class RawSource : public SignalSource {
public:
    RawSource(std::FILE* file, int rate) : file(file), sampleRate(rate) {}
    ~RawSource() override { std::fclose(file); }
    double rate() const override { return sampleRate; }
    size_t read(float* out, size_t max) override
    {
        size_t n = 0;
        while (n < max) {
            const size_t got = std::fread(bytes, 1, std::min(max - n, sizeof bytes), file);
            for (size_t i = 0; i < got; ++i)
                out[n + i] = (static_cast<float>(bytes[i]) - 128.0f) / 128.0f;
            n += got;
            if (got == 0) {
                if (std::ferror(file))
                    problem = std::string("read error: ") + std::strerror(errno);
                break;
            }
        }
        return n;
    }
    std::string failure() const override { return problem; }

private:
    std::FILE* file;
    int sampleRate;
    uint8_t bytes[65536];
    std::string problem;
};

class CswSource : public SignalSource {
public:
    explicit CswSource(std::unique_ptr<tapeimage::CswReader> reader) : reader(std::move(reader)) {}
    double rate() const override { return reader->rate(); }
    size_t read(float* out, size_t max) override { return reader->read(out, max); }
    std::string failure() const override { return reader->failure(); }

private:
    std::unique_ptr<tapeimage::CswReader> reader;
};

// Audio through libsndfile: frames of any number of channels, summed with one weight each;
// the stretch read to choose the channels is handed out first.
class SndfileSource : public SignalSource {
public:
    SndfileSource(SNDFILE* file, const SF_INFO& info) : file(file), info(info)
    {
        buffer.resize(frameBlock * static_cast<size_t>(info.channels));
        weights.assign(static_cast<size_t>(info.channels), 0.0f);
        weights[0] = 1;
    }
    ~SndfileSource() override { sf_close(file); }

    double rate() const override { return info.samplerate; }

    size_t read(float* out, size_t max) override
    {
        const size_t nc = static_cast<size_t>(info.channels);
        size_t n = 0;
        while (n < max) {
            if (replayAt < replay.size()) {
                const size_t frames = std::min(max - n, (replay.size() - replayAt) / nc);
                mixDown(replay.data() + replayAt, frames, out + n);
                replayAt += frames * nc;
                n += frames;
                if (replayAt >= replay.size())
                    std::vector<float>().swap(replay);
                continue;
            }
            const sf_count_t want = static_cast<sf_count_t>(std::min(max - n, frameBlock));
            const sf_count_t got = sf_readf_float(file, buffer.data(), want);
            if (got <= 0) {
                if (sf_error(file) != SF_ERR_NO_ERROR)
                    problem = sf_strerror(file);
                break;
            }
            mixDown(buffer.data(), static_cast<size_t>(got), out + n);
            n += static_cast<size_t>(got);
        }
        return n;
    }

    std::string failure() const override { return problem; }

    // Reads the leading stretch (kept to be handed out again) and chooses the channels.
    std::string chooseAutomatically()
    {
        const size_t nc = static_cast<size_t>(info.channels);
        const size_t frames = std::min(analysisFrames, static_cast<size_t>(analysisSeconds * info.samplerate));
        replay.resize(frames * nc);
        size_t got = 0;
        while (got < frames) {
            const sf_count_t n = sf_readf_float(file, replay.data() + got * nc,
                                                static_cast<sf_count_t>(std::min(frames - got, frameBlock)));
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        replay.resize(got * nc);
        replayAt = 0;
        ChannelChoice choice = chooseChannels(replay.data(), got, info.channels, info.samplerate);
        weights = choice.weights;
        return choice.note;
    }

    void take(int channel)
    {
        std::fill(weights.begin(), weights.end(), 0.0f);
        weights[static_cast<size_t>(std::min(channel, info.channels - 1))] = 1;
    }

    void mixAll() { std::fill(weights.begin(), weights.end(), 1.0f / static_cast<float>(info.channels)); }

private:
    void mixDown(const float* frames, size_t count, float* out) const
    {
        const size_t nc = static_cast<size_t>(info.channels);
        for (size_t i = 0; i < count; ++i) {
            float sum = 0;
            for (size_t c = 0; c < nc; ++c)
                sum += weights[c] * frames[i * nc + c];
            out[i] = sum;
        }
    }

    SNDFILE* file;
    SF_INFO info;
    std::vector<float> buffer;
    std::vector<float> weights;
    std::vector<float> replay;
    size_t replayAt = 0;
    std::string problem;
};

std::string containerName(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: return "WAV";
    case SF_FORMAT_WAVEX: return "WAV (extensible)";
    case SF_FORMAT_RF64: return "RF64";
    case SF_FORMAT_W64: return "W64";
    case SF_FORMAT_AIFF: return "AIFF";
    case SF_FORMAT_FLAC: return "FLAC";
    case SF_FORMAT_OGG:
        switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_VORBIS: return "Ogg Vorbis";
        case SF_FORMAT_OPUS: return "Ogg Opus";
        default: return "Ogg";
        }
    case SF_FORMAT_MPEG: return "MP3";
    default: break;
    }
    SF_FORMAT_INFO described{};
    described.format = format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &described, sizeof described) == 0 && described.name)
        return described.name;
    return "audio";
}

std::string sampleName(int format)
{
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return " 8-bit";
    case SF_FORMAT_PCM_16: return " 16-bit";
    case SF_FORMAT_PCM_24: return " 24-bit";
    case SF_FORMAT_PCM_32: return " 32-bit";
    case SF_FORMAT_FLOAT: return " 32-bit float";
    case SF_FORMAT_DOUBLE: return " 64-bit float";
    case SF_FORMAT_ULAW: return " u-law";
    case SF_FORMAT_ALAW: return " A-law";
    default: return "";  // compressed: no depth to name
    }
}

std::string layoutName(int channels)
{
    if (channels == 1)
        return " mono";
    if (channels == 2)
        return " stereo";
    return " " + std::to_string(channels) + " channels";
}

std::string rateProblem(double rate)
{
    char text[160];
    if (rate < lowestRate) {
        std::snprintf(text, sizeof text, "sample rate %.0f Hz is below %d Hz, too low to carry the tape's 2400 Hz tone",
                      rate, lowestRate);
        return text;
    }
    if (rate > highestRate) {
        std::snprintf(text, sizeof text, "sample rate %.0f Hz is above %d Hz, more than this program reads", rate,
                      highestRate);
        return text;
    }
    return {};
}

// Signatures of the containers libsndfile reads: a file that starts like one of these and
// still fails to open is a damaged recording, never raw samples.
bool looksLikeAudio(const uint8_t* head, size_t size)
{
    static constexpr const char* signatures[] = {"RIFF", "RIFX", "RF64", "riff", "FORM", "fLaC", "OggS", "ID3", "caff", ".snd"};
    for (const char* signature : signatures) {
        const size_t length = std::strlen(signature);
        if (size >= length && std::memcmp(head, signature, length) == 0)
            return true;
    }
    return false;
}

void refuse(Opened& opened, const std::string& path, const std::string& why)
{
    opened.error = path + ": " + why;
    opened.signal.reset();
    opened.blocks.clear();
}

} // namespace

bool parseChannel(std::string_view word, Channel& channel)
{
    if (word == "auto")
        channel = Channel::automatic;
    else if (word == "left")
        channel = Channel::left;
    else if (word == "right")
        channel = Channel::right;
    else if (word == "mix")
        channel = Channel::mix;
    else
        return false;
    return true;
}

Opened openRecording(const std::string& path, const OpenOptions& options)
{
    Opened opened;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        refuse(opened, path, "is a folder");
        return opened;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        refuse(opened, path, std::string("cannot open: ") + std::strerror(errno));
        return opened;
    }
    uint8_t head[64];
    const size_t headSize = std::fread(head, 1, sizeof head, file);
    if (headSize == 0) {
        std::fclose(file);
        refuse(opened, path, "empty file");
        return opened;
    }
    const std::span<const uint8_t> start(head, headSize);

    if (tapeimage::hasUefMagic(start) || tapeimage::hasGzipMagic(start)) {
        std::fclose(file);
        tapeimage::UefImage image = tapeimage::readUefFile(path);
        if (!image.error.empty()) {
            refuse(opened, path, image.error);
            return opened;
        }
        opened.format = "UEF " + std::to_string(image.major) + "." + (image.minor < 10 ? "0" : "") +
                        std::to_string(image.minor) + (image.compressed ? " (gzip)" : "");
        opened.blocks = std::move(image.blocks);
        opened.timeline = std::move(image.timeline);
        opened.failure = std::move(image.failure);
        opened.notes = std::move(image.notes);
        return opened;
    }

    if (tapeimage::hasCswMagic(start)) {
        std::fclose(file);
        std::string error;
        auto reader = tapeimage::CswReader::open(path, error);
        if (!reader) {
            refuse(opened, path, error);
            return opened;
        }
        if (const std::string problem = rateProblem(reader->rate()); !problem.empty()) {
            refuse(opened, path, problem);
            return opened;
        }
        const tapeimage::CswInfo& info = reader->info();
        opened.format = "CSW " + std::to_string(info.major) + "." + std::to_string(info.minor) + " " +
                        std::to_string(info.rate) + " Hz";
        opened.signal = std::make_unique<CswSource>(std::move(reader));
        return opened;
    }

    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    if (sound) {
        std::fclose(file);
        auto source = std::make_unique<SndfileSource>(sound, info);
        if (const std::string problem = rateProblem(info.samplerate); !problem.empty()) {
            refuse(opened, path, problem);
            return opened;
        }
        if (info.channels < 1) {
            refuse(opened, path, "audio with no channels");
            return opened;
        }
        opened.format = containerName(info.format) + sampleName(info.format) + layoutName(info.channels) + " " +
                        std::to_string(info.samplerate) + " Hz";
        if (info.channels == 1) {
            if (options.channel == Channel::left || options.channel == Channel::right)
                opened.notes.push_back("the recording is mono: took its one channel");
        } else if (options.channel == Channel::left) {
            source->take(0);
        } else if (options.channel == Channel::right) {
            source->take(1);
        } else if (options.channel == Channel::mix) {
            source->mixAll();
        } else {
            opened.notes.push_back(source->chooseAutomatically());
        }
        opened.signal = std::move(source);
        return opened;
    }
    const std::string reason = sf_strerror(nullptr);

    if (looksLikeAudio(head, headSize) || options.rawRate <= 0) {
        std::fclose(file);
        std::string why = reason;
        if (!looksLikeAudio(head, headSize))
            why = "not a recording this program recognises (" + reason +
                  "); to read it as raw unsigned 8-bit samples, name its rate with --raw-rate HZ";
        refuse(opened, path, why);
        return opened;
    }
    if (const std::string problem = rateProblem(options.rawRate); !problem.empty()) {
        std::fclose(file);
        refuse(opened, path, "--raw-rate: " + problem);
        return opened;
    }
    std::rewind(file);
    opened.format = "raw 8-bit unsigned mono " + std::to_string(options.rawRate) + " Hz";
    opened.signal = std::make_unique<RawSource>(file, options.rawRate);
    return opened;
}

} // namespace velmorin::recordings
