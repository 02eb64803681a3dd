// A CSW's data stretches are all in the UEF velmorin-rescue writes from it: the recording's own
// pulses, read literally as cycles, against the UEF read the same way from the pulses it would
// be written as. First the literal reading itself, on a small tape played with the faults real
// recordings have; then every shared CSW, where the shared folder is.
#include "rescue_fixture.h"
#include "support/pulse_reading.h"
#include "support/real_tapes.h"
#include "tape/compare.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>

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
constexpr NotYet notYet[] = {
    {"tapetests_ultron", 8, 9, "cycles before the first lead, not heard as tone"},
    {"tapetests_ultron", 232.5, 242.5,
     "a 300-baud block whose 1200 Hz cycles are about 1 % shorter than two of its 2400 Hz: the clock, steered on the lead "
     "through its sync byte, reads the bytes after it half a cycle out"},
    {"Starquake", 204.5, 205.2, "the motor running up before a lead, a tone at 1,400 to 1,800 Hz, taken into the lead"},
};

const NotYet* knownLoss(const fs::path& path, double at)
{
    for (const NotYet& n : notYet)
        if (path.filename().string().rfind(n.recording, 0) == 0 && at >= n.from && at < n.to)
            return &n;
    return nullptr;
}

// The CSW's pulses (want) and those of the UEF velmorin-rescue writes from it (got), each read
// literally as the tape's cycles.
void readBoth(const fs::path& csw, tape::TapeBits& want, tape::TapeBits& got)
{
    ScratchDir out;
    const fs::path uef = out.path() / "written.uef";
    const InProcess r = rescue({"-q", "--uef", uef.string(), csw.string()});
    ASSERT_NE(r.status, 1) << r.err;
    recordings::Opened opened = recordings::openRecording(csw.string(), {});
    ASSERT_TRUE(opened.signal) << opened.error;
    const tapeimage::UefImage written = tapeimage::readUefFile(uef.string());
    ASSERT_EQ(written.error, "");
    want = tape::tapeBits(testsupport::pulsesAsTape(*opened.signal));
    got = tape::tapeBits(testsupport::pulsesAsTape(written.timeline));
}

// Every data stretch of a CSW at least as long as the shortest block (a sync byte, a one-letter
// name and a header with its CRC: 21 frames) is in the UEF velmorin-rescue writes from it, all
// but a bit in a hundred, unless known not to be yet; shorter pieces (cycles at a tone's edge,
// hiss that frames by chance, a few bytes with no lead) are the tape's edges, not what a loader
// reads. A file dropped, a loader's stream cut short or a stretch taken for tone each lose a
// whole stretch.
void expectStretchesKept(const fs::path& csw)
{
    constexpr uint64_t shortestStretch = 210;
    constexpr double keptShare = 0.99;
    tape::TapeBits want, got;
    readBoth(csw, want, got);
    for (const testsupport::StretchKept& k : testsupport::keptByStretch(want, tape::keptRuns(want.bits, got.bits))) {
        const double at = want.segments[k.segment].start;
        if (k.bits < shortestStretch || knownLoss(csw, at))
            continue;
        EXPECT_GE(static_cast<double>(k.kept), keptShare * static_cast<double>(k.bits))
            << "the stretch at " << at << " s: " << k.kept << " of " << k.bits << " bits";
    }
}

// A loader's pieces with short tones between, as Starquake's: once the stream is a loader's,
// a tone of 80 ones is the gap before its next piece and the stream reads on through it. The
// second piece starts with zeros, no frame the sync hunt could start a stream on after a lead.
tape::Timeline loaderPieces()
{
    tape::Timeline t;
    t.addSilence(0.5);
    t.addTone(4800);
    t.addBytes(pattern(130, 3));
    t.addTone(160);
    t.addBits(std::vector<uint8_t>(16, 0));
    t.addBytes(pattern(100, 4));
    t.addTone(160);
    t.addBytes(pattern(120, 5));
    t.addTone(2400);
    t.addSilence(0.5);
    return t;
}

// The cycles a recording has where its leads start after a silence, as the shared CSWs have
// them (a tape deck's motor start: 25 cycles of both tones, about 14 ms), before each lead.
tape::Timeline motorStarts()
{
    // High 1, low 0, in time order.
    constexpr std::array<uint8_t, 4> start{0b11100110, 0b10110111, 0b00110110, 0b10000000};
    constexpr uint64_t startCycles = 25;
    tape::Timeline t;
    t.addSilence(2.0);
    t.addCycles(start, startCycles, false, false);
    t.addTone(4800);
    t.addBytes(pattern(80, 6));
    t.addTone(1200);
    t.addSilence(1.5);
    t.addCycles(start, startCycles, false, false);
    t.addTone(2400);
    t.addBytes(pattern(80, 8));
    t.addTone(1200);
    t.addSilence(1.0);
    return t;
}

fs::path writtenCsw(const tape::Timeline& t, int rate, const ScratchDir& dir)
{
    std::string error;
    const std::vector<uint8_t> csw = tapeimage::cswBytes(t, rate, "test", error);
    EXPECT_EQ(error, "");
    const fs::path path = dir.path() / "written.csw";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(csw.data()), static_cast<std::streamsize>(csw.size()));
    return path;
}

} // namespace

// A square wave holds its level through a silence, so that the cleaned signal slopes beside
// the step where the cycles come; they are read all the same, and the silences keep their
// length (within 10 ms), as the tones their start.
TEST(CswStretches, CyclesWhereALeadStartsAfterASilenceAreInTheUefWrittenFromItsCsw)
{
    for (const int rate : {44100, 22050}) {
        SCOPED_TRACE(rate);
        ScratchDir dir;
        tape::TapeBits want, got;
        readBoth(writtenCsw(motorStarts(), rate, dir), want, got);
        EXPECT_EQ(tape::bitsKept(want.bits, got.bits).kept, want.bits.size());
        EXPECT_EQ(tape::differences(want, got), "");
    }
}

TEST(CswStretches, ALoadersPiecesAfterShortTonesAreInTheUefWrittenFromItsCsw)
{
    ScratchDir dir;
    expectStretchesKept(writtenCsw(loaderPieces(), 44100, dir));
}

TEST(CswStretches, EveryDataStretchOfARealCswIsInTheUefWrittenFromIt)
{
    const std::vector<fs::path> files = testsupport::realTapes("csw");
    if (files.empty())
        GTEST_SKIP() << testsupport::noRealTapes("real CSW recordings");
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        expectStretchesKept(path);
    }
}
