/*
 * Checks the SVG that signalPicture makes of a SignalTrace by searching its text for digits, bars,
 * boundaries, time labels and waveform points. The traces come from the fixture's trace(), either
 * as made, or stretched until single samples no longer fit, or with one field spoiled. Apart from
 * the test of the unmarked bad bit, each test also passes its pictures to expectWithinFrame, which
 * checks every coordinate whatever the trace was.
 */
#include "htmlreport/signal_picture.h"

#include "htmlreport/format.h"
#include "htmlreport/report_fixture.h"
#include "htmlreport/page_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace reportfixture;
using velmorin::htmlreport::signalPicture;

namespace {

// The digits drawn for the bits, in order, and which of them is marked bad.
std::string digitsShown(const std::string& svg, int& badAt)
{
    std::string digits;
    badAt = -1;
    // The search string stops before the closing quote of the class, so it finds the plain digits
    // and the one marked bad alike.
    for (size_t at = svg.find("<text class=\"d"); at != std::string::npos; at = svg.find("<text class=\"d", at + 1)) {
        // 18 is the length of the whole literal with its closing quote. badAt is taken before the
        // digit is appended, so it is that digit's index in the returned string, and it stays -1
        // if none is marked.
        if (svg.compare(at, 18, "<text class=\"d bd\"") == 0)
            badAt = static_cast<int>(digits.size());
        digits += svg[svg.find('>', at) + 1];
    }
    return digits;
}

std::string bitsOf(const SignalTrace& t, size_t first, size_t count)
{
    // Bits are the numbers 0 and 1, so adding '0' gives their digits. The range must lie within
    // t.bits, as nothing here checks it.
    std::string out;
    for (size_t i = first; i < first + count; ++i)
        out += static_cast<char>('0' + t.bits[i]);
    return out;
}

// Every number in the picture's coordinates lies within its frame.
void expectWithinFrame(const std::string& svg, const std::string& what)
{
    // This has to come before the numbers are read: the loop below turns letters into spaces, so a
    // "nan" among the coordinates would vanish there unnoticed.
    EXPECT_EQ(svg.find("nan"), std::string::npos) << what;
    EXPECT_EQ(svg.find("inf"), std::string::npos) << what;
    for (const char* attribute : {"x", "y", "width", "height", "points", "d"}) {
        for (std::string value : attributeValues(svg, attribute)) {
            // Path commands and commas become spaces, so "M10 2V238" is read as 10, 2 and 238. The
            // minus sign is kept so that a negative coordinate fails instead of passing as a
            // positive one.
            for (char& c : value)
                if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
                    c = ' ';
            std::istringstream numbers(value);
            double v = 0;
            while (numbers >> v)
                EXPECT_TRUE(v >= 0 && v <= 1000) << what << ": " << attribute << " " << v;
        }
    }
}

} // namespace

TEST(SignalPicture, TheBadBitsFrameAndAFrameEitherSideWithTheirBoundariesAndSoftValues)
{
    // Thirty bits: the bad one's frame of ten and a frame on either side, fifteen before it
    // where there are, as many after where the trace ends.
    constexpr size_t shown = 30;
    struct Case {
        int bad;
        size_t first;  // the first bit drawn
    };
    // The window starts at bad - 15, held between 0 and 40 - 30 = 10: bit 17 gives 2, bits 1 and 0
    // give 0, and bit 39 gives 10 instead of 24.
    for (const Case c : {Case{17, 2}, Case{1, 0}, Case{0, 0}, Case{39, 10}}) {
        const SignalTrace t = trace(61.5, 40, c.bad);
        const std::string svg = signalPicture(t);
        int badAt = -1;
        EXPECT_EQ(digitsShown(svg, badAt), bitsOf(t, c.first, shown)) << c.bad;
        EXPECT_EQ(badAt, c.bad - static_cast<int>(c.first)) << c.bad;
        // The open-ended class prefix counts the bars of every kind, the bad bit's included; the
        // next line picks that one out by its full class.
        EXPECT_EQ(count(svg, "<rect class=\"s"), shown) << "a soft bar a bit";
        EXPECT_EQ(count(svg, "<rect class=\"sb\""), 1u) << "the bad bit's bar";
        EXPECT_EQ(count(svg, "V238"), shown + 1) << "the boundaries of the bits";
        const double from = t.bitStarts[c.first] / rate;
        // bitStarts holds only starts. When the window reaches the last of the 40 bits there is no
        // entry 40, so the end is the last start plus one bit's length.
        const double to = (c.first + shown < 40 ? t.bitStarts[c.first + shown] : t.bitStarts[39] + samplesPerBit) / rate;
        const auto label = [](double seconds) {
            return std::string(">").append(velmorin::htmlreport::tapeTime(seconds, 3)).append("</text>");
        };
        EXPECT_NE(svg.find(label(from)), std::string::npos) << c.bad;
        EXPECT_NE(svg.find(label(to)), std::string::npos) << c.bad;
        EXPECT_NE(svg.find("30 bits, one every 0.83 ms"), std::string::npos);
        // The waveform: one point per sample over the bits shown.
        const auto points = attributeValues(svg, "points");
        ASSERT_EQ(points.size(), 1u);
        // Each point has one comma. Thirty bits of 36.75 samples make 1102.5, hence the tolerance
        // for whole samples at the two edges.
        EXPECT_NEAR(static_cast<double>(count(points[0], ",")), shown * samplesPerBit, 2);
        expectWithinFrame(svg, std::to_string(c.bad));
    }
}

TEST(SignalPicture, NoBadBitMarkedShowsTheWeakest)
{
    // Bit 40 has a soft value of 0.04 and the others at least 0.6, so with badBit cleared only the
    // soft values can lead to it. The window then starts at 40 - 15 = 25.
    SignalTrace t = trace(0, 60, 40);
    t.badBit = -1;
    int badAt = -1;
    digitsShown(signalPicture(t), badAt);
    EXPECT_EQ(badAt, 15) << "bit 40 of bits 25..54";
}

TEST(SignalPicture, LongSignalIsDrawnAsItsEnvelope)
{
    // Ten seconds of signal kept without bits; and a trace whose boundaries lie far apart.
    SignalTrace bare = trace(0, 12000, 6000);
    bare.bits.clear();
    bare.bitStarts.clear();
    bare.soft.clear();
    SignalTrace sparse = trace(0, 12000, 3);
    // At 40000 samples a bit, thirty bits span 1,200,000 samples, more than the 441,001 there are,
    // so this trace needs the envelope although it has bits.
    for (size_t i = 0; i < sparse.bitStarts.size(); ++i)
        sparse.bitStarts[i] = static_cast<double>(i) * 40000;
    for (const SignalTrace* t : {&bare, &sparse}) {
        const std::string svg = signalPicture(*t);
        EXPECT_LT(svg.size(), 30000u);
        const auto points = attributeValues(svg, "points");
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(count(points[0], ","), 2 * 976u) << "the lowest and highest of each column";
        EXPECT_NE(points[0].find(",30"), std::string::npos) << "the envelope reaches the peak";
        expectWithinFrame(svg, "long");
    }
}

TEST(SignalPicture, InconsistentTracesAreDrawnAsFarAsTheyGo)
{
    struct Case {
        const char* what;
        void (*spoil)(SignalTrace&);
        bool drawn;
    };
    const Case cases[] = {
        {"nothing kept", [](SignalTrace& t) { t = {}; }, false},
        {"bits without samples", [](SignalTrace& t) { t.samples.clear(); }, true},
        {"more bits than boundaries", [](SignalTrace& t) { t.bitStarts.resize(10); }, true},
        {"fewer soft values", [](SignalTrace& t) { t.soft.resize(15); }, true},
        {"bad bit beyond the bits", [](SignalTrace& t) { t.badBit = 1000; }, true},
        {"samples not finite", [](SignalTrace& t) { t.samples[100] = NAN, t.samples[200] = INFINITY; }, true},
        {"soft values not finite", [](SignalTrace& t) { t.soft[17] = NAN, t.soft[18] = -INFINITY; }, true},
        {"a boundary not finite", [](SignalTrace& t) { t.bitStarts[20] = NAN; }, true},
        {"boundaries backwards", [](SignalTrace& t) { std::reverse(t.bitStarts.begin(), t.bitStarts.end()); }, true},
        {"all boundaries at one place", [](SignalTrace& t) { std::fill(t.bitStarts.begin(), t.bitStarts.end(), 5.0); }, true},
        {"boundaries far outside the samples", [](SignalTrace& t) { for (double& s : t.bitStarts) s += 1e12; }, true},
        {"no sample rate", [](SignalTrace& t) { t.sampleRate = 0; }, true},
        {"sample rate not a number", [](SignalTrace& t) { t.sampleRate = NAN; }, true},
        {"bits that are not bits", [](SignalTrace& t) { t.bits[17] = 7; }, true},
        {"a silent signal", [](SignalTrace& t) { std::fill(t.samples.begin(), t.samples.end(), 0.0f); }, true},
        {"first sample far away", [](SignalTrace& t) { t.firstSample = INT64_MIN / 2; }, true},
    };
    for (const Case& c : cases) {
        // Each case spoils a fresh trace, so no damage carries over to the next.
        SignalTrace t = trace(3, 40, 17);
        c.spoil(t);
        const std::string svg = signalPicture(t);
        EXPECT_EQ(!svg.empty(), c.drawn) << c.what;
        // An empty picture must stop here, because size() - 6 would wrap around and substr would
        // throw.
        if (svg.empty())
            continue;
        EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << c.what;
        EXPECT_EQ(svg.substr(svg.size() - 6), "</svg>") << c.what;
        expectWithinFrame(svg, c.what);
    }
}
