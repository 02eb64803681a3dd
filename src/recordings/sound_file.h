// libsndfile reading a recording through its Input: each reader at a place of its own, so that
// a pipe is read as a file is, and never held whole while libsndfile opens it.
#pragma once

#include "recordings/input.h"

#include <sndfile.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace velmorin::recordings {

// Samples a piece of audio is read in: frames of every channel together, so that the buffer
// is the same whatever the number of channels.
inline constexpr size_t pieceSamples = 65536;

struct SoundPlace;

// An open libsndfile reader over the recording from its start.
class Sound {
public:
    Sound();
    Sound(Sound&& other) noexcept;
    Sound& operator=(Sound&& other) noexcept;
    ~Sound();

    // audioStart: where the audio chunk's body begins, when the header says (0: not known).
    // False when libsndfile does not open it (sf_strerror(nullptr) says why).
    bool open(const std::shared_ptr<Input>& input, uint64_t audioStart);

    SNDFILE* file = nullptr;
    SF_INFO info{};
    // The recording read.
    Input& input() const;
    // Frames of every channel in a piece of pieceSamples samples; at least one.
    size_t framesPerPiece() const { return std::max<size_t>(1, pieceSamples / static_cast<size_t>(info.channels)); }

private:
    std::unique_ptr<SoundPlace> place;
};

} // namespace velmorin::recordings
