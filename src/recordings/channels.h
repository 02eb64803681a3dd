// Which channels of a multi-channel recording carry the tape, from a leading stretch.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmorin::recordings {

struct ChannelChoice {
    std::vector<float> weights;  // one per channel: the mono signal is their weighted sum
    std::string note;            // what was taken and why
};

// Looks at interleaved frames for the tape's tones: in windows of 5 ms, the share of each
// channel's energy at 1200 and 2400 Hz (Goertzel). Windows where some channel is mostly tone
// count; there, the channel with the most tone energy carries the tape. A second channel
// with at least a quarter of that tone energy and a correlation of 0.5 or more in size
// carries it too: both are taken, the second with the correlation's sign, so that an
// inverted copy adds instead of cancelling.
ChannelChoice chooseChannels(const float* frames, size_t frameCount, int channels, double rate);

} // namespace velmorin::recordings
