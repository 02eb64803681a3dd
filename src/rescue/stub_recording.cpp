/*
 * Loads a whole file into memory and turns it into one channel of float samples behind a
 * SignalSource. A RIFF/WAVE header sends it through a walk over the chunks; other content is taken
 * as unsigned 8-bit samples, provided a raw rate was given. The result carries either an error or
 * a format with its signal.
 */
#include "rescue/stub_recording.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace velmorin::recordings {

namespace {

// Successive reads continue where the last stopped; at the end read returns 0, which ends
// decodeRobust's loop.
class MemorySignal : public SignalSource {
public:
    MemorySignal(std::vector<float> samples, double rate) : samples(std::move(samples)), sampleRate(rate) {}
    double rate() const override { return sampleRate; }
    size_t read(float* out, size_t max) override
    {
        const size_t n = std::min(max, samples.size() - at);
        std::memcpy(out, samples.data() + at, n * sizeof(float));
        at += n;
        return n;
    }

private:
    std::vector<float> samples;
    double sampleRate;
    size_t at = 0;
};

// Lowest byte first: 44 AC 00 00 in hex gives 44100. The caller makes sure that n bytes from at
// exist.
uint32_t le(const std::vector<uint8_t>& b, size_t at, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint32_t>(b[at + static_cast<size_t>(i)]) << (8 * i);
    return v;
}

} // namespace

Opened openRecording(const std::string& path, const OpenOptions& options)
{
    Opened opened;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        opened.error = std::strerror(errno);
        return opened;
    }
    const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() >= 12 && std::memcmp(b.data(), "RIFF", 4) == 0 && std::memcmp(b.data() + 8, "WAVE", 4) == 0) {
        size_t at = 12;
        int channels = 0, bits = 0;
        double rate = 0;
        while (at + 8 <= b.size()) {
            const uint32_t size = le(b, at + 4, 4);
            if (std::memcmp(b.data() + at, "fmt ", 4) == 0 && at + 24 <= b.size()) {
                channels = static_cast<int>(le(b, at + 10, 2));
                rate = le(b, at + 12, 4);
                bits = static_cast<int>(le(b, at + 22, 2));
            } else if (std::memcmp(b.data() + at, "data", 4) == 0 && channels > 0 && (bits == 8 || bits == 16)) {
                const size_t width = static_cast<size_t>(bits / 8);
                const size_t frame = width * static_cast<size_t>(channels);
                // A mono file gives its only channel even when the right one is asked for.
                const size_t channel = options.channel == Channel::right && channels > 1 ? 1 : 0;
                std::vector<float> samples;
                // An incomplete last frame is dropped. In 16-bit stereo a frame is 4 bytes, the
                // right sample 2 bytes in.
                for (size_t f = at + 8; f + frame <= b.size(); f += frame) {
                    const size_t s = f + channel * width;
                    // 8-bit samples are unsigned around 128, so 0 becomes -1 and 128 becomes 0;
                    // 16-bit ones need the signed cast, making 0x8000 -1.
                    samples.push_back(bits == 8 ? (b[s] - 128.0f) / 128.0f
                                                : static_cast<int16_t>(le(b, s, 2)) / 32768.0f);
                }
                opened.format = "WAV";
                opened.signal = std::make_unique<MemorySignal>(std::move(samples), rate);
                return opened;
            }
            // Chunks are padded to even length: size 5 advances by 14.
            at += 8 + size + (size & 1);
        }
        opened.error = "not a WAV file this build can read";
        return opened;
    }
    if (options.rawRate == 0) {
        opened.error = "not a recording or tape image that can be recognised (for raw 8-bit samples give --raw-rate)";
        return opened;
    }
    std::vector<float> samples;
    for (uint8_t v : b)
        samples.push_back((v - 128.0f) / 128.0f);
    opened.format = "raw";
    opened.signal = std::make_unique<MemorySignal>(std::move(samples), options.rawRate);
    return opened;
}

} // namespace velmorin::recordings
