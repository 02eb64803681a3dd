/*
 * Measures captured samples and words the result as a status line that fits the terminal. add
 * sorts the time between zero crossings into short, long and other half cycles; take judges the
 * counts, sets the crossing threshold for the next stretch and clears the counts and peaks. Mean,
 * sign and the running half cycle carry over, so the end of a stretch does not break a half cycle.
 * The narrow statusText starts from the full line and tries ever shorter forms.
 */
#include "live/status.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <iterator>

namespace velmorin::live {

// At 44,100 samples a second shortHalf is 9.1875 samples, and the mean follows with a time
// constant of 10 ms, or 441 samples.
InputWatch::InputWatch(double rate)
    : shortHalf(rate / 4800.0), meanStep(static_cast<float>(1.0 - std::exp(-1.0 / (0.01 * rate))))
{
}

void InputWatch::add(const float* samples, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const float x = samples[i];
        const float size = std::fabs(x);
        peak = std::max(peak, size);
        clipped = clipped || size >= 0.99f;
        mean += (x - mean) * meanStep;
        const float y = x - mean;
        swing = std::max(swing, std::fabs(y));
        ++sinceCrossing;
        // Values within the threshold of the mean give 0 and leave the sign alone, so small noise
        // around zero makes no crossings.
        const int now = y > threshold ? 1 : y < -threshold ? -1 : 0;
        if (now == 0 || now == sign)
            continue;
        // The first crossing has no earlier one to measure from, so it only sets the sign.
        if (sign != 0) {
            // Half a cycle of 2400 Hz, or a whole one's worth of 1200 Hz, give or take.
            const double half = static_cast<double>(sinceCrossing) / shortHalf;
            // At 44,100 samples a second, 6 to 13 samples count as short, 14 to 23 as long and the
            // rest as other.
            if (half >= 0.6 && half < 1.45)
                ++shortHalves;
            else if (half >= 1.45 && half < 2.6)
                ++longHalves;
            else
                ++otherHalves;
        }
        sign = now;
        sinceCrossing = 0;
    }
}

InputWatch::Reading InputWatch::take()
{
    Reading r;
    r.peak = peak;
    r.clipped = clipped;
    const int64_t all = shortHalves + longHalves + otherHalves;
    // Quieter than -50 dBFS or with too few crossings is no tone worth naming.
    if (peak > 0.003f && all >= 20) {
        // Shares are compared in whole numbers. Of 100 half cycles, 90 short ones make a lead
        // tone; 60 short and 30 long make data, which needs 85 of the two kinds together and at
        // least 10 long.
        if (shortHalves * 10 >= all * 9)
            r.tones = Tones::leadTone;
        else if ((shortHalves + longHalves) * 20 >= all * 17 && longHalves * 10 >= all)
            r.tones = Tones::data;
    }
    // A fifth of the swing, taken before it is cleared: a swing of 0.5 gives 0.1. Using swing
    // rather than peak keeps a DC offset from raising the threshold, and the floor keeps it above
    // zero after silence.
    threshold = std::max(0.2f * swing, 1e-4f);
    swing = 0;
    peak = 0;
    clipped = false;
    shortHalves = longHalves = otherHalves = 0;
    return r;
}

namespace {

// Seconds as tape time m:ss.s, rounded to a tenth.
std::string tapeTime(double seconds)
{
    // Rounded before it is split, so that 59.96 s becomes 1:00.0 and not 0:60.0. Negative,
    // infinite and NaN times show as 0:00.0.
    const long long tenths = std::llround(std::isfinite(seconds) ? std::max(seconds, 0.0) * 10 : 0.0);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

} // namespace

double levelDbfs(float peak)
{
    // Written as a negation so that NaN is caught along with zero and negative peaks.
    if (!(peak > 0))
        return -99.9;
    return std::clamp(20.0 * std::log10(static_cast<double>(peak)), -99.9, 0.0);
}

namespace {

// The level as a bar of width characters over -60 to 0 dBFS, in brackets.
std::string levelBar(double db, int width)
{
    // -30 dBFS fills 5 of 10 characters. The lowest level, -99.9, would give a negative count,
    // hence the clamp.
    const int filled = std::clamp(static_cast<int>(std::lround((db + 60.0) / 60.0 * width)), 0, width);
    std::string bar = "[";
    bar.append(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(width - filled), '-');
    return bar + "]";
}

// The narrow forms' one word of four letters: a clipping warning before the tones.
const char* shortWord(const StatusFigures& f)
{
    return f.clipping ? "CLIP" : f.tones == Tones::leadTone ? "lead" : f.tones == Tones::data ? "data" : "----";
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* format, ...)
{
    // Longer text is cut to 159 characters.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

} // namespace

std::string statusText(const StatusFigures& f)
{
    constexpr int barWidth = 10;
    const double db = levelDbfs(f.peak);
    // Padded to one length, so that the time and counts stay in their columns when the tones
    // change.
    const char* tones = f.tones == Tones::leadTone ? "lead tone" : f.tones == Tones::data ? "data     " : "no tone  ";
    std::string line = formatted("%s %5.1f dBFS %s %s %7s  files %d blocks %zu", levelBar(db, barWidth).c_str(), db,
                                 f.clipping ? "CLIPPING" : "        ", tones, tapeTime(f.seconds).c_str(), f.files,
                                 f.blocks);
    if (f.damaged > 0)
        line += " (" + std::to_string(f.damaged) + " bad)";
    return line;
}

std::string statusText(const StatusFigures& f, int columns)
{
    std::string line = statusText(f);
    // The last column stays free: a character there leaves many terminals about to wrap.
    const size_t room = columns > 0 ? static_cast<size_t>(columns - 1) : line.size();
    if (line.size() <= room)
        return line;
    constexpr int shortBar = 5;
    const double db = levelDbfs(f.peak);
    const std::string bar = levelBar(db, shortBar), time = tapeTime(f.seconds);
    // Appended piece by piece: a chain of + here trips a false overlap warning of g++ 12 at -O3.
    std::string bad;
    std::string badInBrackets;
    if (f.damaged > 0) {
        const std::string count = std::to_string(f.damaged);
        bad += ' ';
        bad += count;
        bad += " bad";
        badInBrackets += " (";
        badInBrackets += count;
        badInBrackets += " bad)";
    }
    // Ordered from widest to narrowest, since the loop below takes the first form that fits.
    const std::string narrower[] = {
        formatted("%s %.1f dBFS %s %s files %d blocks %zu", bar.c_str(), db, shortWord(f), time.c_str(), f.files,
                  f.blocks) + badInBrackets,
        formatted("%s %.1f dB %s %s %d files %zu blk", bar.c_str(), db, shortWord(f), time.c_str(), f.files, f.blocks) +
            bad,
        formatted("%.1f dB %s %s %d files %zu blk", db, shortWord(f), time.c_str(), f.files, f.blocks) + bad,
        formatted("%.1f dB %s %s", db, shortWord(f), time.c_str()),
        formatted("%.1f dB %s", db, shortWord(f)),
        formatted("%.1f %s", db, shortWord(f)),
    };
    for (const std::string& form : narrower)
        if (form.size() <= room)
            return form;
    // Cut from the right, so the level outlasts the word: with room for 5, "-12.3 CLIP" becomes
    // "-12.3".
    return narrower[std::size(narrower) - 1].substr(0, room);
}

} // namespace velmorin::live
