// Recognising a recording by content and opening the reader that fits it.
#include "recordings/channels.h"
#include "recordings/input.h"
#include "recordings/recordings.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace velmorin::recordings {

namespace {

// Samples a piece of audio is read in: frames of every channel together, so that the buffer
// is the same whatever the number of channels.
constexpr size_t pieceSamples = 65536;
// Mono samples made at a time: the piece the level is judged on.
constexpr size_t monoPiece = 4096;
// A stereo file's leading stretch looked at for the tape: long enough for a lead tone after
// some seconds of leader, and never more than this many frames, nor samples of all channels.
constexpr double analysisSeconds = 30;
constexpr size_t analysisFrames = size_t(1) << 21;
constexpr size_t analysisSamples = size_t(1) << 22;
// Audio whose level puts the median of a piece beyond these is brought back by a power of two,
// to a median near 1/2: far outside anything an interface records, well inside what the
// decoders' arithmetic carries.
constexpr int loudestExponent = 16;
constexpr int quietestExponent = -40;

// A recording read in order from the start, for the readers that read so.
class Sequential {
public:
    explicit Sequential(std::shared_ptr<Input> input) : input(std::move(input)) {}
    size_t read(uint8_t* into, size_t max)
    {
        const size_t n = input->read(at, into, max);
        at += n;
        return n;
    }
    const std::string& failure() const { return input->failure(); }

private:
    std::shared_ptr<Input> input;
    uint64_t at = 0;
};

class RawSource : public SignalSource {
public:
    RawSource(std::shared_ptr<Input> input, int rate) : bytes(std::move(input)), sampleRate(rate) {}
    double rate() const override { return sampleRate; }
    size_t read(float* out, size_t max) override
    {
        size_t n = 0;
        while (n < max) {
            const size_t got = bytes.read(buffer, std::min(max - n, sizeof buffer));
            for (size_t i = 0; i < got; ++i)
                out[n + i] = (static_cast<float>(buffer[i]) - 128.0f) / 128.0f;
            n += got;
            if (got == 0)
                break;
        }
        return n;
    }
    std::string failure() const override { return bytes.failure(); }

private:
    Sequential bytes;
    int sampleRate;
    uint8_t buffer[65536];
};

class CswBytes final : public tapeimage::CswReader::Bytes {
public:
    explicit CswBytes(std::shared_ptr<Input> input) : bytes(std::move(input)) {}
    size_t read(uint8_t* into, size_t max) override { return bytes.read(into, max); }
    bool failed() const override { return !bytes.failure().empty(); }

private:
    Sequential bytes;
};

class CswSource : public SignalSource {
public:
    CswSource(std::unique_ptr<tapeimage::CswReader> reader, std::shared_ptr<Input> input)
        : reader(std::move(reader)), input(std::move(input))
    {
    }
    double rate() const override { return reader->rate(); }
    size_t read(float* out, size_t max) override { return reader->read(out, max); }
    std::string failure() const override
    {
        const std::string problem = reader->failure();
        return problem.empty() || input->failure().empty() ? problem : problem + " (" + input->failure() + ")";
    }

private:
    std::unique_ptr<tapeimage::CswReader> reader;
    std::shared_ptr<Input> input;
};

// A signal that ends after so many samples, and says so.
class Capped final : public SignalSource {
public:
    Capped(std::unique_ptr<SignalSource> inner, double seconds)
        : inner(std::move(inner)), left(static_cast<uint64_t>(std::max(0.0, seconds * this->inner->rate()))), seconds(seconds)
    {
    }
    double rate() const override { return inner->rate(); }
    size_t read(float* out, size_t max) override
    {
        if (left == 0) {
            cut = true;
            return 0;
        }
        const size_t n = inner->read(out, static_cast<size_t>(std::min<uint64_t>(max, left)));
        left -= n;
        return n;
    }
    std::string failure() const override
    {
        if (!cut)
            return inner->failure();
        char text[96];
        if (seconds >= 3600 && std::fmod(seconds, 3600) == 0)
            std::snprintf(text, sizeof text, "longer than %.0f hours: the rest is not read", seconds / 3600);
        else
            std::snprintf(text, sizeof text, "longer than %g s: the rest is not read", seconds);
        return text;
    }

private:
    std::unique_ptr<SignalSource> inner;
    uint64_t left;
    double seconds;
    bool cut = false;
};

// libsndfile reads the recording through these, each reader at a place of its own. The length of
// a pipe whose end has not come yet is given as one no recording reaches, so that no chunk is
// taken as running past it.
constexpr sf_count_t unknownLength = sf_count_t(1) << 60;

struct Place {
    std::shared_ptr<Input> input;
    sf_count_t at = 0;
    SF_VIRTUAL_IO io{};  // libsndfile takes it as its own to change: one per reader
    // While libsndfile opens a pipe it may leap over the audio to the chunks behind it; that
    // would keep the whole of a long pipe, or an endless one, before the first sample. A leap
    // this far past what the pipe has given, into the audio, finds the end instead.
    bool opening = false;
    uint64_t audioStart = 0;  // where the audio chunk's body begins; 0: not known
};

constexpr uint64_t farLeap = uint64_t(1) << 20;

bool leapsOverTheAudio(const Place& place)
{
    const uint64_t at = static_cast<uint64_t>(place.at);
    return place.opening && place.audioStart > 0 && !place.input->seekable() && at >= place.audioStart &&
           at > place.input->takenFromPipe() + farLeap;
}

sf_count_t placeLength(void* user)
{
    const int64_t length = static_cast<Place*>(user)->input->length();
    return length >= 0 ? length : unknownLength;
}

sf_count_t placeSeek(sf_count_t offset, int whence, void* user)
{
    Place& place = *static_cast<Place*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = place.at;
    if (whence == SEEK_END) {
        // A pipe's end is found by reading to it.
        uint8_t skipped[65536];
        sf_count_t probe = place.at;
        while (place.input->length() < 0) {
            const size_t n = place.input->read(static_cast<uint64_t>(probe), skipped, sizeof skipped);
            if (n == 0)
                break;
            probe += static_cast<sf_count_t>(n);
        }
        base = place.input->length() >= 0 ? place.input->length() : probe;
    }
    if (offset < 0 && -offset > base)
        return -1;
    place.at = base + offset;
    return place.at;
}

sf_count_t placeRead(void* into, sf_count_t count, void* user)
{
    Place& place = *static_cast<Place*>(user);
    if (count <= 0 || place.at < 0 || leapsOverTheAudio(place))
        return 0;
    const size_t n = place.input->read(static_cast<uint64_t>(place.at), static_cast<uint8_t*>(into), static_cast<size_t>(count));
    place.at += static_cast<sf_count_t>(n);
    return static_cast<sf_count_t>(n);
}

sf_count_t placeWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t placeTell(void* user)
{
    return static_cast<Place*>(user)->at;
}

// An open libsndfile reader over the recording from its start.
struct Sound {
    std::unique_ptr<Place> place;
    SNDFILE* file = nullptr;
    SF_INFO info{};

    Sound() = default;
    Sound(Sound&& other) noexcept : place(std::move(other.place)), file(other.file), info(other.info) { other.file = nullptr; }
    Sound& operator=(Sound&& other) noexcept
    {
        std::swap(place, other.place);
        std::swap(file, other.file);
        std::swap(info, other.info);
        return *this;
    }
    ~Sound()
    {
        if (file)
            sf_close(file);
    }
    // audioStart: where the audio chunk's body begins, when the header says (0: not known).
    bool open(const std::shared_ptr<Input>& input, uint64_t audioStart)
    {
        place = std::make_unique<Place>();
        place->input = input;
        place->io = {placeLength, placeSeek, placeRead, placeWrite, placeTell};
        place->audioStart = audioStart;
        place->opening = true;
        info = {};
        file = sf_open_virtual(&place->io, SFM_READ, &info, place.get());
        place->opening = false;
        return file != nullptr;
    }
    size_t framesPerPiece() const { return std::max<size_t>(1, pieceSamples / static_cast<size_t>(info.channels)); }
};

// Where the audio of a WAV or AIFF file ends by its header, to tell a file cut short: the
// offset past the last byte the header promises, the bytes of one frame (0: not known), or
// an end of 0 where the header does not say (another container, a stream's length left open).
struct AudioExtent {
    uint64_t start = 0;  // where the audio chunk's body begins; 0: no audio chunk found
    uint64_t end = 0;
    uint64_t bytes = 0;
    uint32_t frameBytes = 0;
    // A chunk before the audio runs past the end of the input: libsndfile can spend minutes
    // walking such a chunk's contents to a length it never reaches.
    bool overrun = false;
};

uint32_t word(const uint8_t* at, int count, bool big)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = big ? value << 8 | at[i] : value | static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}

AudioExtent audioExtent(Input& input)
{
    uint8_t head[12];
    if (input.read(0, head, sizeof head) != sizeof head)
        return {};
    const bool riff = (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0 ||
                       std::memcmp(head, "RF64", 4) == 0) &&
                      std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!riff && !aiff)
        return {};
    const bool big = aiff || std::memcmp(head, "RIFX", 4) == 0;
    // The chunks before the audio's are few and small in any file a recorder writes.
    constexpr int mostChunks = 1000;
    uint64_t at = sizeof head;
    uint64_t longData = 0;  // RF64: the audio's length from its "ds64" chunk
    uint32_t frameBytes = 0;
    for (int chunk = 0; chunk < mostChunks; ++chunk) {
        uint8_t header[8 + 16];
        const size_t got = input.read(at, header, sizeof header);
        if (got < 8)
            return {};
        const uint32_t size = word(header + 4, 4, big);
        const uint8_t* body = header + 8;
        const size_t inBody = got - 8;
        const uint64_t bodyAt = at + 8;
        if (riff && std::memcmp(header, "fmt ", 4) == 0 && inBody >= 14)
            frameBytes = word(body + 12, 2, big);
        else if (riff && std::memcmp(header, "ds64", 4) == 0 && inBody >= 16)
            longData = word(body + 8, 4, false) | static_cast<uint64_t>(word(body + 12, 4, false)) << 32;
        else if (aiff && std::memcmp(header, "COMM", 4) == 0 && inBody >= 8)
            frameBytes = word(body, 2, true) * ((word(body + 6, 2, true) + 7) / 8);
        else if (riff && std::memcmp(header, "data", 4) == 0) {
            const uint64_t bytes = size == 0xFFFFFFFF ? longData : size;
            // 0 and all ones are what a writer that cannot seek back leaves: a length not known.
            if (bytes == 0 || bytes == 0xFFFFFFFF)
                return {bodyAt, 0, 0, frameBytes, false};
            return {bodyAt, bodyAt + bytes, bytes, frameBytes, false};
        } else if (aiff && std::memcmp(header, "SSND", 4) == 0) {
            if (size < 8 || size == 0xFFFFFFFF || inBody < 4)
                return {bodyAt, 0, 0, frameBytes, false};
            const uint64_t skipped = 8 + static_cast<uint64_t>(word(body, 4, true));
            return {bodyAt, bodyAt + size, size > skipped ? size - skipped : 0, frameBytes, false};
        }
        uint8_t last = 0;
        if (size > 0 && input.read(bodyAt + size - 1, &last, 1) == 0)
            return {0, 0, 0, 0, true};
        at = bodyAt + size + (size & 1);
    }
    return {};
}

// Audio through libsndfile: frames of any number of channels, summed with one weight each, one
// channel perhaps delayed to line it up with another; the mono samples brought to a level the
// decoders work with; a file cut short told at its end.
class SndfileSource : public SignalSource {
public:
    SndfileSource(Sound sound, const AudioExtent& extent) : sound(std::move(sound)), extent(extent)
    {
        const size_t nc = static_cast<size_t>(this->sound.info.channels);
        frames.resize(this->sound.framesPerPiece() * nc);
        weights.assign(nc, 0.0f);
        weights[0] = 1;
    }

    double rate() const override { return sound.info.samplerate; }

    size_t read(float* out, size_t max) override
    {
        size_t n = 0;
        while (n < max) {
            if (monoAt == monoCount && !fill())
                break;
            const size_t count = std::min(max - n, monoCount - monoAt);
            std::copy(mono + monoAt, mono + monoAt + count, out + n);
            monoAt += count;
            n += count;
        }
        return n;
    }

    std::string failure() const override { return problem; }

    void take(int channel)
    {
        std::fill(weights.begin(), weights.end(), 0.0f);
        weights[static_cast<size_t>(std::min(channel, sound.info.channels - 1))] = 1;
    }

    void mixAll()
    {
        std::fill(weights.begin(), weights.end(), 1.0f / static_cast<float>(sound.info.channels));
    }

    // Both channels at half weight, the second turned over when inverted, the one that runs
    // ahead held back by the delay.
    void together(const ChannelChoice& choice)
    {
        std::fill(weights.begin(), weights.end(), 0.0f);
        weights[static_cast<size_t>(choice.first)] = 0.5f;
        weights[static_cast<size_t>(choice.second)] = choice.inverted ? -0.5f : 0.5f;
        if (choice.delay != 0) {
            delayed = choice.delay > 0 ? choice.first : choice.second;
            ring.assign(static_cast<size_t>(std::abs(choice.delay)), 0.0f);
        }
    }

private:
    // The next mono piece; false at the end of the audio.
    bool fill()
    {
        if (ended)
            return false;
        const size_t nc = static_cast<size_t>(sound.info.channels);
        const size_t want = std::min(monoPiece, frames.size() / nc);
        const sf_count_t got = sf_readf_float(sound.file, frames.data(), static_cast<sf_count_t>(want));
        if (got <= 0) {
            ended = true;
            if (sf_error(sound.file) != SF_ERR_NO_ERROR)
                problem = sf_strerror(sound.file);
            else if (!sound.place->input->failure().empty())
                problem = sound.place->input->failure();
            else
                problem = cutShort();
            return false;
        }
        monoCount = static_cast<size_t>(got);
        monoAt = 0;
        framesRead += static_cast<uint64_t>(got);
        for (size_t i = 0; i < monoCount; ++i) {
            const float* frame = frames.data() + i * nc;
            float sum = 0;
            for (size_t c = 0; c < nc; ++c) {
                if (weights[c] == 0)
                    continue;
                float v = std::isfinite(frame[c]) ? frame[c] : 0.0f;
                if (static_cast<int>(c) == delayed) {
                    std::swap(v, ring[ringAt]);
                    ringAt = ringAt + 1 == ring.size() ? 0 : ringAt + 1;
                }
                sum += weights[c] * v;
            }
            mono[i] = std::isfinite(sum) ? sum : 0.0f;
        }
        level(mono, monoCount);
        return true;
    }

    // Rescales the piece by a power of two when its median is beyond what the decoders take;
    // the gain then stays for what follows, so that a lone spike never moves it.
    void level(float* samples, size_t count)
    {
        float peak = 0;
        for (size_t i = 0; i < count; ++i)
            peak = std::max(peak, std::fabs(samples[i]));
        // The median lies within the peak: most pieces need no closer look.
        const double loudest = std::ldexp(1.0, loudestExponent), quietest = std::ldexp(1.0, quietestExponent);
        if (peak * gain <= loudest && (peak == 0 || peak * gain >= quietest)) {
            scale(samples, count);
            return;
        }
        for (size_t i = 0; i < count; ++i)
            magnitudes[i] = std::fabs(samples[i]);
        std::nth_element(magnitudes, magnitudes + count / 2, magnitudes + count);
        const double median = static_cast<double>(magnitudes[count / 2]) * gain;
        if (median > 0 && (median > loudest || median < quietest)) {
            int exponent = 0;
            std::frexp(median, &exponent);  // median = m * 2^exponent, m in [0.5, 1)
            gain = std::ldexp(gain, -exponent);
        }
        scale(samples, count);
    }

    void scale(float* samples, size_t count) const
    {
        if (gain == 1)
            return;
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<float>(samples[i] * gain);
    }

    std::string cutShort() const
    {
        const int64_t length = sound.place->input->length();
        if (extent.end == 0 || length < 0 || static_cast<uint64_t>(length) >= extent.end)
            return {};
        char text[160];
        const double rate = sound.info.samplerate;
        if (extent.frameBytes > 0)
            std::snprintf(text, sizeof text, "cut short: its header promises %.1f s of audio, the file holds %.1f s",
                          static_cast<double>(extent.bytes / extent.frameBytes) / rate,
                          static_cast<double>(framesRead) / rate);
        else
            std::snprintf(text, sizeof text, "cut short: its header promises %llu bytes of audio, the file ends %llu bytes sooner",
                          static_cast<unsigned long long>(extent.bytes),
                          static_cast<unsigned long long>(extent.end - static_cast<uint64_t>(length)));
        return text;
    }

    Sound sound;
    AudioExtent extent;
    std::vector<float> frames;
    std::vector<float> weights;
    int delayed = -1;  // the channel held back, -1 for none
    std::vector<float> ring;
    size_t ringAt = 0;
    float mono[monoPiece];
    float magnitudes[monoPiece];
    size_t monoAt = 0, monoCount = 0;
    double gain = 1;
    uint64_t framesRead = 0;
    bool ended = false;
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
    // Appended piece by piece: a chain of + here trips a false overlap warning of g++ 12 at -O3.
    std::string text = " ";
    text += std::to_string(channels);
    text += " channels";
    return text;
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

// A UEF image, plain or gzip, read whole: it is small, and gives its blocks directly.
void readImage(Opened& opened, const std::string& path, Input& input)
{
    std::vector<uint8_t> bytes;
    uint8_t piece[65536];
    for (;;) {
        const size_t n = input.read(bytes.size(), piece, sizeof piece);
        bytes.insert(bytes.end(), piece, piece + n);
        if (bytes.size() > tapeimage::maxUefBytes) {
            refuse(opened, path, "larger than " + std::to_string(tapeimage::maxUefBytes >> 20) +
                                     " MiB: not a tape image this program reads");
            return;
        }
        if (n < sizeof piece)
            break;
    }
    if (!input.failure().empty()) {
        refuse(opened, path, input.failure());
        return;
    }
    tapeimage::UefImage image = tapeimage::readUef(bytes);
    if (!image.error.empty()) {
        refuse(opened, path, image.error);
        return;
    }
    opened.format = "UEF " + std::to_string(image.major) + "." + (image.minor < 10 ? "0" : "") +
                    std::to_string(image.minor) + (image.compressed ? " (gzip)" : "");
    opened.blocks = std::move(image.blocks);
    opened.timeline = std::move(image.timeline);
    opened.places = std::move(image.places);
    opened.failure = std::move(image.failure);
    opened.notes = std::move(image.notes);
}

// The leading stretch of the audio through the survey of its channels, read from the start.
// False when the recording cannot be opened again.
bool survey(const std::shared_ptr<Input>& input, uint64_t audioStart, ChannelSurvey& channels, size_t most)
{
    Sound sound;
    if (!sound.open(input, audioStart))
        return false;
    std::vector<float> frames(sound.framesPerPiece() * static_cast<size_t>(sound.info.channels));
    for (size_t done = 0; done < most;) {
        const size_t want = std::min(most - done, sound.framesPerPiece());
        const sf_count_t got = sf_readf_float(sound.file, frames.data(), static_cast<sf_count_t>(want));
        if (got <= 0)
            break;
        channels.add(frames.data(), static_cast<size_t>(got));
        done += static_cast<size_t>(got);
    }
    return true;
}

// Audio libsndfile has opened: its format, the channel or channels taken, the takes.
void openAudio(Opened& opened, const std::string& path, const std::shared_ptr<Input>& input, Sound sound,
               const AudioExtent& extent, const OpenOptions& options)
{
    const SF_INFO info = sound.info;
    if (const std::string problem = rateProblem(info.samplerate); !problem.empty()) {
        refuse(opened, path, problem);
        return;
    }
    if (info.channels < 1) {
        refuse(opened, path, "audio with no channels");
        return;
    }
    opened.format = containerName(info.format) + sampleName(info.format) + layoutName(info.channels) + " " +
                    std::to_string(info.samplerate) + " Hz";
    auto capped = [&options](std::unique_ptr<SignalSource> source) {
        return std::make_unique<Capped>(std::move(source), options.longest);
    };
    auto source = std::make_unique<SndfileSource>(std::move(sound), extent);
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
        // The stretch is read for the survey, again when it asks, then the audio from its start:
        // each time by a reader of its own, so that no format has to seek.
        ChannelSurvey channels(info.channels, info.samplerate);
        const size_t most = std::min({analysisFrames, static_cast<size_t>(analysisSeconds * info.samplerate),
                                      analysisSamples / static_cast<size_t>(info.channels)});
        bool again = survey(input, extent.start, channels, most);
        if (again && channels.secondPass())
            again = survey(input, extent.start, channels, most);
        const ChannelChoice choice = channels.choice();
        opened.notes.push_back(choice.note);
        if (choice.kind == ChannelChoice::Kind::together) {
            source->together(choice);
        } else {
            source->take(choice.first);
        }
        if (choice.kind == ChannelChoice::Kind::apart && again) {
            Sound other;
            if (other.open(input, extent.start)) {
                auto second = std::make_unique<SndfileSource>(std::move(other), extent);
                second->take(choice.second);
                opened.channel = channelName(choice.first, info.channels);
                opened.otherTakes.push_back({capped(std::move(second)), channelName(choice.second, info.channels)});
            }
        }
    }
    // A channel read as a take of its own reads the recording again from its start.
    if (opened.otherTakes.empty())
        input->keep(false);
    opened.signal = capped(std::move(source));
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
    std::string why;
    const std::shared_ptr<Input> input = Input::open(path, why);
    if (!input) {
        refuse(opened, path, why);
        return opened;
    }
    uint8_t head[64];
    const size_t headSize = input->read(0, head, sizeof head);
    if (headSize == 0) {
        refuse(opened, path, input->failure().empty() ? "empty file" : input->failure());
        return opened;
    }
    const std::span<const uint8_t> start(head, headSize);

    if (tapeimage::hasUefMagic(start) || tapeimage::hasGzipMagic(start)) {
        readImage(opened, path, *input);
        return opened;
    }

    if (tapeimage::hasCswMagic(start)) {
        std::string error;
        auto reader = tapeimage::CswReader::open(std::make_unique<CswBytes>(input), error);
        if (!reader) {
            refuse(opened, path, input->failure().empty() ? error : input->failure());
            return opened;
        }
        if (const std::string problem = rateProblem(reader->rate()); !problem.empty()) {
            refuse(opened, path, problem);
            return opened;
        }
        input->keep(false);
        const tapeimage::CswInfo& info = reader->info();
        opened.format = "CSW " + std::to_string(info.major) + "." + std::to_string(info.minor) + " " +
                        std::to_string(info.rate) + " Hz";
        opened.signal = std::make_unique<Capped>(std::make_unique<CswSource>(std::move(reader), input), options.longest);
        return opened;
    }

    const AudioExtent extent = audioExtent(*input);
    if (extent.overrun) {
        refuse(opened, path, "damaged: a chunk before its audio runs past the end of the file");
        return opened;
    }
    Sound sound;
    if (sound.open(input, extent.start)) {
        openAudio(opened, path, input, std::move(sound), extent, options);
        return opened;
    }
    const std::string reason = sf_strerror(nullptr);

    if (looksLikeAudio(head, headSize) || options.rawRate <= 0) {
        std::string why = input->failure().empty() ? reason : input->failure();
        if (!looksLikeAudio(head, headSize))
            why = "not a recording this program recognises (" + reason +
                  "); to read it as raw unsigned 8-bit samples, name its rate with --raw-rate HZ";
        refuse(opened, path, why);
        return opened;
    }
    if (const std::string problem = rateProblem(options.rawRate); !problem.empty()) {
        refuse(opened, path, "--raw-rate: " + problem);
        return opened;
    }
    input->keep(false);
    opened.format = "raw 8-bit unsigned mono " + std::to_string(options.rawRate) + " Hz";
    opened.signal = std::make_unique<Capped>(std::make_unique<RawSource>(input, options.rawRate), options.longest);
    return opened;
}

std::unique_ptr<SignalSource> capped(std::unique_ptr<SignalSource> source, double seconds)
{
    return std::make_unique<Capped>(std::move(source), seconds);
}

} // namespace velmorin::recordings
