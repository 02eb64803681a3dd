// The live meter and its status line's text.
#include "live/status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using velmorin::live::InputWatch;
using velmorin::live::Tones;

// The meter itself, on signals of known level and tone.
TEST(LiveStatus, LevelAndTonesOfKnownSignals)
{
    // The rate is a double because it enters the phase sum below. A quarter of a second at this
    // rate is 11025 samples.
    constexpr double rate = 44100;
    struct Case {
        const char* what;
        float amplitude;
        double dcOffset;
        int pattern; // 0: 2400 Hz; 1: bits of 1200 and 2400 Hz; 2: noise; 3: silence
        Tones tones;
        bool clipped;
    };
    const Case cases[] = {
        {"lead tone at -6 dBFS", 0.5f, 0, 0, Tones::leadTone, false},
        {"lead tone at -40 dBFS, off centre", 0.01f, 0.05, 0, Tones::leadTone, false},
        {"data", 0.5f, 0, 1, Tones::data, false},
        {"clipped data", 1.0f, 0, 1, Tones::data, true},
        {"noise", 0.5f, 0, 2, Tones::none, false},
        {"silence", 0, 0, 3, Tones::none, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InputWatch watch(rate);
        std::vector<float> samples(static_cast<size_t>(rate / 4));
        uint32_t noise = 12345;
        double phase = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            // A bit is 36.75 samples: one cycle of 1200 Hz or two of 2400 Hz.
            const bool one = c.pattern == 0 || (c.pattern == 1 && (i / 37) % 3 != 0);
            // The phase is summed up instead of computed from i, so the wave has no jump where the
            // frequency changes.
            phase += 2 * std::numbers::pi * (one ? 2400 : 1200) / rate;
            double x = std::sin(phase);
            if (c.pattern == 2) {
                // The unsigned product wraps at 32 bits, which makes the noise the same on every
                // run.
                noise = noise * 1103515245u + 12345u;
                // The upper 24 bits divided by 2^23 give 0 up to just under 2, so x lies from -1
                // to just under 1.
                x = static_cast<double>(noise >> 8) / (1 << 23) - 1;
            }
            if (c.pattern == 3)
                x = 0;
            samples[i] = static_cast<float>(c.amplitude * x + c.dcOffset);
        }
        // The first stretches settle the mean and set the hysteresis; the third is read.
        for (int settle = 0; settle < 2; ++settle) {
            watch.add(samples.data(), samples.size());
            watch.take();
        }
        watch.add(samples.data(), samples.size());
        const InputWatch::Reading r = watch.take();
        EXPECT_EQ(r.tones, c.tones);
        EXPECT_EQ(r.clipped, c.clipped);
        // The peak includes the offset: the -40 dBFS tone at 0.05 is expected near 0.06, not 0.01.
        // The tolerance grows with the amplitude, from 0.01 for silence to 0.03 at full scale.
        EXPECT_NEAR(r.peak, c.amplitude + c.dcOffset, 0.01 + 0.02 * c.amplitude);
    }
}

// A lead tone at -6 dBFS at 1:15.3, with 3 files of 40 blocks.
velmorin::live::StatusFigures leadToneFigures()
{
    velmorin::live::StatusFigures f;
    f.peak = 0.5f;
    f.tones = Tones::leadTone;
    // 75.25 has an exact binary value, so it is a true tie between 1:15.2 and 1:15.3; the expected
    // lines show it rounded up.
    f.seconds = 75.25;
    f.files = 3;
    f.blocks = 40;
    return f;
}

TEST(LiveStatus, LineShowsLevelToneTimeAndCounts)
{
    using velmorin::live::statusText;
    velmorin::live::StatusFigures f = leadToneFigures();
    EXPECT_EQ(statusText(f), "[#########-]  -6.0 dBFS          lead tone  1:15.3  files 3 blocks 40");
    f.peak = 1;
    f.clipping = true;
    f.tones = Tones::data;
    f.damaged = 2;
    EXPECT_EQ(statusText(f), "[##########]   0.0 dBFS CLIPPING data       1:15.3  files 3 blocks 40 (2 bad)");
    // A peak of 0 has no finite level in decibels, so the line shows -99.9 in its place.
    f.peak = 0;
    f.clipping = false;
    f.tones = Tones::none;
    EXPECT_EQ(statusText(f).substr(0, 40), "[----------] -99.9 dBFS          no tone");
    EXPECT_LT(statusText(f).size(), 80u);
}

// In a narrow terminal the line never reaches the last column: the widest form that fits, down
// to the level and the clipping warning alone.
TEST(LiveStatus, LineFitsTheTerminalWidth)
{
    using velmorin::live::statusText;
    velmorin::live::StatusFigures f = leadToneFigures();
    f.damaged = 2;
    velmorin::live::StatusFigures clipping = f;
    clipping.clipping = true;
    clipping.files = 12;
    clipping.blocks = 345;
    // Copied from f with 2 damaged blocks, so it is set back here; with none damaged the expected
    // lines have no count of bad blocks.
    clipping.damaged = 0;
    clipping.seconds = 3599;
    struct Case {
        const velmorin::live::StatusFigures* figures;
        int columns;
        const char* line;
    };
    // A line must be shorter than the width. The full line for f has 77 characters, so it fits in
    // 80 columns but gives way to the next form at 77. Width 0 sets no limit.
    const Case cases[] = {
        {&f, 0, "[#########-]  -6.0 dBFS          lead tone  1:15.3  files 3 blocks 40 (2 bad)"},
        {&f, 80, "[#########-]  -6.0 dBFS          lead tone  1:15.3  files 3 blocks 40 (2 bad)"},
        {&f, 77, "[####-] -6.0 dBFS lead 1:15.3 files 3 blocks 40 (2 bad)"},
        {&f, 50, "[####-] -6.0 dB lead 1:15.3 3 files 40 blk 2 bad"},
        {&f, 40, "-6.0 dB lead 1:15.3"},
        {&f, 13, "-6.0 dB lead"},
        {&f, 12, "-6.0 lead"},
        {&f, 5, "-6.0"},
        {&clipping, 50, "[####-] -6.0 dB CLIP 59:59.0 12 files 345 blk"},
        {&clipping, 40, "-6.0 dB CLIP 59:59.0 12 files 345 blk"},
        {&clipping, 20, "-6.0 dB CLIP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        EXPECT_EQ(statusText(*c.figures, c.columns), c.line);
    }
    // Tries each width from 1 to 100 to catch a form chosen one column too early. At width 1 the
    // only text that passes is an empty one.
    for (int columns = 1; columns <= 100; ++columns)
        for (const velmorin::live::StatusFigures* figures : {&f, &clipping})
            EXPECT_LT(statusText(*figures, columns).size(), static_cast<size_t>(columns)) << columns;
}

} // namespace
