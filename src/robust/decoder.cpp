// The pipeline: samples through the cleaner and the correlator; each bin of the correlator to
// the stage the signal's state calls for (the tone search with no tone, the sync hunt on the
// lead, the bit clock and the framer inside a block); and the changes of state between them.
#include "robust/robust.h"

#include "robust/bit_clock.h"
#include "robust/cleaner.h"
#include "robust/correlator.h"
#include "robust/framer.h"
#include "robust/sync_hunt.h"
#include "robust/tone_search.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmorin::robust {

struct Decoder::Impl {
    Impl(double rate, const Options& o, SignalSink& s, const Tuning& t);

    void feed(std::span<const float> samples);
    void finish();
    void pass(const float* in, size_t count, bool padding);
    void bin(int64_t b);
    void search(int64_t b);
    void lead(int64_t b);
    void data(int64_t b);
    void startBlock();
    void ending(Framer::Ending e, double at);
    void endBlock();
    void setState(SignalState s, int64_t at);
    void toSearch(int64_t at);
    void toLead(int64_t at);

    static double checked(double rate, const Options& o);

    const Tuning tuning;
    double rate;
    Options options;
    SignalSink& sink;
    double nominal;  // samples per 1200 Hz cycle at the nominal speed
    int64_t fed = 0;

    Cleaner cleaner;
    BitClock clock;
    Correlator correlator;
    ToneSearch toneSearch;
    SyncHunt hunt;
    Framer framer;

    SignalState state = SignalState::none;
    bool remeasuring = false;  // searching again on a tone already counted as lead
    uint64_t cleanWindows = 0; // which of the last 64 one-cycle windows on the lead were clean
    int windowsOnLead = 0;
    int64_t leadStart = 0;
    int64_t silenceStart = 0;
    double gapAtSync = 0;
    // The block being read: its alignment.
    int family = 0;
    int offset = 0;
    int binsPerBit = 4;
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
      toneSearch(tuning), hunt(tuning, o.baud != 300, o.baud != 1200), framer(tuning, rate, cleaner, correlator, clock)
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
    correlator.run(cleaned.data(), cleaned.size(), clock, [this](int64_t b) { bin(b); });
}

void Decoder::Impl::bin(int64_t b)
{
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
    const std::optional<ToneFound> found = toneSearch.cycle(correlator.sums(b, 4), 1.0 / clock.step());
    if (!found)
        return;
    clock.lockTo(*found);
    // The tone began before the windows that measured it.
    const int64_t at = std::max<int64_t>(0, correlator.samples() - static_cast<int64_t>((Tuning::detectWindows + tuning.detectHold) * nominal));
    if (!remeasuring) {
        leadStart = at;
        gapAtSync = static_cast<double>(std::max<int64_t>(0, at - silenceStart)) / rate;
    }
    remeasuring = false;
    hunt.restart();
    cleanWindows = 0;
    windowsOnLead = 0;
    clock.startLead();
    setState(SignalState::leadTone, at);
}

void Decoder::Impl::toSearch(int64_t at)
{
    remeasuring = false;
    toneSearch.restart();
    clock.restart();
    silenceStart = at;
    setState(SignalState::none, at);
}

void Decoder::Impl::toLead(int64_t at)
{
    hunt.restart();
    leadStart = at;
    gapAtSync = 0;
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
        if (!inSight && ++windowsOnLead >= tuning.remeasureAfter && std::popcount(cleanWindows) < tuning.remeasureClean) {
            const int64_t silence = silenceStart;
            toSearch(correlator.samples());
            silenceStart = silence;
            remeasuring = true;
            return;
        }
        if (!clock.holdLock(s, 1.0 / clock.step()) && !inSight) {
            toSearch(correlator.samples());
            return;
        }
    }
    if (hunt.bin(b, correlator, clock))
        startBlock();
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
    framer.start(syncSoft, blockStart, leadSeconds, gapAtSync, family == 0 ? 1200 : 300);
    clock.startBlock();
    setState(SignalState::data, static_cast<int64_t>(blockStart));
    // The bits read since the frame ended, while waiting for a better frame.
    const double cyclesPerBit = family == 0 ? 1 : 4;
    for (int64_t k = sync.bitCount; k < c.count; ++k) {
        const SyncHunt::Bit& bit = c.bit(k);
        const double next = k + 1 < c.count ? c.bit(k + 1).start : bit.start + cyclesPerBit / clock.step();
        const Framer::Ending e = framer.bit(bit.soft, bit.start, next, true);
        if (e != Framer::Ending::none) {
            ending(e, next);
            return;
        }
    }
}

void Decoder::Impl::data(int64_t b)
{
    if (((b - (binsPerBit - 1) - offset) % binsPerBit + binsPerBit) % binsPerBit != 0)
        return;
    const double start = correlator.binStart(b - binsPerBit + 1);
    const double end = correlator.fillingStart();
    const BitClock::Read read = clock.readBit(correlator.sums(b, binsPerBit), offset, family == 0 ? 1 : 4, std::max(1.0, end - start));
    const bool weak = framer.holding() || read.toneWeak;
    const Framer::Ending e = framer.bit(static_cast<float>(weak ? read.value * tuning.holdSoftScale : read.value), start, end,
                                        read.held && !read.toneWeak);
    if (e != Framer::Ending::none) {
        ending(e, end);
    } else if (!read.held) {
        if (framer.lengthKnown()) {
            framer.startHold();
        } else {
            endBlock();
            toSearch(correlator.samples());
        }
    }
}

void Decoder::Impl::ending(Framer::Ending e, double at)
{
    endBlock();
    if (e == Framer::Ending::lost)
        toSearch(static_cast<int64_t>(at));
    else
        toLead(static_cast<int64_t>(at));
}

void Decoder::Impl::endBlock()
{
    if (std::optional<tape::Block> block = framer.finish(options.repair))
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
    if (state == SignalState::data) {
        endBlock();
        toSearch(correlator.samples());
    }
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

} // namespace velmorin::robust
