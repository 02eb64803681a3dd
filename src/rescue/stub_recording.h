// Stand-in for the recordings library until it lands: the same interface, reading only
// WAV (8 or 16-bit PCM) and raw unsigned 8-bit samples. Deleted when the real one arrives.
#pragma once

#include "tape/tape.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace velmorin::recordings {

enum class Channel { automatic, left, right, mix };

struct OpenOptions {
    Channel channel = Channel::automatic;
    int rawRate = 0;
};

class SignalSource {
public:
    virtual ~SignalSource() = default;
    virtual double rate() const = 0;
    virtual size_t read(float* out, size_t max) = 0; // 0 at the end
    virtual std::string failure() const { return {}; }
};

struct Opened {
    std::string error;
    std::string format;
    std::unique_ptr<SignalSource> signal;
    std::vector<tape::Block> blocks; // a UEF
    std::vector<std::string> notes;
};

Opened openRecording(const std::string& path, const OpenOptions& options);

} // namespace velmorin::recordings
