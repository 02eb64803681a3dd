// What the live status line shows: the input level over the last stretch of samples, whether
// it clipped, which tones it held, and the line's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velmorin::live {

enum class Tones { none, leadTone, data };

// Watches the samples as captured (full scale ±1) over a stretch: the peak, whether any
// sample reached full scale, and the lengths of the half cycles, which tell a steady
// 2400 Hz lead tone from data (both tones mixed) and from anything else. Allocates nothing.
class InputWatch {
public:
    explicit InputWatch(double rate);
    void add(const float* samples, size_t count);

    struct Reading {
        float peak = 0;       // 0 to 1
        bool clipped = false; // a sample within 1% of full scale
        Tones tones = Tones::none;
    };
    // What the stretch since the last call held; a new stretch begins.
    Reading take();

private:
    double shortHalf;        // samples in half a cycle of 2400 Hz
    float mean = 0;          // the slow mean, so that DC does not hide the crossings
    float meanStep;
    float threshold = 0;     // hysteresis, from the last stretch's peak
    int sign = 0;
    int64_t sinceCrossing = 0;
    float peak = 0;
    float swing = 0;         // the peak without the slow mean
    bool clipped = false;
    int64_t shortHalves = 0, longHalves = 0, otherHalves = 0;
};

// The figures of one status line.
struct StatusFigures {
    float peak = 0;
    bool clipping = false;
    Tones tones = Tones::none;
    double seconds = 0;       // tape time: samples captured over the rate
    int files = 0;            // complete files so far
    size_t blocks = 0;
    size_t damaged = 0;       // of them, not good
};

// The level as dBFS, -99.9 at the least.
double levelDbfs(float peak);

// One status line, under 80 columns: a bar over -60 to 0 dBFS, the level, a clipping
// warning, the tones, the tape time, files and blocks.
std::string statusText(const StatusFigures& figures);

// The status line for a terminal of the given width (0: not known, the line above): the
// widest form that leaves the last column free, so that it never wraps. Narrower forms
// shorten the bar and the words, then leave out the bar, the counts and the time, in that
// order; the level and a clipping warning stay to the last.
std::string statusText(const StatusFigures& figures, int columns);

} // namespace velmorin::live
