/*
 * Serves an input's bytes as a float signal, converting them through a fixed buffer as they are
 * asked for, so memory use does not grow with the recording's length.
 */
#include "recordings/raw.h"

#include <algorithm>

namespace velmorin::recordings {

namespace {

class RawSource : public SignalSource {
public:
    RawSource(std::shared_ptr<Input> input, int rate) : bytes(std::move(input)), sampleRate(rate) {}
    double rate() const override { return sampleRate; }
    size_t read(float* out, size_t max) override
    {
        size_t n = 0;
        while (n < max) {
            const size_t got = bytes.read(buffer, std::min(max - n, sizeof buffer));
            // Byte 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
            for (size_t i = 0; i < got; ++i)
                out[n + i] = (static_cast<float>(buffer[i]) - 128.0f) / 128.0f;
            n += got;
            // A short read only goes round again; zero bytes ends the signal, and failure() tells
            // an end from an error.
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

} // namespace

std::unique_ptr<SignalSource> rawSignal(std::shared_ptr<Input> input, int rate)
{
    return std::make_unique<RawSource>(std::move(input), rate);
}

} // namespace velmorin::recordings
