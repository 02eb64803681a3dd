// Which channels of a multi-channel recording carry the tape, from a leading stretch looked at
// twice, a piece at a time, with a small state per channel: memory does not grow with the
// number of channels or the length of the stretch.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmorin::recordings {

struct ChannelChoice {
    enum class Kind {
        one,       // first alone
        together,  // first and second added, second delayed by delay samples (or first by -delay), sign as given
        apart,     // first and second each read as a take of its own
    };
    Kind kind = Kind::one;
    int first = 0;
    int second = -1;
    int delay = 0;         // together: how many samples the second channel runs behind the first
    bool inverted = false; // together: the second is turned over before it is added
    std::string note;      // what was taken and why
};

// The first pass looks at the frames in windows of 5 ms for the tape's tones: the share of each
// channel's energy at 1200 and 2400 Hz (Goertzel). Windows where some channel is mostly tone
// count; there, the channel with the most tone energy carries the tape. A second channel with at
// least a quarter of that tone energy may carry it too; if so, the second pass goes over the same
// frames again and finds the delay between the two (within a millisecond) that correlates them
// best. Aligned, a correlation of 0.5 or more in size is one signal: the two are added, the
// second with the correlation's sign, so that an inverted copy adds instead of cancelling.
// Less, and each carries a tape of its own (another tape, or the same one too damaged on one
// head to add): they are read apart.
// "left" and "right" of a stereo recording, else "channel N" counted from 1.
std::string channelName(int channel, int channels);

class ChannelSurvey {
public:
    ChannelSurvey(int channels, double rate);

    // Interleaved frames, in order, in pieces of any size: first the whole stretch for the
    // first pass, then, when secondPass() says so, the same frames again from the start.
    void add(const float* frames, size_t count);
    // After the first pass: whether the frames are wanted again. Starts the second pass.
    bool secondPass();
    ChannelChoice choice() const;

    // The largest delay looked for, in samples: a millisecond, and no more than this.
    static constexpr int mostDelay = 256;

private:
    void firstPiece(const float* frames, size_t count);
    void secondPiece(const float* frames, size_t count);
    void endWindow();
    int best() const;
    int runnerUp(int first) const;

    int channels;
    double rate;
    size_t window;
    int maxLag;
    double coefficient[2];
    double unit1[2], unit2[2];  // the Goertzel states after a window of constant 1
    bool second = false;
    size_t frames = 0;          // frames of this pass so far
    // The first pass, per channel: the window's sums and Goertzel states, the tone found.
    struct PerChannel {
        double sum = 0, squares = 0;
        double s1[2] = {0, 0}, s2[2] = {0, 0};
        double tone = 0, anyTone = 0;
    };
    std::vector<PerChannel> perChannel;
    size_t inWindow = 0;
    std::vector<bool> toneWindows;  // of each whole window: whether it carries the tape
    bool anyToneWindow = false;
    // The second pass: the two channels, their DC followed and taken off, the last frames of
    // each in rings, and the correlation at every delay: of the window, of every window that
    // carries the tape, of those that hold data.
    struct Sums {
        std::vector<double> cross;
        double energyA = 0, energyB = 0;
        void add(const Sums& other);
        void clear();
    };
    int a = -1, b = -1;
    double dcA = 0, dcB = 0, dcStep = 0;
    std::vector<double> ringA, ringB;
    double lowS1 = 0, lowS2 = 0, windowEnergy = 0;
    Sums windowSums, toneSums, dataSums;
    size_t dataWindows = 0;
    size_t compared = 0;  // windows
};

} // namespace velmorin::recordings
