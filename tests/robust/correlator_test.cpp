// The kernels of the cleaner and the correlator: the scalar one, SSE2 and AVX2 (where the
// processor has them) give the same numbers to the bit, on a noisy tape signal cut into
// pieces of awkward sizes and at rates whose bins hold odd and even numbers of samples.
#include "robust/cleaner.h"
#include "robust/correlator.h"
#include "tape_trials.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace {

using velmorin::robust::BitClock;
using velmorin::robust::BitSums;
using velmorin::robust::Cleaner;
using velmorin::robust::Correlator;
using velmorin::robust::Kernel;

// The next piece size after piece: sizes from 1 to 5003 in no order, so that runs of every
// length and every alignment to the kernels' groups of samples come up.
size_t nextPiece(size_t piece)
{
    return piece * 3 % 5003 + 1;
}

// Every cleaned sample, the signal fed in pieces and the silence at the end pushed through;
// then the ring of kept samples, from the oldest, which must be the last of them.
std::vector<float> cleaned(const std::vector<float>& samples, double rate, Kernel kernel)
{
    Cleaner cleaner(rate / 1200, kernel);
    std::vector<float> out;
    size_t piece = 1;
    for (size_t at = 0; at < samples.size();) {
        const size_t n = std::min({piece, samples.size() - at, Cleaner::chunk});
        const auto c = cleaner.clean(samples.data() + at, n, false);
        out.insert(out.end(), c.begin(), c.end());
        at += n;
        piece = nextPiece(piece);
    }
    const auto tail = cleaner.clean(nullptr, static_cast<size_t>(cleaner.delay()), true);
    out.insert(out.end(), tail.begin(), tail.end());
    // The ring keeps the last cleaned samples as they came out.
    const int64_t produced = static_cast<int64_t>(out.size());
    const auto first = static_cast<size_t>(produced) - cleaner.keptSamples();
    for (int64_t k = produced - static_cast<int64_t>(cleaner.keptSamples()); k < produced; ++k)
        out.push_back(cleaner.kept(k));
    EXPECT_EQ(std::memcmp(out.data() + first, out.data() + produced, cleaner.keptSamples() * sizeof(float)), 0) << rate << " Hz";
    return out;
}

// Every bin's sums over the last bit, with the clock nudged now and then as a loop would.
std::vector<BitSums> binSums(const std::vector<float>& samples, double rate, Correlator::Kernel kernel)
{
    const velmorin::robust::Tuning tuning;
    const double nominal = rate / 1200;
    Cleaner cleaner(nominal);
    BitClock clock(nominal, tuning);
    Correlator correlator(kernel);
    std::vector<BitSums> out;
    size_t piece = 1;
    for (size_t at = 0; at < samples.size();) {
        const size_t n = std::min({piece, samples.size() - at, Cleaner::chunk});
        const auto cleaned = cleaner.clean(samples.data() + at, n, false);
        correlator.run(cleaned.data(), cleaned.size(), clock, [&](int64_t b) {
            const BitSums s = correlator.sums(b, 4);
            out.push_back(s);
            if (b % 7 == 0)
                clock.steerDecided(s, static_cast<int>(b & 3), 1, s.s2);
        });
        at += n;
        piece = nextPiece(piece);
    }
    return out;
}

bool same(const BitSums& a, const BitSums& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What a caller reads at a bin it wants: the sums over the last bit at both bauds, where
// that bit began, where the next bin begins, and the samples taken.
struct Seen {
    BitSums bit, slowBit;
    double start, next;
    int64_t samples;
};

// The bins wanted with gaps of every kind between them (one, a bit, beyond the ring of bins,
// across the running sums' fresh start), the clock steered at each; with skip the correlator
// is told the next one wanted, without it every bin comes and the rest are passed over.
std::vector<Seen> wantedBins(const std::vector<float>& samples, double rate, Kernel kernel, bool skip)
{
    const velmorin::robust::Tuning tuning;
    const double nominal = rate / 1200;
    Cleaner cleaner(nominal);
    BitClock clock(nominal, tuning);
    Correlator correlator(kernel);
    const int64_t gaps[] = {1, 3, 4, 16, 5, 64, 1500, 2, 700, 17};
    std::vector<Seen> out;
    int64_t next = 20;
    size_t g = 0;
    auto seen = [&](int64_t b) {
        if (b != next)
            return;
        const BitSums s = correlator.sums(b, 4);
        out.push_back({s, correlator.sums(b, 16), correlator.binStart(b - 3), correlator.fillingStart(), correlator.samples()});
        clock.steerDecided(s, static_cast<int>(b & 3), 1, s.s2);
        next = b + gaps[g++ % std::size(gaps)];
    };
    size_t piece = 1;
    for (size_t at = 0; at < samples.size();) {
        const size_t n = std::min({piece, samples.size() - at, Cleaner::chunk});
        const auto c = cleaner.clean(samples.data() + at, n, false);
        if (skip) {
            correlator.run(c.data(), c.size(), clock, [&](int64_t b) {
                seen(b);
                return next;
            });
        } else {
            correlator.run(c.data(), c.size(), clock, seen);
        }
        at += n;
        piece = nextPiece(piece);
    }
    return out;
}

// A signal for the kernels: files with noise at 2 dB, and samples no decoder can use (not a
// number, infinite, absurd) that count as silence.
std::vector<float> signalAt(int rate)
{
    tapegen::SignalSettings settings;
    settings.sampleRate = rate;
    tapegen::Channel channel;
    channel.snrDb = 2;
    auto samples = trials::record(trials::someFiles(3, 2), settings, channel).samples;
    for (size_t i = samples.size() / 3; i < samples.size(); i += samples.size() / 7)
        samples[i] = i % 2 ? std::numeric_limits<float>::quiet_NaN() : 3e12f;
    return samples;
}

} // namespace

TEST(RobustCleaner, EveryKernelCleansAlike)
{
    for (int rate : {44100, 22050, 48000, 11025, 2000}) {
        const auto samples = signalAt(rate);
        const auto reference = cleaned(samples, rate, Kernel::scalar);
        for (auto kernel : {Kernel::sse2, Kernel::avx2, Kernel::best}) {
            if (!velmorin::robust::kernelAvailable(kernel))
                continue;
            const auto out = cleaned(samples, rate, kernel);
            ASSERT_EQ(out.size(), reference.size()) << rate;
            EXPECT_EQ(std::memcmp(out.data(), reference.data(), out.size() * sizeof(float)), 0)
                << rate << " Hz, kernel " << static_cast<int>(kernel);
        }
    }
}

TEST(RobustCorrelator, EveryKernelSumsAlike)
{
    ASSERT_TRUE(Correlator::available(Correlator::Kernel::scalar));
    for (int rate : {44100, 22050, 48000, 11025}) {
        const auto samples = signalAt(rate);
        const auto reference = binSums(samples, rate, Correlator::Kernel::scalar);
        ASSERT_GT(reference.size(), 1000u);
        for (auto kernel : {Correlator::Kernel::sse2, Correlator::Kernel::avx2, Correlator::Kernel::best}) {
            if (!Correlator::available(kernel))
                continue;
            const auto sums = binSums(samples, rate, kernel);
            ASSERT_EQ(sums.size(), reference.size()) << rate;
            size_t differ = 0;
            for (size_t i = 0; i < sums.size(); ++i)
                differ += !same(sums[i], reference[i]);
            EXPECT_EQ(differ, 0u) << rate << " Hz, kernel " << static_cast<int>(kernel);
        }
    }
}

// A caller that says which bin it wants next sees at that bin what it would have seen had
// every bin come to it, with every kernel.
TEST(RobustCorrelator, BinsPassedOverChangeNothing)
{
    for (int rate : {44100, 22050, 48000, 11025}) {
        const auto samples = signalAt(rate);
        const auto reference = wantedBins(samples, rate, Kernel::scalar, false);
        ASSERT_GT(reference.size(), 200u);
        for (auto kernel : {Kernel::scalar, Kernel::sse2, Kernel::avx2}) {
            if (!velmorin::robust::kernelAvailable(kernel))
                continue;
            for (bool skip : {false, true}) {
                const auto seen = wantedBins(samples, rate, kernel, skip);
                ASSERT_EQ(seen.size(), reference.size()) << rate;
                size_t differ = 0;
                for (size_t i = 0; i < seen.size(); ++i)
                    differ += !same(seen[i].bit, reference[i].bit) || !same(seen[i].slowBit, reference[i].slowBit) ||
                              std::memcmp(&seen[i].start, &reference[i].start, sizeof(double)) != 0 ||
                              std::memcmp(&seen[i].next, &reference[i].next, sizeof(double)) != 0 ||
                              seen[i].samples != reference[i].samples;
                EXPECT_EQ(differ, 0u) << rate << " Hz, kernel " << static_cast<int>(kernel) << (skip ? ", passed over" : "");
            }
        }
    }
}
