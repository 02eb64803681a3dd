/*
 * Two randomized tests hold mergeTakes to its promise that a block reported good really is good.
 * The first writes a synthetic tape, reads it into several damaged takes, merges them and looks
 * for each good block's bytes among those written. The second has no original to compare with, so
 * it feeds in junk and checks only that the results are consistent in themselves.
 */
#include "takes/takes.h"

#include "synthetic_takes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace takes_test;
using velmorin::takes::MergedTape;
using velmorin::takes::mergeTakes;
using velmorin::tape::BlockState;
using velmorin::tape::isGood;

namespace {

// Takes of one tape with damage of every kind at random places, some of it the same in every
// take (a crease in the tape itself).
std::vector<std::vector<Block>> randomTakes(const std::vector<WrittenBlock>& tape, std::mt19937& random)
{
    // n must not be 0; the result runs from 0 to n - 1.
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    std::vector<Damage> shared;
    // The offset starts at 8, so shared damage spares a block's first eight bytes. A confident
    // entry flips the same bits in every take, while a burst shares only its place: each take
    // draws its own junk there.
    for (size_t b = 0; b < tape.size(); ++b)
        if (chance(0.1))
            shared.push_back({b, chance(0.5) ? Damage::confident : Damage::burst, 8 + below(tape[b].bytes.size() - 8),
                              1 + below(3), static_cast<uint8_t>(1 + below(255))});
    const size_t count = 1 + below(3);
    std::vector<std::vector<Block>> takes;
    for (size_t t = 0; t < count; ++t) {
        TakePlan plan;
        plan.seed = static_cast<uint32_t>(random());
        plan.soft = chance(0.8);
        // The two scales let takes of one tape differ thirtyfold in the size of their soft values.
        plan.softScale = chance(0.5) ? 1.0f : 30.0f;
        plan.speed = 0.92 + 0.16 * std::uniform_real_distribution<double>(0, 1)(random);
        // Half a second before a block's start keeps that block and drops the earlier ones: for a
        // block at 5.0 the recording begins at 4.5.
        plan.startsAt = chance(0.3) ? tape[below(tape.size())].start - 0.5 : 0;
        plan.damage = shared;
        for (size_t b = 0; b < tape.size(); ++b) {
            if (!chance(0.75))
                continue;
            const size_t size = tape[b].bytes.size();
            // The 6 must match the number of kinds in Damage::Kind.
            const auto kind = static_cast<Damage::Kind>(below(6));
            // The offset is 1 to size - 1, so the sync byte survives and a cut copy keeps at least
            // one byte. A count running past the end is clipped by readCopy.
            plan.damage.push_back({b, kind, 1 + below(size - 1), 1 + below(kind == Damage::burst ? 12 : 30),
                                   static_cast<uint8_t>(1 + below(255))});
        }
        takes.push_back(makeTake(tape, plan, static_cast<int>(t)));
    }
    return takes;
}

} // namespace

TEST(NeverWrong, NoBlockPassesAsGoodThatIsNotTheOriginal)
{
    // Text that is no number gives 0 trials, and the checks on the counts below then fail.
    const int trials = std::getenv("VELMORIN_TAKES_TRIALS") ? std::atoi(std::getenv("VELMORIN_TAKES_TRIALS")) : 1000;
    std::mt19937 random(20261222);
    int merged = 0, repaired = 0, damaged = 0, misread = 0;
    for (int trial = 0; trial < trials; ++trial) {
        const auto tape = makeTape({"ONE", "TWO", "THREE"}, 2 + static_cast<int>(random() % 2), static_cast<uint32_t>(random()));
        const auto takes = randomTakes(tape, random);
        const MergedTape result = mergeTakes(takes);
        for (const auto& m : result.blocks) {
            if (!isGood(m.block.state)) {
                ++damaged;
                continue;
            }
            merged += m.block.state == BlockState::merged;
            repaired += !m.block.correctedBits.empty();
            bool original = false;
            // Any written block will do: this compares content, not position.
            for (const auto& t : tape)
                original = original || t.bytes == m.block.bytes;
            if (original)
                continue;
            // Damage that happens to keep both CRCs (one block in 65536 or so) is read as good
            // by any decoder; the merge can only pass it on.
            if (m.block.state == BlockState::ok && m.block.bytes == takes[static_cast<size_t>(m.block.take)][m.copies.front().index].bytes) {
                // Excused only if the bytes are exactly those of the copy taken; a block in state
                // merged gets no such excuse.
                ++misread;
                continue;
            }
            ADD_FAILURE() << "trial " << trial << ": " << velmorin::takes::originText(m) << " block "
                          << m.block.header.name << " " << m.block.header.number << " passed as good, wrongly";
        }
    }
    // The sweep reaches every way out.
    EXPECT_GT(merged, trials / 20);
    EXPECT_GT(repaired, 0);
    // Blocks are counted, not trials: 1000 trials need more than 1000 damaged blocks. Misread ones
    // have no limit and are only printed.
    EXPECT_GT(damaged, trials);
    std::printf("%d trials: %d merged (%d repaired after the vote), %d damaged, %d read good though wrong\n", trials,
                merged, repaired, damaged, misread);
}

TEST(NeverWrong, JunkBlocksMergeQuietly)
{
    // Blocks of random bytes, some starting as blocks do, with soft values of any size and
    // value (none, too few, too many, not numbers), at random times.
    std::mt19937 random(99);
    auto below = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const float odd[] = {0.0f, -0.0f, 1e30f, -1e-30f, std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<std::vector<Block>> takes(1 + below(4));
        for (auto& take : takes) {
            const size_t count = below(12);
            for (size_t n = 0; n < count; ++n) {
                std::vector<uint8_t> bytes(below(400));
                for (auto& byte : bytes)
                    byte = static_cast<uint8_t>(below(4) == 0 ? 0 : random());
                if (!bytes.empty() && below(3))
                    bytes[0] = 0x2A;
                Block b = velmorin::tape::parseBlock(bytes);
                // For 10 bytes these are 0, 80, 40 and 89 values, where one per bit would be 80.
                const size_t softs[] = {0, b.bytes.size() * 8, b.bytes.size() * 4, b.bytes.size() * 8 + 9};
                b.soft.resize(softs[below(4)]);
                for (auto& s : b.soft)
                    s = below(10) == 0 ? odd[below(6)] : std::uniform_real_distribution<float>(-2, 2)(random);
                // Whole seconds below 100 make equal and unordered times common, and NaN compares
                // false with every number.
                b.start = below(10) == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(below(100));
                take.push_back(std::move(b));
            }
        }
        const MergedTape merged = mergeTakes(takes);
        for (const auto& m : merged.blocks) {
            ASSERT_FALSE(m.copies.empty());
            // Whatever route made the block good, its bytes alone must parse as ok again.
            if (isGood(m.block.state)) {
                EXPECT_EQ(velmorin::tape::parseBlock(m.block.bytes).state, BlockState::ok) << trial;
            }
            for (const auto& r : m.doubtful)
                EXPECT_LE(r.begin, r.end);
        }
    }
}
