#include "recordings/sndfile_source.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <utility>

namespace velmorin::recordings {

namespace {

// Audio whose level puts the median of a piece beyond these is brought back by a power of two,
// to a median near 1/2: far outside anything an interface records, well inside what the
// decoders' arithmetic carries.
constexpr int loudestExponent = 16;
constexpr int quietestExponent = -40;

} // namespace

SndfileSource::SndfileSource(Sound sound, const AudioExtent& extent) : sound(std::move(sound)), extent(extent)
{
    const size_t nc = static_cast<size_t>(this->sound.info.channels);
    frames.resize(this->sound.framesPerPiece() * nc);
    weights.assign(nc, 0.0f);
    weights[0] = 1;
}

size_t SndfileSource::read(float* out, size_t max)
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

void SndfileSource::take(int channel)
{
    std::fill(weights.begin(), weights.end(), 0.0f);
    weights[static_cast<size_t>(std::min(channel, sound.info.channels - 1))] = 1;
}

void SndfileSource::mixAll()
{
    std::fill(weights.begin(), weights.end(), 1.0f / static_cast<float>(sound.info.channels));
}

void SndfileSource::together(const ChannelChoice& choice)
{
    std::fill(weights.begin(), weights.end(), 0.0f);
    weights[static_cast<size_t>(choice.first)] = 0.5f;
    weights[static_cast<size_t>(choice.second)] = choice.inverted ? -0.5f : 0.5f;
    if (choice.delay != 0) {
        delayed = choice.delay > 0 ? choice.first : choice.second;
        ring.assign(static_cast<size_t>(std::abs(choice.delay)), 0.0f);
    }
}

// The next mono piece; false at the end of the audio.
bool SndfileSource::fill()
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
        else if (!sound.input().failure().empty())
            problem = sound.input().failure();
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
void SndfileSource::level(float* samples, size_t count)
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

void SndfileSource::scale(float* samples, size_t count) const
{
    if (gain == 1)
        return;
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<float>(samples[i] * gain);
}

std::string SndfileSource::cutShort() const
{
    const int64_t length = sound.input().length();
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

} // namespace velmorin::recordings
