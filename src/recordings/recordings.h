// Opening a recording by its content, not its name: audio of every kind libsndfile reads, CSW
// pulse recordings, UEF tape images, and raw unsigned 8-bit samples when asked for. Audio comes
// out as mono float samples at full resolution; a UEF gives its blocks directly.
#pragma once

#include "tape/tape.h"
#include "tape/timeline.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmorin::recordings {

enum class Channel { automatic, left, right, mix };

// "auto", "left", "right", "mix"; false for any other word.
bool parseChannel(std::string_view word, Channel& channel);

// Rates a recording may have: below the lowest the 2400 Hz tone cannot be carried.
constexpr int lowestRate = 8000;
constexpr int highestRate = 1000000;

// The longest signal read from any recording (audio, CSW or raw, from a file or a pipe): past
// it the rest is not read, and the signal ends with a failure that says so.
constexpr double longestSeconds = 6 * 3600;

struct OpenOptions {
    Channel channel = Channel::automatic;
    int rawRate = 0;  // 0: a file no reader recognises is refused
    double longest = longestSeconds;
};

class SignalSource {            // mono float samples, any level
public:
    virtual ~SignalSource() = default;
    virtual double rate() const = 0;
    virtual size_t read(float* out, size_t max) = 0;   // 0 at the end
    virtual std::string failure() const { return {}; } // after read gave 0: empty at a clean end, else why
};

// A channel read as a take of its own.
struct ChannelTake {
    std::unique_ptr<SignalSource> signal;
    std::string channel;    // e.g. "right", "channel 3"
};

struct Opened {
    std::string error;      // non-empty: refused, with the reason
    std::string format;     // e.g. "WAV 24-bit stereo 48000 Hz", "UEF 0.10", "CSW 2.1 44100 Hz"
    std::unique_ptr<SignalSource> signal;   // audio, CSW, raw
    // Channels that carry a tape but not the signal's (another tape, or the same one damaged
    // differently): each a take of its own, after the signal. channel then names the signal's.
    std::vector<ChannelTake> otherTakes;
    std::string channel;
    std::vector<tape::Block> blocks;        // a UEF: its blocks
    tape::Timeline timeline;                // a UEF: the whole tape, stretch by stretch
    std::vector<tape::BlockPlace> places;   // a UEF: where each of its blocks lies in timeline
    std::string failure;                    // a UEF cut short: where it ends (what there was is read)
    std::vector<std::string> notes;         // e.g. unknown UEF chunks stepped over, the channel taken
};

// Recognises the file by its first bytes: a UEF (plain or gzip), a CSW, then anything
// libsndfile opens; otherwise raw unsigned 8-bit at options.rawRate when it is set. The error
// starts with the path. Pipes, terminals and devices are read as files are: their start is kept
// for the test of the format (see Input). A recording whose header promises more audio than it
// holds ends with a failure that says it was cut short. Audio of any finite level comes out at a
// level the decoders work with (a block's median beyond 2^16 or below 2^-40 rescales it by a power
// of two); samples that are not finite numbers come out as 0.
Opened openRecording(const std::string& path, const OpenOptions& options);

// Takes the tape out of an audio signal of any level: a high-pass (second-order, 300 Hz) for
// DC and mains hum, then an automatic gain that follows the envelope (instant attack, 50 ms
// release) so that the tone peaks at about `target` whether it was recorded at 0 or -60 dBFS.
// The gain is held below 1/10 of the loudest envelope of the last seconds and below that
// of a -66 dBFS signal, so silence between blocks is not lifted into loud noise. Works in
// place, a block at a time, with no allocation.
class Conditioner {
public:
    static constexpr float target = 0.8f;  // |output| never exceeds this
    explicit Conditioner(double rate);
    void process(float* samples, size_t count);

private:
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    bool primed = false;
    double envelope = 0, hold = 0;
    double envelopeDecay, holdDecay;
};

// The source through a Conditioner.
std::unique_ptr<SignalSource> conditioned(std::unique_ptr<SignalSource> source);

// The signal ended after seconds (the live capture's bound, as every recording's), with a
// failure that says the rest was not read.
std::unique_ptr<SignalSource> capped(std::unique_ptr<SignalSource> source, double seconds = longestSeconds);

} // namespace velmorin::recordings
