// The pipeline: samples through the cleaner and the correlator; each bin of the correlator to
// the stage the signal's state calls for (the tone search with no tone, the sync hunt on the
// lead, the bit clock and the framer inside a block); and the changes of state between them.
#include "robust/robust.h"

#include "robust/bit_clock.h"
#include "robust/cleaner.h"
#include "robust/edges.h"
#include "robust/correlator.h"
#include "robust/framer.h"
#include "robust/sync_hunt.h"
#include "robust/tone_search.h"
#include "robust/transcript.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmorin::robust {

namespace {

// Ones in a row where a stream's start bit would be: from this many on they are a tone, not
// a frame's (eight data bits, parity and two stop bits are eleven); from streamTone on, the
// lead tone before a block, for the sync hunt (short tones between a loader's pieces stay in
// the stream).
constexpr int streamIdle = 12;
constexpr int streamTone = 48;
// A stream that ends in a tone within this many bits was a glitch on a lead or a few bytes
// before one: the lead is given back to the sync hunt at once, so that a block after it is
// found as ever.
constexpr int64_t shortStream = 36;
// Once a stream has read this many bits it is a loader's, and a tone of up to loaderTone ones
// is the gap before its next piece (a loader may put 80 ones between pieces of 1,110 bits): the
// stream reads on through it on the same clock, as a new lead's first frame, read afresh, can
// be too weak to start one, or be no frame at all.
constexpr int64_t loaderStream = 1000;
constexpr int loaderTone = 160;
// A frame after the lead that is no sync byte's starts a stream when its bits and the next
// start bit read at least this strong on average, and none weaker than frameWeakest.
constexpr double frameMetric = 0.6;
constexpr double frameWeakest = 0.25;
// Lead bits before it (one may be wrong), and how many bins to wait for a better alignment.
constexpr int frameLead = 16;
constexpr int64_t frameWait = 3;
// Cycles on the lead that are no lead tone are read once the lead has been clean again for
// this many windows (the sync hunt's and the frame's waits are shorter), when at least
// oddLeadClean of the 63 windows before them were clean.
constexpr int oddClean = 32;
constexpr int oddLeadClean = 56;
// Where those windows were no cycles back to back, they may be a pause too short for the lock
// to notice (a trailer, a few milliseconds of silence, a byte, the next lead): the flanks are
// read pauseMargin cycles inside the tone on either side, once the tone after is kept far
// enough for its edge to be read.
constexpr double pauseMargin = 2;
// With no tone, cycles alone between silences are looked for every 256 cycles (bins & this):
// often enough that the flanks kept hold the longest stretch, seldom enough that one still
// going is read again only a few times.
constexpr int64_t scanBins = 1023;
// A lead measured afresh is heard again within the search's own windows and hold; one the
// search takes more than twice that to hear again went meanwhile (hiss with a trace of the
// high tone's band in it is heard for a moment, then lost): for the timeline the tone the
// search hears next begins where it is heard.
constexpr double backWithin = 2;
// A lead is heard for sure once this many of its last 64 windows were clean: measured afresh
// later, it went where it was last clean, and is in the timeline up to there.
constexpr int surelyClean = 48;
// A stream is read a cycle of the clock at a time (a 1200-baud bit; a 300-baud bit is four
// alike, four cycles of 1200 Hz or eight of 2400 Hz), so the clock keeps in step whatever
// the baud and each frame's baud is decided on the cycles it took: a 300-baud frame is a
// start bit's four zeros after a one and then ten to twelve bits in all, each four alike,
// the last a stop bit. Each bit reads at least slowStrong of the tone on average (a dropout
// reads as nothing in particular), and none of its cycles is past slowAgainst on the other
// side (one read wrong reads a whole tone against them).
constexpr double slowStrong = 0.5;
constexpr double slowAgainst = 0.5;
constexpr int slowCycles = 4;
constexpr int slowFrameBits = 10;
constexpr int slowFrameMost = 12;
// A block read at 1200 baud whose frames stop holding, where a 300-baud frame began at one of
// its last few frame starts and at least this many of its bits are read so far, switched
// baud there: the stream reading takes it on from that frame.
constexpr int slowBitsSeen = 4;
constexpr int switchFrames = 5;
// A 300-baud start bit straight after the lead (four cycles of 1200 Hz after at least
// frameLead - 1 of frameLead ones) starts a stream when its frame holds once slowWait cycles
// from it are read and the 300-baud sync hunt has no sync frame in sight by then: its frame
// is ten to twelve bits and the start bit after it, and the hunt sees a sync byte's as its
// stop bit ends.
constexpr int64_t slowWait = slowFrameMost * slowCycles + 1;
static_assert(slowWait < Tuning::bitRing);
// A block read at 300 baud whose frame's start or stop bit reads wrong switched to 1200 baud
// at one of its last slowSwitchFrames frame starts, where a 1200-baud frame began that no
// 300-baud bits read: ten strong cycles framed as a 1200-baud byte, the cycle after them
// strong (the next start bit or a tone), and the first or the third four of them unalike.
constexpr int slowSwitchFrames = 3;
constexpr int fastFrameCycles = 10;
// Cycles of the stream kept, for the frames not yet decided and a block's last frames.
constexpr size_t cycleRing = 256;
static_assert(cycleRing >= slowSwitchFrames * slowFrameBits * slowCycles + fastFrameCycles + 1);
static_assert(cycleRing >= (switchFrames + 1) * 10 + slowFrameMost * slowCycles);

// The four cycles from at, whose soft values soft(k) gives, as a 300-baud bit: 1 or -1 (0)
// when they read alike, else 0.
template <class Soft>
int slowBitOf(const Soft& soft, int64_t at)
{
    double sum = 0;
    for (int k = 0; k < slowCycles; ++k)
        sum += soft(at + k);
    const int sign = sum > 0 ? 1 : -1;
    if (std::fabs(sum) < slowStrong * slowCycles)
        return 0;
    for (int k = 0; k < slowCycles; ++k)
        if (soft(at + k) * sign < -slowAgainst)
            return 0;
    return sign;
}

// The cycles from at, up to end, as a 300-baud frame: its bits when it holds, 0 when it does
// not, -1 when the cycles read so far do not yet say. A frame whose bits are zeros and then
// all ones holds only with another frame's start bit straight after it: else it is as well
// the last few zeros of a 1200-baud frame before a tone.
template <class Soft>
int slowFrameOf(const Soft& soft, int64_t at, int64_t end)
{
    bool zeroAfterOne = false;
    int before = -1;
    for (int k = 0; k < slowFrameMost; ++k) {
        if (at + (k + 1) * slowCycles > end)
            return -1;
        const int b = slowBitOf(soft, at + k * slowCycles);
        if (b == 0 || (k == 0 && b > 0))
            return 0;
        zeroAfterOne = zeroAfterOne || (b < 0 && before > 0);
        before = b;
        if (k + 1 >= slowFrameBits && b > 0) {
            const int64_t next = at + (k + 1) * slowCycles;
            if (zeroAfterOne)
                return k + 1;
            if (next >= end)
                return -1;
            return soft(next) < 0 ? k + 1 : 0;
        }
    }
    return 0;
}

} // namespace

struct Decoder::Impl {
    Impl(double rate, const Options& o, SignalSink& s, const Tuning& t);

    void feed(std::span<const float> samples);
    void finish();
    void pass(const float* in, size_t count, bool padding);
    void bin(int64_t b);
    int64_t wanted(int64_t b) const;
    void search(int64_t b);
    void lead(int64_t b);
    void data(int64_t b);
    void pushCycle(float soft, double start);
    void streamCycle(float soft, double start);
    void decideStream(bool last);
    int slowBit(int64_t at) const;
    int slowFrame(int64_t at) const;
    int64_t switchedAt(bool whole) const;
    void pushSlowCycles(int64_t b);
    bool fastFrame(int64_t at) const;
    int64_t switchedTo1200() const;
    void switchBaud(int64_t at, double end);
    void streamFrom(int64_t at, int64_t read);
    bool framedAfterSync() const;
    void streamLost(double start);
    void flushOnes(double start);
    void streamOne(int bit, float soft, double start, double bitSamples, int baud, bool framed = false);
    void seeFrame(int64_t b);
    bool seeSlowStart(int o);
    void startStream();
    void startBlock();
    void ending(Framer::Ending e, double at);
    void endBlock();
    void setState(SignalState s, int64_t at);
    void toSearch(int64_t at);
    void toLead(int64_t at);
    void settleStart();
    void toneEnds(double from, double estimate);
    void watchLead(bool clean);
    void pauseInTone();
    void scanAlone(double to);

    static double checked(double rate, const Options& o);
    double toneFrom() const { return toneHeard; }
    // The tape's speed relative to nominal, as the clock has it now.
    double speed() const { return clock.step() * nominal; }

    const Tuning tuning;
    double rate;
    Options options;
    SignalSink& sink;
    double nominal;  // samples per 1200 Hz cycle at the nominal speed
    int64_t fed = 0;
    int64_t binNow = 0;  // the bin handed over last

    Cleaner cleaner;
    BitClock clock;
    Correlator correlator;
    ToneSearch toneSearch;
    SyncHunt hunt;
    Framer framer;
    Transcript transcript;
    Edges edges;
    // A tone was heard after silence: its edge is read once enough of it is kept.
    bool startPending = false;
    // On a clean lead, windows that were not clean: where they began and ended, and the clean
    // windows since, for cycles between two stretches of the tone that no frame explains.
    double oddFrom = -1;
    double oddTo = 0;
    int cleanSince = 0;
    // A pause in the tone, perhaps: about where the tone before it went and where it came back;
    // and whether the tone's end is in the timeline already.
    double pauseFrom = -1;
    double pauseTo = 0;
    bool pauseEndRead = false;
    // With no tone, the flanks are read for cycles alone between silences from here on.
    double scanFrom = 0;

    SignalState state = SignalState::none;
    bool remeasuring = false;  // searching again on a tone already counted as lead
    double remeasuredAt = 0;   // since this sample
    bool leadSure = false;     // the lead was heard for sure (surelyClean)
    double lastClean = 0;      // where its last clean window ended
    uint64_t cleanWindows = 0; // which of the last 64 one-cycle windows on the lead were clean
    int windowsOnLead = 0;
    int64_t leadStart = 0;
    double toneHeard = 0;  // where the lead began, for the timeline: the search's estimate put right
    int64_t silenceStart = 0;
    double gapAtSync = 0;
    // The block being read: its alignment.
    int family = 0;
    int offset = 0;
    int binsPerBit = 4;  // 4 or 16: a power of two, so that bins within a bit are told by a mask
    // After a block has all its bytes, or from a lead whose first frames are no sync byte's,
    // the bits read on the clock for the timeline (a loader's stream, bytes between blocks,
    // headers of other kinds) until a tone comes back for long or the lock is lost. The ones
    // read last, and where they began.
    bool streaming = false;
    int64_t streamRead = 0;  // bits of the stream so far
    int ones = 0;  // in cycles (a 300-baud one is four)
    int held = 0;  // of onesHeld
    double onesStart = 0;
    bool afterFrame = false;  // the last bit was a frame's whose baud was decided
    struct Held {
        float soft;
        double start;
        double samples;
        int baud;
    };
    std::array<Held, streamIdle> onesHeld{};
    // The stream's cycles as read (and a 1200-baud block's, for a switch of baud inside it):
    // those read, those gone on to the stream as bits, the stream's first (a one is taken
    // before it), and the baud of the frame read last. blockFirst: the cycle a block's first
    // frame after its sync byte began at.
    struct Cycle {
        float soft;
        double start;
    };
    std::array<Cycle, cycleRing> cycles{};
    int64_t cyclesIn = 0;
    int64_t cyclesOut = 0;
    int64_t streamFirst = 0;
    int streamBaud = 1200;
    int64_t blockFirst = 0;
    const Cycle& cycle(int64_t k) const { return cycles[static_cast<size_t>(k) & (cycleRing - 1)]; }
    // A frame after the lead that is no sync byte's, waiting a few bins for a neighbouring
    // alignment that reads it better.
    struct Frame {
        bool active = false;
        int offset = 0;
        double metric = 0;
        int64_t bin = 0;
        int64_t startBit = 0;  // its start bit's index in the candidate
    } frameSeen;
    // A 300-baud start bit after the lead, read by the 1200-baud candidate at offset, whose
    // frame is waited for.
    struct SlowStart {
        bool active = false;
        int offset = 0;
        int64_t startBit = 0;
    } slowSeen;
};

double Decoder::Impl::checked(double rate, const Options& o)
{
    if (!(rate >= 1000) || !(rate <= 1e7))
        throw std::invalid_argument("sample rate must be from 1000 to 10000000");
    if (o.baud != 0 && o.baud != 1200 && o.baud != 300)
        throw std::invalid_argument("baud must be 0, 300 or 1200");
    return rate / 1200.0;
}

Decoder::Impl::Impl(double r, const Options& o, SignalSink& s, const Tuning& t)
    : tuning(t), rate(r), options(o), sink(s), nominal(checked(r, o)), cleaner(nominal), clock(nominal, tuning),
      toneSearch(tuning), hunt(tuning, o.baud != 300, o.baud != 1200), framer(tuning, rate, cleaner, correlator, clock),
      transcript(r, o.timeline, o.timelineSoft), edges(nominal, o.timeline)
{
}

void Decoder::Impl::setState(SignalState s, int64_t at)
{
    if (s != state) {
        state = s;
        sink.signal(s, at);
    }
}

void Decoder::Impl::feed(std::span<const float> samples)
{
    const float* p = samples.data();
    size_t left = samples.size();
    while (left > 0) {
        const size_t n = std::min(left, Cleaner::chunk);
        fed += static_cast<int64_t>(n);
        pass(p, n, false);
        p += n;
        left -= n;
    }
}

void Decoder::Impl::pass(const float* in, size_t count, bool padding)
{
    const std::span<const float> cleaned = cleaner.clean(in, count, padding);
    edges.keep(cleaned);
    correlator.run(cleaned.data(), cleaned.size(), clock, [this](int64_t b) {
        bin(b);
        return wanted(b);
    });
}

// The next bin after b that the state reads: the search's at the end of each cycle, the
// lead's every one, a block's at the end of each bit.
int64_t Decoder::Impl::wanted(int64_t b) const
{
    switch (state) {
    case SignalState::none: return (b + 1) | 3;
    case SignalState::leadTone: return b + 1;
    case SignalState::data: break;
    }
    const int64_t last = binsPerBit - 1 + offset;
    return b + 1 + ((last - (b + 1)) & (binsPerBit - 1));
}

void Decoder::Impl::bin(int64_t b)
{
    binNow = b;
    switch (state) {
    case SignalState::none: search(b); break;
    case SignalState::leadTone: lead(b); break;
    case SignalState::data: data(b); break;
    }
}

void Decoder::Impl::search(int64_t b)
{
    if ((b & 3) != 3)
        return;
    if ((b & scanBins) == scanBins && !remeasuring)
        scanAlone(static_cast<double>(correlator.samples()));
    const std::optional<ToneFound> found = toneSearch.cycle(correlator.sums(b, 4), 1.0 / clock.step());
    if (!found)
        return;
    clock.lockTo(*found);
    // The tone began before the windows that measured it.
    const int64_t estimate = correlator.samples() - static_cast<int64_t>((Tuning::detectWindows + tuning.detectHold) * nominal);
    const int64_t at = std::max<int64_t>(0, estimate);
    if (!remeasuring) {
        leadStart = at;
        gapAtSync = static_cast<double>(std::max<int64_t>(0, at - silenceStart)) / rate;
    }
    const double searchCycles = Tuning::detectWindows + tuning.detectHold;
    const double heard = std::max(0.0, static_cast<double>(estimate) + Transcript::searchEarly * nominal);
    if (!remeasuring || static_cast<double>(correlator.samples()) - remeasuredAt > backWithin * searchCycles * nominal) {
        toneHeard = heard;
        startPending = transcript.on();
        pauseFrom = -1;
    } else if (pauseFrom >= 0) {
        pauseTo = heard;
    }
    remeasuring = false;
    leadSure = false;
    hunt.restart();
    cleanWindows = 0;
    windowsOnLead = 0;
    clock.startLead();
    setState(SignalState::leadTone, at);
}

// The edge before the tone heard, read from the flanks once its first few dozen cycles are
// kept (or when something else comes first, from what there is): where the tone began, and
// the cycles between it and the silence before.
void Decoder::Impl::settleStart()
{
    if (!startPending)
        return;
    startPending = false;
    const std::optional<Edges::Edge> edge = edges.toneStart(toneHeard, clock.step());
    // Cycles alone before the silence before the tone come first (with no edge read, those
    // well before where the tone was heard).
    scanAlone(edge ? edge->begin : toneHeard - Edges::lookAhead / clock.step());
    if (edge) {
        transcript.edge(*edge, speed());
        toneHeard = edge->end;
    }
}

// Cycles alone between silences, up to sample to, into the timeline.
void Decoder::Impl::scanAlone(double to)
{
    if (!transcript.on())
        return;
    // At the speed the tape was last heard at.
    const double tapeSpeed = transcript.speedNow();
    double from = std::max(scanFrom, transcript.reached());
    double next = from;
    while (const std::optional<Edges::Edge> edge = edges.cyclesAlone(from, to, tapeSpeed / nominal, next)) {
        transcript.edge(*edge, tapeSpeed);
        from = next;
    }
    scanFrom = std::max(from, next);
}

// The tone from sample from went at about estimate: up to its last flank and the cycles
// after it, where the flanks show them before a silence; else to the estimate.
void Decoder::Impl::toneEnds(double from, double estimate)
{
    settleStart();
    const std::optional<Edges::Edge> edge = edges.toneEnd(estimate, clock.step());
    transcript.tone(from, edge ? edge->begin : estimate, speed());
    if (edge)
        transcript.edge(*edge, speed());
}

// A lead that was clean, then not for a few windows, then clean again for oddClean of them
// with no frame seen: what lay between is read from the flanks, and kept as cycles where it
// is cycles of the two tones.
void Decoder::Impl::watchLead(bool clean)
{
    if (!transcript.on())
        return;
    if (hunt.syncInSight() || frameSeen.active) {
        oddFrom = pauseFrom = -1;
        return;
    }
    const double now = static_cast<double>(correlator.samples());
    if (!clean) {
        // Only a lead heard clean nearly throughout: on a noisy one the flanks say nothing.
        if (oddFrom < 0 && std::popcount(cleanWindows >> 1) >= oddLeadClean)
            oddFrom = now - 1 / clock.step();
        oddTo = now;
        cleanSince = 0;
        pauseFrom = -1;
        return;
    }
    if (oddFrom >= 0 && ++cleanSince >= oddClean) {
        settleStart();
        if (const std::optional<Edges::Edge> edge = edges.betweenTones(oddFrom, oddTo, clock.step())) {
            transcript.tone(toneFrom(), edge->begin, speed());
            transcript.edge(*edge, speed());
            toneHeard = edge->end;
        } else {
            pauseFrom = oddFrom - pauseMargin / clock.step();
            pauseTo = oddTo + pauseMargin / clock.step();
            pauseEndRead = false;
        }
        oddFrom = -1;
    }
}

// The windows that were not clean may have been a pause in the tone: the tone ended (and the
// cycles after it), a quiet silence, and the tone began again (the cycles before it), each as
// at a tone's edge beside a silence.
void Decoder::Impl::pauseInTone()
{
    const std::optional<Edges::Edge> end = pauseEndRead ? std::nullopt : edges.toneEnd(pauseFrom, clock.step());
    std::optional<Edges::Edge> start;
    if (end) {
        start = edges.toneStart(pauseTo, clock.step());
    } else if (pauseEndRead) {
        // The lead measured afresh came back somewhere between its last clean window and where
        // the search heard it: its start is looked for a stretch at a time from there on.
        const double stride = (Edges::lookAhead - pauseMargin) / clock.step();
        for (double around = pauseFrom + pauseMargin / clock.step(); !start && around < pauseTo + stride; around += stride)
            start = edges.toneStart(std::min(around, pauseTo), clock.step());
    }
    pauseFrom = -1;
    pauseEndRead = false;
    if (!start || start->begin < (end ? end->end : transcript.reached()) || (end && end->begin <= toneFrom()))
        return;
    if (end) {
        transcript.tone(toneFrom(), end->begin, speed());
        transcript.edge(*end, speed());
    }
    transcript.edge(*start, speed());
    toneHeard = start->end;
}

void Decoder::Impl::toSearch(int64_t at)
{
    remeasuring = false;
    startPending = false;
    oddFrom = pauseFrom = -1;
    pauseEndRead = false;
    frameSeen = {};
    slowSeen = {};
    toneSearch.restart();
    clock.restart();
    silenceStart = at;
    setState(SignalState::none, at);
}

void Decoder::Impl::toLead(int64_t at)
{
    oddFrom = pauseFrom = -1;
    pauseEndRead = false;
    hunt.restart();
    frameSeen = {};
    slowSeen = {};
    leadStart = at;
    toneHeard = static_cast<double>(at);
    gapAtSync = 0;
    leadSure = false;
    cleanWindows = 0;
    windowsOnLead = 0;
    clock.startLead();
    setState(SignalState::leadTone, at);
}

void Decoder::Impl::lead(int64_t b)
{
    const BitSums s = correlator.sums(b, 4);
    const bool inSight = hunt.syncInSight();
    const bool clean = clock.followLead(s, inSight);
    if ((b & 3) == 3) {
        if (!inSight)
            clock.leadCycle(s);
        // A lead tone gives clean windows nearly all the time; one that gives few was measured
        // wrong (or is no lead tone): measure it afresh.
        cleanWindows = (cleanWindows << 1) | (clean ? 1u : 0u);
        if (clean)
            lastClean = static_cast<double>(correlator.samples());
        leadSure = leadSure || std::popcount(cleanWindows) >= surelyClean;
        if (!inSight && ++windowsOnLead >= tuning.remeasureAfter && std::popcount(cleanWindows) < tuning.remeasureClean) {
            const int64_t silence = silenceStart;
            // The lead was clean until its windows stopped being: perhaps a pause in it, after
            // which its phase came back other than the clock's. A lead heard for sure has its
            // end read here, and only the tone's start is left to read when it comes back.
            const double pause = oddFrom >= 0 ? oddFrom - pauseMargin / clock.step() : -1;
            const bool endRead = leadSure;
            if (leadSure) {
                toneEnds(toneFrom(), lastClean);
                toneHeard = lastClean;
            }
            toSearch(correlator.samples());
            silenceStart = silence;
            remeasuring = true;
            remeasuredAt = static_cast<double>(correlator.samples());
            pauseFrom = endRead ? lastClean : pause;
            pauseEndRead = endRead;
            return;
        }
        if (!clock.holdLock(s, 1.0 / clock.step()) && !inSight) {
            toneEnds(toneFrom(), static_cast<double>(correlator.samples()) - Transcript::lockLate * nominal);
            toSearch(correlator.samples());
            return;
        }
        if (startPending && edges.kept() >= static_cast<int64_t>(toneHeard + Edges::lookAhead / clock.step()) + 1)
            settleStart();
        if (pauseFrom >= 0 && edges.kept() >= static_cast<int64_t>(pauseTo + Edges::lookAhead / clock.step()) + 1)
            pauseInTone();
        watchLead(clean);
    }
    if (hunt.bin(b, correlator, clock))
        startBlock();
    else if (transcript.on() && !hunt.syncInSight())
        seeFrame(b);
    else
        frameSeen = {}, slowSeen = {};
}

void Decoder::Impl::startBlock()
{
    const SyncHunt::Sync sync = hunt.sync(clock.step());
    family = sync.family;
    offset = sync.offset;
    binsPerBit = family == 0 ? 4 : 16;
    const SyncHunt::Candidate& c = hunt.candidate(family, offset);
    std::array<float, 8> syncSoft{};
    for (int k = 0; k < 8; ++k)
        syncSoft[static_cast<size_t>(k)] = c.bit(sync.bitCount - 9 + k).soft;
    const double blockStart = c.bit(sync.bitCount - 10).start;
    const double leadSeconds = std::max(0.0, (blockStart - static_cast<double>(leadStart)) / rate);
    settleStart();
    transcript.tone(toneFrom(), blockStart, speed());
    framer.start(syncSoft, blockStart, leadSeconds, gapAtSync, family == 0 ? 1200 : 300);
    clock.startBlock();
    setState(SignalState::data, static_cast<int64_t>(blockStart));
    // The bits read since the frame ended, while waiting for a better frame. The sync frame's
    // own go first, for a stream that begins with it.
    const double cyclesPerBit = family == 0 ? 1 : 4;
    if (family == 0)
        for (int64_t k = sync.bitCount - 10; k < sync.bitCount; ++k)
            pushCycle(c.bit(k).soft, c.bit(k).start);
    blockFirst = cyclesIn;
    for (int64_t k = sync.bitCount; k < c.count; ++k) {
        const SyncHunt::Bit& bit = c.bit(k);
        const double next = k + 1 < c.count ? c.bit(k + 1).start : bit.start + cyclesPerBit / clock.step();
        if (family == 0) {
            pushCycle(bit.soft, bit.start);
        } else {
            // Its cycles, from the bins still kept (else four as the bit).
            const int64_t end = binNow - ((binNow - (binsPerBit - 1) - offset) & (binsPerBit - 1)) - binsPerBit * (c.count - 1 - k);
            if (binNow - end + binsPerBit <= Correlator::binRing) {
                pushSlowCycles(end);
            } else {
                for (int i = 0; i < slowCycles; ++i)
                    pushCycle(bit.soft, bit.start + i / clock.step());
            }
        }
        const Framer::Ending e = framer.bit(bit.soft, bit.start, next, true);
        if (e != Framer::Ending::none) {
            ending(e, next);
            // A stream that begins here has the rest of them.
            for (++k; k < c.count && streaming && family == 0; ++k)
                streamCycle(c.bit(k).soft, c.bit(k).start);
            return;
        }
    }
}

void Decoder::Impl::data(int64_t b)
{
    if (((b - (binsPerBit - 1) - offset) & (binsPerBit - 1)) != 0)
        return;
    const double start = correlator.binStart(b - binsPerBit + 1);
    const double end = correlator.fillingStart();
    const BitClock::Read read = clock.readBit(correlator.sums(b, binsPerBit), offset, binsPerBit / 4, std::max(1.0, end - start));
    if (streaming) {
        if (read.held)
            streamCycle(static_cast<float>(read.value), start);
        else
            streamLost(start);
        return;
    }
    if (family == 0)
        pushCycle(static_cast<float>(read.value), start);
    else
        pushSlowCycles(b);
    const bool weak = framer.holding() || read.toneWeak;
    const Framer::Ending e = framer.bit(static_cast<float>(weak ? read.value * tuning.holdSoftScale : read.value), start, end,
                                        read.held && !read.toneWeak);
    int64_t switched = -1;
    if (e != Framer::Ending::none) {
        ending(e, end);
    } else if (family == 0 && (cyclesIn - blockFirst) % 10 == 0 &&
               (switched = switchedAt(true)) >= 0) {
        switchBaud(switched, end);
    } else if (family == 1 && !framer.holding() && (switched = switchedTo1200()) >= 0) {
        switchBaud(switched, end);
    } else if (!read.held) {
        if (framer.canHold()) {
            framer.startHold();
        } else {
            endBlock();
            toSearch(correlator.samples());
        }
    }
}

void Decoder::Impl::ending(Framer::Ending e, double at)
{
    // A block whose frames stopped holding where a frame at the other baud began (a loader's
    // block that switches baud byte by byte) ends there, and a stream goes on from there.
    const int64_t switched = e != Framer::Ending::misframed ? -1 : family == 0 ? switchedAt(false) : switchedTo1200();
    if (switched >= 0) {
        switchBaud(switched, at);
        return;
    }
    // A frame like a sync byte's, and then frames that do not hold, too few to be a block: a
    // loader's stream in a framing of its own (a parity bit, two stop bits) that begins with a
    // byte like the sync byte. Its bits from that frame on are the stream's.
    if (e == Framer::Ending::misframed && family == 0 && transcript.on() && framer.readBytes().size() < tuning.minBlockBytes &&
        framedAfterSync()) {
        streamFrom(blockFirst - 10, 0);
        return;
    }
    endBlock();
    const bool full = e == Framer::Ending::full && transcript.on() && state == SignalState::data;
    if (full) {
        streaming = true;
        streamRead = shortStream;
        ones = held = 0;
        afterFrame = false;
        streamFirst = cyclesIn;
        cyclesOut = streamFirst;
        streamBaud = family == 0 ? 1200 : 300;
        // The stream is read a cycle at a time on the block's clock.
        offset &= 3;
        binsPerBit = 4;
        decideStream(false);
    } else if (e == Framer::Ending::lost || e == Framer::Ending::misframed) {
        toSearch(static_cast<int64_t>(at));
    } else {
        toLead(static_cast<int64_t>(at));
    }
}

// The block being read switched baud at cycle at: it ends with the frame before, and a stream
// goes on from there, read a cycle at a time on the block's clock (without a timeline, the
// search for a tone).
void Decoder::Impl::switchBaud(int64_t at, double end)
{
    framer.keepBytes(static_cast<size_t>(1 + (at - blockFirst) / (family == 0 ? 10 : slowFrameBits * slowCycles)));
    endBlock();
    offset &= 3;
    binsPerBit = 4;
    if (!transcript.on()) {
        toSearch(static_cast<int64_t>(end));
        return;
    }
    streamFrom(at, shortStream);
}

// The cycles from a block's sync frame on read as a stream would start after a lead (as
// strong as a frame after it must, none weaker), and hold a start bit after the sync frame: not
// noise, nor the lead come back after a byte like the sync byte.
bool Decoder::Impl::framedAfterSync() const
{
    double sum = 0, weakest = 1e30;
    bool zero = false;
    for (int64_t k = blockFirst - 10; k < cyclesIn; ++k) {
        const double v = cycle(k).soft;
        sum += std::fabs(v);
        weakest = std::min(weakest, std::fabs(v));
        zero = zero || (k >= blockFirst && v < 0);
    }
    return zero && sum >= frameMetric * static_cast<double>(cyclesIn - blockFirst + 10) && weakest >= frameWeakest;
}

// A stream goes on from cycle at of the ring, with read of its bits counted as read already.
void Decoder::Impl::streamFrom(int64_t at, int64_t read)
{
    streaming = true;
    streamRead = read;
    ones = held = 0;
    afterFrame = false;
    streamFirst = cyclesOut = at;
    streamBaud = 1200;
    decideStream(false);
}

// The four cycles of the 300-baud bit that ended with bin b, each read on its own as a
// 1200-baud bit is (the clock steers on the bit), kept for a switch to 1200 baud.
void Decoder::Impl::pushSlowCycles(int64_t b)
{
    const double amplitude = std::max(clock.amplitude(), 1e-30);
    for (int k = slowCycles - 1; k >= 0; --k) {
        const int64_t last = b - 4 * k;
        const BitSums s = correlator.sums(last, 4);
        const double value = std::clamp((s.s2 - oneCycle(s, offset).inPhase) / amplitude, -tuning.maxSoft, tuning.maxSoft);
        pushCycle(static_cast<float>(value), correlator.binStart(last - 3));
    }
}

// Whether the cycles from at are a 1200-baud frame that no 300-baud bits read (see
// slowSwitchFrames).
bool Decoder::Impl::fastFrame(int64_t at) const
{
    if (at + fastFrameCycles + 1 > cyclesIn || (at > blockFirst && cycle(at - 1).soft <= 0))
        return false;
    for (int k = 0; k <= fastFrameCycles; ++k)
        if (std::fabs(cycle(at + k).soft) < slowStrong)
            return false;
    if (cycle(at).soft > 0 || cycle(at + fastFrameCycles - 1).soft < 0)
        return false;
    auto unalike = [this](int64_t from) {
        for (int k = 1; k < slowCycles && from + k < cyclesIn; ++k)
            if ((cycle(from + k).soft > 0) != (cycle(from).soft > 0))
                return true;
        return false;
    };
    return unalike(at) || unalike(at + 2 * slowCycles);
}

// At the end of a frame of the block being read at 300 baud whose start or stop bit read
// wrong: the earliest of its last frame starts where it switched to 1200 baud, or -1.
int64_t Decoder::Impl::switchedTo1200() const
{
    constexpr int64_t frame = slowFrameBits * slowCycles;
    if (cyclesIn - blockFirst < frame || (cyclesIn - blockFirst) % frame != 0)
        return -1;
    auto sum = [this](int64_t from) {
        double total = 0;
        for (int k = 0; k < slowCycles; ++k)
            total += cycle(from + k).soft;
        return total;
    };
    const int64_t last = cyclesIn - frame;
    if (sum(last) < 0 && sum(last + frame - slowCycles) > 0)
        return -1;
    for (int64_t j = slowSwitchFrames - 1; j >= 0; --j) {
        const int64_t at = last - j * frame;
        if (at >= blockFirst && at > cyclesIn - static_cast<int64_t>(cycleRing) && fastFrame(at))
            return at;
    }
    return -1;
}

// A cycle of the clock read, kept for the stream's frames (and a block's last ones).
void Decoder::Impl::pushCycle(float soft, double start)
{
    cycles[static_cast<size_t>(cyclesIn) & (cycleRing - 1)] = {soft, start};
    ++cyclesIn;
}

void Decoder::Impl::streamCycle(float soft, double start)
{
    pushCycle(soft, start);
    decideStream(false);
}

// The four cycles of the stream from at as a 300-baud bit (see slowBitOf).
int Decoder::Impl::slowBit(int64_t at) const
{
    return slowBitOf([this](int64_t k) { return cycle(k).soft; }, at);
}

// The stream's cycles from at as a 300-baud frame (see slowFrameOf).
int Decoder::Impl::slowFrame(int64_t at) const
{
    return slowFrameOf([this](int64_t k) { return cycle(k).soft; }, at, cyclesIn);
}

// The cycle where a 300-baud frame began at one of the last frame starts of the block being
// read at 1200 baud (the earliest), or -1; whole: the frame is whole, else it holds so far.
int64_t Decoder::Impl::switchedAt(bool whole) const
{
    const int64_t frames = (cyclesIn - blockFirst) / 10;
    for (int64_t j = std::max<int64_t>(0, frames - switchFrames); j <= frames; ++j) {
        const int64_t at = blockFirst + 10 * j;
        if (cyclesIn - at < slowBitsSeen * slowCycles)
            break;
        const int bits = j == 0 || cycle(at - 1).soft > 0 ? slowFrame(at) : 0;
        if (whole ? bits > 0 : bits != 0)
            return at;
    }
    return -1;
}

// The stream's cycles on to its bits, as far as they say which baud each frame is at; last:
// the stream ends, every cycle goes.
void Decoder::Impl::decideStream(bool last)
{
    const double cycleSamples = 1 / clock.step();
    while (streaming && cyclesOut < cyclesIn) {
        const int64_t p = cyclesOut;
        const Cycle c = cycle(p);
        if (c.soft > 0) {
            // Ones after a 300-baud frame are 300-baud bits while they come four alike.
            if (streamBaud == 300 && p + slowCycles > cyclesIn && !last)
                return;
            if (streamBaud == 300 && p + slowCycles <= cyclesIn && slowBit(p) > 0) {
                cyclesOut += slowCycles;
                double sum = 0;
                for (int k = 0; k < slowCycles; ++k)
                    sum += cycle(p + k).soft;
                streamOne(1, static_cast<float>(sum / slowCycles), c.start, slowCycles * cycleSamples, 300);
                continue;
            }
            ++cyclesOut;
            streamOne(1, c.soft, c.start, cycleSamples, 1200);
            continue;
        }
        if (p == streamFirst || cycle(p - 1).soft > 0) {
            const int bits = slowFrame(p);
            if (bits < 0 && !last)
                return;
            if (bits > 0) {
                streamBaud = 300;
                cyclesOut += bits * slowCycles;
                for (int k = 0; k < bits && streaming; ++k) {
                    double sum = 0;
                    for (int i = 0; i < slowCycles; ++i)
                        sum += cycle(p + k * slowCycles + i).soft;
                    streamOne(sum > 0 ? 1 : 0, static_cast<float>(sum / slowCycles), cycle(p + k * slowCycles).start,
                              slowCycles * cycleSamples, 300, true);
                }
                continue;
            }
        }
        streamBaud = 1200;
        ++cyclesOut;
        streamOne(0, c.soft, c.start, cycleSamples, 1200);
    }
}

// The lock is lost: it noticed the signal gone some cycles after it went, and those are no
// data. They are the last cycles and bits that read weak (silence or a dropout reads as
// little of either tone), or, where none does, as many bits as the lock takes to notice.
void Decoder::Impl::streamLost(double start)
{
    auto weak = [](float soft) { return std::fabs(soft) < slowStrong; };
    bool anyWeak = false;
    while (cyclesIn > cyclesOut && weak(cycle(cyclesIn - 1).soft)) {
        --cyclesIn;
        anyWeak = true;
    }
    // Whether the weak cycles and bits reach back past all those looked at so far.
    bool further = cyclesIn == cyclesOut;
    while (further && held > 0 && ones < streamIdle && weak(onesHeld[static_cast<size_t>(held - 1)].soft)) {
        --held;
        ones -= onesHeld[static_cast<size_t>(held)].baud == 300 ? slowCycles : 1;
        anyWeak = true;
    }
    further = further && held == 0;
    decideStream(true);
    if (!streaming)
        return;
    const size_t tail = further ? transcript.weakTail(static_cast<float>(slowStrong)) : 0;
    anyWeak = anyWeak || tail > 0;
    if (ones >= streamIdle) {
        toneEnds(onesStart, start - Transcript::lockLate * nominal);
    } else if (!anyWeak) {
        transcript.endStream(static_cast<size_t>(std::lround(Transcript::streamLockLate * nominal * clock.step())));
    } else {
        for (int k = 0; k < held; ++k) {
            const Held& one = onesHeld[static_cast<size_t>(k)];
            transcript.streamBit(1, one.soft, one.start, speed(), one.baud);
        }
        transcript.endStream(tail);
    }
    streaming = false;
    toSearch(correlator.samples());
}

// One bit of a stream at its baud, bitSamples long. Ones are held back until a 0 says whether
// they were a frame's or a tone; framed: the bit is a frame's whose baud was decided, and goes
// straight on.
void Decoder::Impl::streamOne(int bit, float soft, double start, double bitSamples, int baud, bool framed)
{
    if (framed) {
        if (bit == 0)
            flushOnes(start);
        transcript.streamBit(bit, soft, start, speed(), baud);
        ++streamRead;
        afterFrame = true;
        return;
    }
    if (bit == 1) {
        if (ones == 0)
            onesStart = start;
        if (held < streamIdle)
            onesHeld[static_cast<size_t>(held++)] = {soft, start, bitSamples, baud};
        const int before = ones;
        ones += baud == 300 ? slowCycles : 1;
        if (before < streamIdle && ones >= streamIdle && transcript.inStream()) {
            // A tone: its first ones are the end of the frame before it (unless that frame was
            // decided whole).
            if (afterFrame) {
                transcript.endStream();
            } else {
                std::array<float, streamIdle> soft{};
                for (int k = 0; k < held; ++k)
                    soft[static_cast<size_t>(k)] = onesHeld[static_cast<size_t>(k)].soft;
                const size_t took = transcript.endStreamIntoTone(std::span<const float>(soft.data(), static_cast<size_t>(held)));
                const Held& last = onesHeld[static_cast<size_t>(held - 1)];
                onesStart = took < static_cast<size_t>(held) ? onesHeld[took].start : last.start + last.samples;
            }
        }
        if (ones >= (streamRead >= loaderStream ? loaderTone : streamTone) || (ones >= streamIdle && streamRead < shortStream)) {
            streaming = false;
            toLead(static_cast<int64_t>(onesStart));
        }
        return;
    }
    flushOnes(start);
    ++streamRead;
    afterFrame = false;
    transcript.streamBit(0, soft, start, speed(), baud);
}

// A 0 at start: the ones held before it were a tone, or bits of the stream.
void Decoder::Impl::flushOnes(double start)
{
    if (ones >= streamIdle) {
        transcript.tone(onesStart, start, speed());
    } else {
        for (int k = 0; k < held; ++k) {
            const Held& one = onesHeld[static_cast<size_t>(k)];
            transcript.streamBit(1, one.soft, one.start, speed(), one.baud);
        }
    }
    streamRead += held;
    ones = held = 0;
    afterFrame = false;
}

// The twelve bits, newest lowest, are three runs of four alike.
static bool sameInFours(uint64_t bits)
{
    for (int k = 0; k < 3; ++k) {
        const uint64_t four = bits >> (4 * k) & 0xF;
        if (four != 0 && four != 0xF)
            return false;
    }
    return true;
}

// On the lead, with no sync frame in sight: the candidate alignment whose bit ended with bin b
// may have read a frame of another kind (a start bit after the lead's ones, a stop bit, the
// next start bit), the start of a stream.
void Decoder::Impl::seeFrame(int64_t b)
{
    if (frameSeen.active && b >= frameSeen.bin + frameWait) {
        startStream();
        return;
    }
    const int o = static_cast<int>((b - 3) & 3);
    if (seeSlowStart(o))
        return;
    const SyncHunt::Candidate& c = hunt.candidate(0, o);
    if (c.count < frameLead + 13 || (c.reg & 3) != 2)
        return;
    for (int length = 10; length <= 12; ++length) {
        // Its start bit, with a lead one just before it.
        if ((c.reg >> length & 3) != 2)
            continue;
        // A 300-baud frame read at 1200 baud comes in runs of four alike, its start bit twelve
        // bits back: it is the 300-baud sync hunt's.
        if (length == 12 && options.baud != 1200 && sameInFours(c.reg >> 1))
            return;
        const int leadOnes = std::popcount((c.reg >> (length + 1)) & ((uint64_t(1) << frameLead) - 1));
        if (leadOnes < frameLead - 1)
            continue;
        double sum = 0, weakest = 1e30;
        for (int k = 0; k <= length; ++k) {
            const double v = std::fabs(c.bit(c.count - 1 - k).soft);
            sum += v;
            weakest = std::min(weakest, v);
        }
        const double metric = sum / (length + 1);
        if (metric < frameMetric || weakest < frameWeakest)
            continue;
        if (!frameSeen.active || metric > frameSeen.metric) {
            frameSeen = {true, o, metric, frameSeen.active ? frameSeen.bin : b, c.count - 1 - length};
        }
        return;
    }
}

// The 1200-baud candidate at offset o has read a cycle: a 300-baud start bit after the lead
// is noted, and once its frame is read with no sync frame in sight, a stream starts at it
// when the frame holds. True when the stream has started.
bool Decoder::Impl::seeSlowStart(int o)
{
    if (options.baud == 1200 || frameSeen.active)
        return false;
    const SyncHunt::Candidate& c = hunt.candidate(0, o);
    if (!slowSeen.active) {
        const uint64_t leadMask = (uint64_t(1) << frameLead) - 1;
        if (c.count >= frameLead + slowCycles && (c.reg & 0xF) == 0 && std::popcount((c.reg >> slowCycles) & leadMask) >= frameLead - 1)
            slowSeen = {true, o, c.count - slowCycles};
        return false;
    }
    if (o != slowSeen.offset || c.count < slowSeen.startBit + slowWait)
        return false;
    const SlowStart seen = slowSeen;
    slowSeen = {};
    if (slowFrameOf([&c](int64_t k) { return c.bit(k).soft; }, seen.startBit, c.count) <= 0)
        return false;
    frameSeen = {true, seen.offset, 0, 0, seen.startBit};
    startStream();
    return true;
}

// A stream begins at the frame seen: the lead before it is a tone, and its bits since are
// the stream's first.
void Decoder::Impl::startStream()
{
    const Frame f = frameSeen;
    frameSeen = {};
    family = 0;
    offset = f.offset;
    binsPerBit = 4;
    const SyncHunt::Candidate& c = hunt.candidate(0, offset);
    if (f.startBit < c.count - static_cast<int64_t>(Tuning::bitRing) + 1)
        return;
    settleStart();
    transcript.tone(toneFrom(), c.bit(f.startBit).start, speed());
    clock.startBlock();
    setState(SignalState::data, static_cast<int64_t>(c.bit(f.startBit).start));
    streaming = true;
    streamRead = 0;
    ones = held = 0;
    afterFrame = false;
    streamFirst = cyclesOut = cyclesIn;
    streamBaud = 1200;
    for (int64_t k = f.startBit; k < c.count && streaming; ++k)
        streamCycle(c.bit(k).soft, c.bit(k).start);
}

void Decoder::Impl::endBlock()
{
    std::optional<tape::Block> block = framer.finish(options.repair);
    if (transcript.on()) {
        // A fragment too short to be a block is still bits the tape holds.
        tape::Block fragment;
        fragment.state = tape::BlockState::cutShort;
        fragment.baud = family == 0 ? 1200 : 300;
        transcript.block(block ? *block : fragment, block.has_value(), framer.readBytes(), framer.readSoft(),
                         framer.firstAsRead(), framer.startedAt(), speed());
    }
    if (block)
        sink.block(std::move(*block));
}

void Decoder::Impl::finish()
{
    // The moving average still holds the last half window: push silence through it.
    int64_t pad = cleaner.delay();
    while (pad > 0) {
        const size_t n = static_cast<size_t>(std::min<int64_t>(pad, Cleaner::chunk));
        pass(nullptr, n, true);
        pad -= static_cast<int64_t>(n);
    }
    if (state == SignalState::leadTone && hunt.syncInSight())
        startBlock();
    if (state == SignalState::data && streaming)
        decideStream(true);
    if (state == SignalState::data && streaming) {
        streaming = false;
        if (ones >= streamIdle)
            transcript.tone(onesStart, static_cast<double>(correlator.samples()), speed());
        for (int k = 0; k < held && ones < streamIdle; ++k) {
            const Held& one = onesHeld[static_cast<size_t>(k)];
            transcript.streamBit(1, one.soft, one.start, speed(), one.baud);
        }
        transcript.endStream();
        toSearch(correlator.samples());
    } else if (state == SignalState::data) {
        endBlock();
        toSearch(correlator.samples());
    }
    if (state == SignalState::none && !remeasuring)
        scanAlone(static_cast<double>(correlator.samples()));
    if (state == SignalState::leadTone) {
        settleStart();
        transcript.tone(toneFrom(), static_cast<double>(correlator.samples()), speed());
    }
    transcript.finish(static_cast<double>(fed));
}

Decoder::Decoder(double sampleRate, const Options& options, SignalSink& sink, const Tuning& tuning)
    : impl(std::make_unique<Impl>(sampleRate, options, sink, tuning))
{
}

Decoder::~Decoder() = default;

void Decoder::feed(std::span<const float> samples)
{
    impl->feed(samples);
}

void Decoder::finish()
{
    impl->finish();
}

int64_t Decoder::samplesFed() const
{
    return impl->fed;
}

const tape::Timeline& Decoder::timeline() const
{
    return impl->transcript.timeline();
}

const std::vector<tape::BlockPlace>& Decoder::places() const
{
    return impl->transcript.places();
}

tape::Timeline Decoder::takeTimeline()
{
    return impl->transcript.take();
}

} // namespace velmorin::robust
