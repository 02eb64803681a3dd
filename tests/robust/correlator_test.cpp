// The correlator's kernels: the scalar one, SSE2 and AVX2 (where the processor has them) give
// the same sums to the bit, on a noisy tape signal cut into pieces of awkward sizes and at
// rates whose bins hold odd and even numbers of samples.
#include "robust/cleaner.h"
#include "robust/correlator.h"
#include "tape_trials.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using velmorin::robust::BitClock;
using velmorin::robust::BitSums;
using velmorin::robust::Cleaner;
using velmorin::robust::Correlator;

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
        piece = piece * 3 % 5003 + 1;
    }
    return out;
}

bool same(const BitSums& a, const BitSums& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

} // namespace

TEST(RobustCorrelator, EveryKernelSumsAlike)
{
    ASSERT_TRUE(Correlator::available(Correlator::Kernel::scalar));
    for (int rate : {44100, 22050, 48000, 11025}) {
        tapegen::SignalSettings settings;
        settings.sampleRate = rate;
        tapegen::Channel channel;
        channel.snrDb = 2;
        const auto rec = trials::record(trials::someFiles(3, 2), settings, channel);
        const auto reference = binSums(rec.samples, rate, Correlator::Kernel::scalar);
        ASSERT_GT(reference.size(), 1000u);
        for (auto kernel : {Correlator::Kernel::sse2, Correlator::Kernel::avx2, Correlator::Kernel::best}) {
            if (!Correlator::available(kernel))
                continue;
            const auto sums = binSums(rec.samples, rate, kernel);
            ASSERT_EQ(sums.size(), reference.size()) << rate;
            size_t differ = 0;
            for (size_t i = 0; i < sums.size(); ++i)
                differ += !same(sums[i], reference[i]);
            EXPECT_EQ(differ, 0u) << rate << " Hz, kernel " << static_cast<int>(kernel);
        }
    }
}
