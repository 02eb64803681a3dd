#include "recordings/channels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmorin::recordings {

namespace {

constexpr double windowSeconds = 0.005;  // 12 cycles of 2400 Hz: wide enough for a tape 5 % off speed
constexpr double toneShare = 0.3;        // a window this much tone carries the tape
constexpr double secondShare = 0.25;     // a second channel with this share of the tone ...
constexpr double sameSignal = 0.8;       // ... and this correlation, aligned, carries the same signal: two
                                         // tapes made on one clock agree in half their bits
constexpr double delaySeconds = 0.001;   // heads out of line by far more than any deck's azimuth error
constexpr double dcSeconds = 0.005;      // the DC followed in the second pass: far below the tones
constexpr size_t mostCompared = 4000;     // windows correlated: 20 s of tape, a bounded time
constexpr double dataShare = 0.1;        // a window with this share at 1200 Hz holds data
constexpr size_t fewestDataWindows = 20; // a tenth of a second of data aligns the channels
constexpr double tones[2] = {1200, 2400};

// The Goertzel state after a window of constant 1: what a window's mean adds to each state, so
// that the mean can be taken off after the window instead of before it.
void constantResponse(double coefficient, size_t count, double& s1, double& s2)
{
    s1 = s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s = 1 + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
}

} // namespace

void ChannelSurvey::Sums::add(const Sums& other)
{
    energyA += other.energyA;
    energyB += other.energyB;
    for (size_t d = 0; d < cross.size(); ++d)
        cross[d] += other.cross[d];
}

void ChannelSurvey::Sums::clear()
{
    energyA = energyB = 0;
    std::fill(cross.begin(), cross.end(), 0.0);
}

ChannelSurvey::ChannelSurvey(int channels, double rate)
    : channels(channels), rate(rate), window(std::max<size_t>(16, static_cast<size_t>(windowSeconds * rate))),
      maxLag(std::min(mostDelay, static_cast<int>(delaySeconds * rate))), perChannel(static_cast<size_t>(channels))
{
    for (int f = 0; f < 2; ++f) {
        coefficient[f] = 2 * std::cos(2 * std::numbers::pi * tones[f] / rate);
        constantResponse(coefficient[f], window, unit1[f], unit2[f]);
    }
}

void ChannelSurvey::add(const float* frameData, size_t count)
{
    if (second)
        secondPiece(frameData, count);
    else
        firstPiece(frameData, count);
}

void ChannelSurvey::firstPiece(const float* frameData, size_t count)
{
    const size_t nc = static_cast<size_t>(channels);
    for (size_t i = 0; i < count; ++i) {
        const float* frame = frameData + i * nc;
        for (size_t c = 0; c < nc; ++c) {
            PerChannel& p = perChannel[c];
            const double x = frame[c];
            p.sum += x;
            p.squares += x * x;
            for (int f = 0; f < 2; ++f) {
                const double s = x + coefficient[f] * p.s1[f] - p.s2[f];
                p.s2[f] = p.s1[f];
                p.s1[f] = s;
            }
        }
        if (++inWindow == window)
            endWindow();
    }
    frames += count;
}

// Power at each tone over the window with its mean taken off, scaled so that a pure tone's
// share of the window's energy comes out as 1.
void ChannelSurvey::endWindow()
{
    const double n = static_cast<double>(window);
    bool carries = false;
    for (PerChannel& p : perChannel) {
        const double mean = p.sum / n;
        const double energy = p.squares - n * mean * mean;
        double toneEnergy = 0;
        for (int f = 0; f < 2; ++f) {
            const double s1 = p.s1[f] - mean * unit1[f], s2 = p.s2[f] - mean * unit2[f];
            toneEnergy += (s1 * s1 + s2 * s2 - coefficient[f] * s1 * s2) * 2 / n;
        }
        p.anyTone += toneEnergy;
        carries = carries || (energy > 0 && toneEnergy >= toneShare * energy);
        // Kept until the window's verdict is known: the window's tone in `sum`, then reset.
        p.sum = toneEnergy;
    }
    for (PerChannel& p : perChannel) {
        if (carries)
            p.tone += p.sum;
        p.sum = p.squares = 0;
        p.s1[0] = p.s1[1] = p.s2[0] = p.s2[1] = 0;
    }
    toneWindows.push_back(carries);
    anyToneWindow = anyToneWindow || carries;
    inWindow = 0;
}

int ChannelSurvey::best() const
{
    int found = 0;
    for (int c = 1; c < channels; ++c) {
        const PerChannel& p = perChannel[static_cast<size_t>(c)];
        const PerChannel& q = perChannel[static_cast<size_t>(found)];
        if ((anyToneWindow ? p.tone > q.tone : p.anyTone > q.anyTone))
            found = c;
    }
    return found;
}

int ChannelSurvey::runnerUp(int first) const
{
    if (!anyToneWindow)
        return -1;
    int found = -1;
    double most = 0;
    for (int c = 0; c < channels; ++c) {
        const double tone = perChannel[static_cast<size_t>(c)].tone;
        if (c != first && tone > most) {
            found = c;
            most = tone;
        }
    }
    if (found >= 0 && most < secondShare * perChannel[static_cast<size_t>(first)].tone)
        return -1;
    return found;
}

bool ChannelSurvey::secondPass()
{
    a = best();
    b = runnerUp(a);
    if (b < 0)
        return false;
    second = true;
    frames = 0;
    const size_t span = static_cast<size_t>(2 * maxLag + 1);
    ringA.assign(span, 0);
    ringB.assign(span, 0);
    for (Sums* sums : {&windowSums, &toneSums, &dataSums})
        sums->cross.assign(span, 0);
    dcStep = 1 - std::exp(-1 / (dcSeconds * rate));
    return true;
}

// At every frame u in a window that carries the tape, a[u] against b[u + d] for every delay d:
// the frames of b up to maxLag after u are in the ring once frame u + maxLag has come. A lead
// tone matches any other lead tone at some delay, so the windows of data (1200 Hz on the first
// channel) count alone where there are enough of them.
void ChannelSurvey::secondPiece(const float* frameData, size_t count)
{
    const size_t nc = static_cast<size_t>(channels);
    const size_t span = ringA.size();
    const size_t lag = static_cast<size_t>(maxLag);
    for (size_t i = 0; i < count && compared < mostCompared; ++i) {
        const float* frame = frameData + i * nc;
        const double x = frame[a], y = frame[b];
        dcA += (x - dcA) * dcStep;
        dcB += (y - dcB) * dcStep;
        const size_t t = frames + i;
        ringA[t % span] = x - dcA;
        ringB[t % span] = y - dcB;
        if (t < 2 * lag)
            continue;
        const size_t u = t - lag;
        const size_t w = u / window;
        if (w >= toneWindows.size())
            continue;
        const double au = ringA[u % span];
        const double bu = ringB[u % span];
        const double s = au + coefficient[0] * lowS1 - lowS2;  // the 1200 Hz Goertzel of the first channel
        lowS2 = lowS1;
        lowS1 = s;
        windowEnergy += au * au;
        if (toneWindows[w]) {
            windowSums.energyA += au * au;
            windowSums.energyB += bu * bu;
            for (size_t d = 0; d < span; ++d)
                windowSums.cross[d] += au * ringB[(u - lag + d) % span];
        }
        if ((u + 1) % window != 0)
            continue;
        // The window is over: its sums go to the tone's, and to the data's when it is data.
        const double n = static_cast<double>(window);
        const double low = (lowS1 * lowS1 + lowS2 * lowS2 - coefficient[0] * lowS1 * lowS2) * 2 / n;
        toneSums.add(windowSums);
        if (toneWindows[w] && windowEnergy > 0 && low >= dataShare * windowEnergy) {
            dataSums.add(windowSums);
            ++dataWindows;
        }
        windowSums.clear();
        lowS1 = lowS2 = windowEnergy = 0;
        ++compared;
    }
    frames += count;
}

std::string channelName(int channel, int channels)
{
    if (channels == 2)
        return channel == 0 ? "left" : "right";
    return "channel " + std::to_string(channel + 1);
}

ChannelChoice ChannelSurvey::choice() const
{
    ChannelChoice choice;
    const int first = second ? a : best();
    choice.first = first;
    const PerChannel& p = perChannel[static_cast<size_t>(first)];
    if (!(anyToneWindow ? p.tone > 0 : p.anyTone > 0)) {
        choice.first = 0;
        choice.note = "no tape tone in the first " + std::to_string(static_cast<int>(static_cast<double>(frames) / rate)) +
                      " s: took the " + channelName(0, channels) + " channel";
        return choice;
    }
    if (!second) {
        choice.note = "the tape is on the " + channelName(first, channels) + " channel: took it";
        return choice;
    }
    choice.second = b;
    const Sums& sums = dataWindows >= fewestDataWindows ? dataSums : toneSums;
    const std::vector<double>& cross = sums.cross;
    size_t at = 0;
    for (size_t d = 1; d < cross.size(); ++d)
        if (std::fabs(cross[d]) > std::fabs(cross[at]))
            at = d;
    const double denominator = std::sqrt(sums.energyA * sums.energyB);
    const double correlation = denominator > 0 ? cross[at] / denominator : 0;
    const std::string both = "the " + channelName(first, channels) + " and the " + channelName(b, channels) + " channel";
    if (std::fabs(correlation) < sameSignal) {
        choice.kind = ChannelChoice::Kind::apart;
        choice.note = "a tape is on both " + both + ", but not the same signal: each is read as a take of its own";
        return choice;
    }
    choice.kind = ChannelChoice::Kind::together;
    choice.delay = static_cast<int>(at) - maxLag;
    choice.inverted = correlation < 0;
    std::string aligned;
    if (choice.delay != 0) {
        const int behind = choice.delay > 0 ? b : first;
        const int samples = std::abs(choice.delay);
        aligned = ", the " + channelName(behind, channels) + " " + std::to_string(samples) + (samples == 1 ? " sample" : " samples") +
                  " late";
    }
    choice.note = "the tape is on both " + both + aligned +
                  (choice.inverted ? ", one inverted: took both, the inverted one turned over"
                                   : ": took both together");
    if (choice.delay != 0)
        choice.note += ", in line";
    return choice;
}

} // namespace velmorin::recordings
