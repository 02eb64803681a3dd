// The cycle detector's byte path (runs taken straight from a source's span, the ring holding
// their bytes) against the sample-by-sample path, on signals made to find where the two
// could part: noise, clipping at both rails, flat stretches on the thresholds, levels left
// from the other polarity, polarity turned mid-way, and the end of the input inside a search;
// and whole bytes of a noisy FSK signal, where the byte reader's fast path reads clean bytes
// and leaves every other to the bit-by-bit path, which must report them alike.
#include "decode/bits.h"
#include "decode/decoder.h"
#include "decode/ring.h"
#include "decode/signal.h"
#include "report/report.h"
#include "sources/memory_source.h"
#include "sources/pair_only_source.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace velmorin;

namespace {


struct Signal {
    const char* name;
    std::function<uint8_t(size_t, std::mt19937&)> sample;
};

uint8_t clamp(double v)
{
    return static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v))));
}

// Bytes framed as on tape, '0' one cycle of 2h samples, '1' two of h, at 44.1 kHz, with
// noise, a slowly wandering level and now and then a bit of the wrong length.
uint8_t fsk(size_t i, std::mt19937& g)
{
    static thread_local std::vector<double> phase;
    if (i == 0) {
        phase.clear();
        double at = 0;
        while (phase.size() < 40000) {
            const int bit = static_cast<int>(g() % 2);
            const double cycles = g() % 50 == 0 ? 1.5 : bit ? 2 : 1;
            const double length = 36.75 / cycles;
            for (int c = 0; c < cycles; ++c)
                for (double t = 0; t < length; t += 1, at += 1)
                    phase.push_back(t / length);
        }
    }
    const double x = i < phase.size() ? phase[i] : 0;
    return clamp(127 + 20 * std::sin(i * 0.001) + 100 * std::sin(2 * M_PI * x) + std::normal_distribution<double>(0, 6)(g));
}

const Signal signals[] = {
    {"FSK bytes", fsk},
    {"noise", [](size_t, std::mt19937& g) { return static_cast<uint8_t>(g()); }},
    {"tone with noise",
     [](size_t i, std::mt19937& g) {
         return clamp(127 + 90 * std::sin(i * 0.34) + std::normal_distribution<double>(0, 12)(g));
     }},
    {"clipped on both rails", [](size_t i, std::mt19937&) { return clamp(127 + 400 * std::sin(i * 0.17)); }},
    {"square, flat stretches", [](size_t i, std::mt19937&) { return static_cast<uint8_t>((i / 9) % 2 ? 191 : 63); }},
    {"staircase", [](size_t i, std::mt19937&) { return static_cast<uint8_t>((i * 7) % 256); }},
    {"rails only", [](size_t i, std::mt19937& g) { return static_cast<uint8_t>((i + g() % 3) % 2 ? 255 : 0); }},
    {"small steps", [](size_t, std::mt19937& g) { return static_cast<uint8_t>(126 + g() % 4); }},
    {"fading tone",
     [](size_t i, std::mt19937&) { return clamp(127 + 120 * std::exp(-double(i) / 3000) * std::sin(i * 0.6)); }},
};

// Everything of the decoder's signal state that either path may touch.
std::string state(const ClassicDecoder& d)
{
    std::string s = "count " + std::to_string(d.sampleCount) + " flank " + std::to_string(d.lastFlankCount) +
                    " polarity " + std::to_string(d.polarity) + " low " + std::to_string(d.lowLevel) + " high " +
                    std::to_string(d.highLevel) + " ring";
    for (int32_t k = 0; k > -128; --k)
        s.append(" ").append(std::to_string(d.SampleRing.at(k)));
    return s;
}

// One step of a random programme of calls, applied to a decoder; what it gave back, or how
// the input ended.
std::string step(ClassicDecoder& d, int what)
{
    try {
        switch (what) {
        case 0:
            return "flank " + std::to_string(nextFlank(d, 1));
        case 1:
            return "flank " + std::to_string(nextFlank(d, -1));
        case 2:
            skipCycle(d);
            return "cycle";
        case 3:
            return "sample " + std::to_string(readSample(d));
        case 4:
            d.polarity = -d.polarity;
            return "turned";
        case 5: // levels as a hunt or a bad start bit may leave them, also outside the bytes
            d.highLevel = 128;
            d.lowLevel = -128;
            return "levels set";
        case 6:
        case 7:
            return "byte " + std::to_string(readByte(d, what == 7));
        default:
            return "start bit at " + std::to_string(waitForStartBit(d));
        }
    } catch (const GiveUpInputEx& e) {
        return std::string("end ") + e.what() + " at " + std::to_string(e.first);
    } catch (const GiveUpBlockEx& e) {
        return std::string("block given up: ") + e.what() + " at " + std::to_string(e.first);
    }
}

TEST(BytePath, DecodesAsTheSampleBySamplePathDoes)
{
    ScratchDir scratch;
    for (const Signal& signal : signals) {
        for (unsigned seed = 1; seed <= 6; ++seed) {
            std::mt19937 g(seed);
            std::vector<uint8_t> samples(2000 + g() % 20000);
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = signal.sample(i, g);
            MemorySource spans(samples), inner(samples);
            PairOnlySource pairs(inner);
            ClassicDecoder fast(spans), slow(pairs);
            fast.debugLog.open(scratch / "fast.txt");
            slow.debugLog.open(scratch / "slow.txt");
            if (seed % 2 == 0)
                fast.polarity = slow.polarity = -1;
            // The timing of the FSK signal as calibrate sets it, now and then a little off it.
            for (ClassicDecoder* d : {&fast, &slow}) {
                const float m = seed % 3 == 0 ? 8.4f : 9.1875f;
                d->bitTiming = BitTiming{m, m * 4, static_cast<float>(m * 1.3), static_cast<float>(m * 3.0),
                                         static_cast<float>(m * 0.3), static_cast<float>(m * 1.3)};
            }
            std::mt19937 programme(seed * 7919);
            for (int call = 0; call < 20000; ++call) {
                const unsigned r = programme() % 100;
                // Mostly the runs the decoder makes (alternating flanks, cycles), now and then
                // a turn, a lone sample, or levels from elsewhere.
                const int what = r < 20 ? call % 2
                                 : r < 40 ? 2
                                 : r < 75 ? 6 + call % 2
                                 : r < 85 ? 8
                                 : r < 90 ? 3
                                 : r < 98 ? 4
                                          : 5;
                const std::string a = step(fast, what), b = step(slow, what);
                ASSERT_EQ(a, b) << signal.name << " seed " << seed << " call " << call;
                ASSERT_EQ(state(fast), state(slow)) << signal.name << " seed " << seed << " call " << call;
                if (a.rfind("end", 0) == 0)
                    break;
            }
            fast.debugLog.close();
            slow.debugLog.close();
            ASSERT_EQ(readFile(scratch / "fast.txt"), readFile(scratch / "slow.txt")) << signal.name << " seed " << seed;
        }
    }
}

// The ring with bytes held back reads as a plain ring that every sample was pushed into,
// across its wrap, runs longer than it holds, pushes between runs and polarity changes.
TEST(CentredSampleRing, ReadsAsTheRingOfEverySample)
{
    std::mt19937 g(3);
    std::vector<uint8_t> bytes(5000);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(g());
    CentredSampleRing held(128);
    Ring<int32_t> plain(128);
    size_t at = 0;
    bool inverted = false;
    while (at < bytes.size()) {
        const size_t run = std::min<size_t>(bytes.size() - at, g() % 3 == 0 ? 300 : g() % 40);
        held.holdBytes(bytes.data() + at, run, inverted);
        for (size_t i = 0; i < run; ++i)
            plain.push(inverted ? 127 - bytes[at + i] : bytes[at + i] - 127);
        at += run;
        switch (g() % 4) {
        case 0:
            held.push(-5);
            plain.push(-5);
            break;
        case 1:
            inverted = !inverted;
            break;
        case 2:
            held.settle();
            break;
        default:
            at += 1; // the next run does not follow on from this one
            break;
        }
        for (int32_t k = 0; k > -128; --k)
            ASSERT_EQ(held.at(k), plain.at(k)) << "after byte " << at << ", at " << k;
    }
}

} // namespace
