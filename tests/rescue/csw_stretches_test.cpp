// A CSW's data stretches are all in the UEF velmorin-rescue writes from it: the recording's own
// pulses, read literally as cycles, against the UEF read the same way from the pulses it would
// be written as. First the literal reading itself, on a small tape played with the faults real
// recordings have; then every shared CSW, where the shared folder is.
#include "rescue_fixture.h"
#include "support/pulse_reading.h"
#include "support/real_tapes.h"
#include "tape/compare.h"
#include "tapeimage/uef.h"

#include <gtest/gtest.h>

using namespace rescuetest;
namespace tape = velmorin::tape;
namespace testsupport = velmorin::testsupport;
namespace recordings = velmorin::recordings;
namespace tapeimage = velmorin::tapeimage;
namespace fs = std::filesystem;

namespace {

// A loader's tape in small: a silence, a lead, a block's worth of bytes, a short tone between
// pieces, bytes at 300 baud, a trailer, a silence.
tape::Timeline smallTape()
{
    tape::Timeline t;
    t.addSilence(1.0);
    t.addTone(4800);
    t.addBytes(pattern(60, 7));
    t.addTone(120);
    t.setBaud(300);
    t.addBytes(pattern(8, 9));
    t.setBaud(1200);
    t.addTone(2400);
    t.addSilence(1.0);
    return t;
}

using Pulses = std::vector<double>;

Pulses pulsesOf(const tape::Timeline& t)
{
    Pulses out;
    testsupport::pulsesOf(t, [&out](double seconds) { out.push_back(seconds); });
    return out;
}

tape::TapeBits read(const Pulses& pulses)
{
    testsupport::PulseReading reading;
    for (double p : pulses)
        reading.half(p);
    return tape::tapeBits(reading.finish());
}

constexpr double high = testsupport::PulseReading::highHalf, low = testsupport::PulseReading::lowHalf;

bool isLow(double p)
{
    return p > 1.5 * high && p < 2 * low;
}

// Hiss where the first silence was, the silence kept as long in all: mostly pulses shorter than
// half a high half, some as long as one, the way tape hiss crosses zero.
Pulses hissBefore(Pulses p)
{
    Pulses hiss{0.4};
    uint32_t state = 99;
    for (double total = 0.4; total < 1.0;) {
        state = state * 1103515245u + 12345u;
        const double u = static_cast<double>(state >> 16 & 0xFFFF) / 65536;
        hiss.push_back(high * (0.2 + 1.2 * u * u));
        total += hiss.back();
    }
    p.erase(p.begin());
    p.insert(p.begin(), hiss.begin(), hiss.end());
    return p;
}

// One half cycle more at the end of the lead: every cycle after it is out of phase with the
// pulses' pairs.
Pulses oddHalfAfterLead(Pulses p)
{
    const auto first = std::find_if(p.begin() + 1, p.end(), isLow);
    p.insert(first, high);
    return p;
}

// A head's low-pass: the first half of the low tone after the high one comes short (0.72 of
// itself, nearer a high half than a low one) and the high half before it long.
Pulses lowPassed(Pulses p)
{
    for (size_t i = 1; i < p.size(); ++i)
        if (isLow(p[i]) && p[i - 1] < 1.5 * high) {
            p[i - 1] *= 1.1;
            p[i] *= 0.72;
        }
    return p;
}

// The tape 5 % fast (the silences as long).
Pulses fast(Pulses p)
{
    for (double& x : p)
        if (x < 4 * low)
            x *= 0.95;
    return p;
}

} // namespace

TEST(CswStretches, PulsesReadLiterallyAsTheTapesCycles)
{
    const tape::Timeline tape = smallTape();
    const tape::TapeBits want = tape::tapeBits(testsupport::pulsesAsTape(tape));
    // The 300-baud bytes come through as their cycles, and nothing is lost on the way.
    // Silence, lead, the bytes, the short tone, the 300-baud bytes (each bit four at 1200 baud),
    // trailer, silence.
    ASSERT_EQ(want.segments.size(), 7u);
    EXPECT_GT(want.segments[4].count, 8u * 10 * 4 - 4 * 10);
    const Pulses written = pulsesOf(tape);
    // Tones are as long as their pulses: 5 % short on a tape 5 % fast.
    const tape::Tolerance fastTones{0.051, 0.01};
    struct Case {
        const char* what;
        Pulses pulses;
        tape::Tolerance tolerance;
    } cases[] = {
        {"as written", written, {}},
        {"hiss before the lead", hissBefore(written), {}},
        {"an odd half cycle after the lead", oddHalfAfterLead(written), {}},
        {"the low tone's first half short after the high tone", lowPassed(written), {}},
        {"the tape 5 % fast", fast(written), fastTones},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tape::differences(want, read(c.pulses), c.tolerance), "") << c.what;
}

namespace {

// Stretches the decoder does not transcribe yet, each where it lies on its recording (seconds)
// and why; any other stretch lost fails.
struct NotYet {
    const char* recording;  // the start of its file name
    double from, to;
    const char* why;
};
constexpr const char* baudSwitched = "a 300-baud block inside a 1200-baud file";
constexpr const char* afterShortTone =
    "a loader's piece after a 0.07 s tone: the stream gives the tone to the sync hunt, whose frame after a lead "
    "refuses the piece's first frame for one weak bit";
constexpr NotYet notYet[] = {
    {"tapetests_ultron", 8, 9, "cycles before the first lead, not heard as tone"},
    {"tapetests_ultron", 157, 167.5, baudSwitched},
    {"tapetests_ultron", 232.5, 242.5, baudSwitched},
    {"tapetests_ultron", 301.5, 311.5, baudSwitched},
    {"Starquake", 204, 210, "the bit clock's lock lost twice in a clean stream after a lead"},
    {"Starquake", 224.5, 225, afterShortTone},
    {"Starquake", 244.9, 245.4, afterShortTone},
    {"Starquake", 267, 267.5, afterShortTone},
    {"Starquake", 288.4, 288.9, afterShortTone},
    {"Starquake", 373.4, 373.9, afterShortTone},
    {"Starquake", 375.3, 375.8, afterShortTone},
    {"Starquake", 384.5, 385, afterShortTone},
    {"Starquake", 399.3, 399.8, afterShortTone},
    {"Starquake", 450.2, 450.7, afterShortTone},
    {"Starquake", 453.9, 454.4, afterShortTone},
};

const NotYet* knownLoss(const fs::path& path, double at)
{
    for (const NotYet& n : notYet)
        if (path.filename().string().rfind(n.recording, 0) == 0 && at >= n.from && at < n.to)
            return &n;
    return nullptr;
}

} // namespace

// Every data stretch of each shared CSW at least as long as the shortest block (a sync byte, a
// one-letter name and a header with its CRC: 21 frames) is in the UEF written from it, all but
// a bit in a hundred; shorter pieces (cycles at a tone's edge, hiss that frames by chance, a
// few bytes with no lead) are the tape's edges, not what a loader reads. A file dropped, a
// loader's stream cut short or a stretch taken for tone each lose a whole stretch.
TEST(CswStretches, EveryDataStretchOfARealCswIsInTheUefWrittenFromIt)
{
    const std::vector<fs::path> files = testsupport::realTapes("csw");
    if (files.empty())
        GTEST_SKIP() << testsupport::noRealTapes("real CSW recordings");
    constexpr uint64_t shortestStretch = 210;
    constexpr double keptShare = 0.99;
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        ScratchDir out;
        const fs::path uef = out.path() / "written.uef";
        const InProcess r = rescue({"-q", "--uef", uef.string(), path.string()});
        ASSERT_NE(r.status, 1) << r.err;
        recordings::Opened opened = recordings::openRecording(path.string(), {});
        ASSERT_TRUE(opened.signal) << opened.error;
        const tapeimage::UefImage written = tapeimage::readUefFile(uef.string());
        ASSERT_EQ(written.error, "");
        const tape::TapeBits want = tape::tapeBits(testsupport::pulsesAsTape(*opened.signal));
        const tape::TapeBits got = tape::tapeBits(testsupport::pulsesAsTape(written.timeline));
        for (const testsupport::StretchKept& k : testsupport::keptByStretch(want, tape::keptRuns(want.bits, got.bits))) {
            const double at = want.segments[k.segment].start;
            if (k.bits < shortestStretch || knownLoss(path, at))
                continue;
            EXPECT_GE(static_cast<double>(k.kept), keptShare * static_cast<double>(k.bits))
                << "the stretch at " << at << " s: " << k.kept << " of " << k.bits << " bits";
        }
    }
}
