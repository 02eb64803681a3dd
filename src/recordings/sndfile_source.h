// Audio through libsndfile as a mono signal: frames of any number of channels, summed with one
// weight each, one channel perhaps delayed to line it up with another; the mono samples brought
// to a level the decoders work with; a file cut short told at its end.
#pragma once

#include "recordings/audio_extent.h"
#include "recordings/channels.h"
#include "recordings/recordings.h"
#include "recordings/sound_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velmorin::recordings {

class SndfileSource : public SignalSource {
public:
    // The first channel alone until told otherwise.
    SndfileSource(Sound sound, const AudioExtent& extent);

    double rate() const override { return sound.info.samplerate; }
    size_t read(float* out, size_t max) override;
    std::string failure() const override { return problem; }

    // One channel alone (the last, for one beyond it).
    void take(int channel);
    // Every channel at the same weight.
    void mixAll();
    // Both channels at half weight, the second turned over when inverted, the one that runs
    // ahead held back by the delay.
    void together(const ChannelChoice& choice);

    // Mono samples made at a time: the piece the level is judged on.
    static constexpr size_t monoPiece = 4096;

private:
    bool fill();
    void level(float* samples, size_t count);
    void scale(float* samples, size_t count) const;
    std::string cutShort() const;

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

} // namespace velmorin::recordings
