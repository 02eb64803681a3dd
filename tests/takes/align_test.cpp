#include "takes/takes.h"
#include "tape/format.h"

#include "synthetic_takes.h"

#include <gtest/gtest.h>

using namespace takes_test;
using velmorin::takes::MergedTape;
using velmorin::takes::mergeTakes;
using velmorin::tape::BlockState;
using velmorin::tape::isGood;

namespace {

const std::vector<std::string> threeFiles = {"ALPHA", "BETA", "GAMMA"};

// Which take's copies (by take) each merged block holds.
std::vector<std::vector<int>> takesPerBlock(const MergedTape& merged)
{
    std::vector<std::vector<int>> out;
    for (const auto& b : merged.blocks) {
        out.emplace_back();
        for (const auto& c : b.copies)
            out.back().push_back(c.take);
    }
    return out;
}

} // namespace

TEST(Align, DamagedHeaderJoinsOnlyAtItsPlace)
{
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    // Take 2 read block 4 with a damaged header; the copy is moved to between blocks 7 and 8,
    // where its fields agree with block 7's as well as they do with block 4's.
    auto take1 = makeTake(tape, {{{4, D::weak, 100, 6}}}, 0);
    auto take2 = makeTake(tape, {{{4, D::confident, 8, 1, 0x40}}, 0, 1, true, 1, 8}, 1);
    ASSERT_EQ(take2[4].state, BlockState::headerCrcError);
    Block moved = take2[4];
    moved.start = take2[7].start + 2.8;
    take2.erase(take2.begin() + 4);
    take2.insert(take2.begin() + 7, moved);
    const MergedTape merged = mergeTakes({take1, take2});
    ASSERT_EQ(merged.blocks.size(), tape.size() + 1);
    // Block 4 stays damaged in take 1 alone; the stray copy is a block of its own.
    EXPECT_EQ(merged.blocks[4].copies.size(), 1u);
    EXPECT_EQ(merged.blocks[4].block.state, BlockState::dataCrcError);
    size_t stray = 0;
    for (size_t i = 0; i < merged.blocks.size(); ++i)
        if (merged.blocks[i].copies.size() == 1 && merged.blocks[i].copies[0].take == 1)
            stray = i;
    EXPECT_EQ(stray, 8u);
    EXPECT_EQ(merged.blocks[stray].block.state, BlockState::headerCrcError);
    for (size_t i = 0; i < merged.blocks.size(); ++i)
        if (i != 4 && i != stray) {
            EXPECT_EQ(merged.blocks[i].block.state, BlockState::ok) << i;
        }

    // At its own place the same copy joins block 4, and the two copies vote it good.
    auto placed = makeTake(tape, {{{4, D::confident, 8, 1, 0x40}, {3, D::missing}, {5, D::missing}}, 0, 1, true, 1, 8}, 1);
    const MergedTape joined = mergeTakes({take1, placed});
    ASSERT_EQ(joined.blocks.size(), tape.size());
    EXPECT_EQ(joined.blocks[4].copies.size(), 2u);

    // Between the same neighbours, a block later than its place: take 1 lacks block 5, take 2
    // lacks block 4 and reads 5 with a damaged header, whose fields agree with 4's as far as
    // damage goes (one file, the next number). It is block 5, a block of its own.
    const auto lacking = makeTake(tape, {{{5, D::missing}, {4, D::weak, 100, 6}}}, 0);
    const auto later = makeTake(tape, {{{4, D::missing}, {5, D::weak, 15, 2}}, 0, 1, true, 1, 8}, 1);
    ASSERT_EQ(later[4].state, BlockState::headerCrcError);
    const MergedTape kept = mergeTakes({lacking, later});
    ASSERT_EQ(kept.blocks.size(), tape.size());
    EXPECT_EQ(takesPerBlock(kept)[4], std::vector<int>{0});
    EXPECT_EQ(takesPerBlock(kept)[5], std::vector<int>{1});
}

TEST(Align, TakesThatStartLateRepeatAndRunAtOtherSpeeds)
{
    const auto tape = makeTape(threeFiles, 4, 2);  // twelve blocks
    using D = Damage;
    const std::vector<TakePlan> plans = {
        {{{9, D::missing}, {10, D::missing}, {11, D::missing}}},                // stops early
        {{{2, D::twice}, {6, D::twice}}, tape[1].start - 0.5, 0.94, true, 1, 8},  // late, slow, rewound twice
        {{{0, D::missing}, {5, D::missing}}, 0, 1.08, false, 1, 9},              // fast, classic
    };
    std::vector<std::vector<Block>> takes;
    for (size_t t = 0; t < plans.size(); ++t)
        takes.push_back(makeTake(tape, plans[t], static_cast<int>(t)));
    const MergedTape merged = mergeTakes(takes);
    ASSERT_EQ(merged.blocks.size(), tape.size());
    const std::vector<std::vector<int>> expected = {
        {0}, {0, 1, 2}, {0, 1, 1, 2}, {0, 1, 2}, {0, 1, 2}, {0, 1}, {0, 1, 1, 2}, {0, 1, 2}, {0, 1, 2},
        {1, 2}, {1, 2}, {1, 2}};
    EXPECT_EQ(takesPerBlock(merged), expected);
    for (size_t i = 0; i < tape.size(); ++i)
        EXPECT_EQ(merged.blocks[i].block.bytes, tape[i].bytes) << i;
    EXPECT_TRUE(merged.report.warnings.empty());
}

TEST(Align, AFileOnTapeTwiceStaysTwoFiles)
{
    // The same file saved twice in a row, each take holding both saves: two files, not one
    // file read twice. Take 2 begins in the middle of the first save.
    auto once = makeTape({"TWICE"}, 3, 4);
    std::vector<WrittenBlock> tape = once;
    for (auto b : once) {
        b.start += 20;
        tape.push_back(b);
    }
    const MergedTape merged = mergeTakes({makeTake(tape, {}, 0), makeTake(tape, {{}, tape[1].start - 0.5}, 1)});
    ASSERT_EQ(merged.blocks.size(), 6u);
    EXPECT_EQ(takesPerBlock(merged), (std::vector<std::vector<int>>{{0}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}}));
}

TEST(Align, TakesOfDifferentTapesAreNotMerged)
{
    const auto tapeA = makeTape({"ALPHA", "BETA"}, 2, 1);
    const auto tapeB = makeTape({"ZETA", "ETA"}, 2, 2);
    using D = Damage;
    const auto a = makeTake(tapeA, {{{1, D::weak, 100, 4}}}, 0);
    const auto b = makeTake(tapeB, {{{1, D::weak, 150, 4}}}, 1);
    const MergedTape merged = mergeTakes({a, b});
    EXPECT_EQ(merged.report.warnings, std::vector<std::string>{"take 2 shares no block with take 1"});
    ASSERT_EQ(merged.blocks.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        const auto& m = merged.blocks[i];
        EXPECT_EQ(m.copies.size(), 1u) << i;
        EXPECT_EQ(m.block.take, i < 4 ? 0 : 1) << i;
        EXPECT_EQ(m.block.bytes, i < 4 ? a[i].bytes : b[i - 4].bytes) << i;
    }

    // The same file names and headers, other data (another recording of the game): no block
    // of one is filled in from the other.
    auto tapeC = tapeA;
    for (auto& block : tapeC) {
        block.data[7] ^= 0x55;
        block.bytes = velmorin::tape::blockBytes(block.header, block.data);
    }
    const auto c = makeTake(tapeC, {{{2, D::weak, 100, 4}}}, 1);
    const MergedTape apart = mergeTakes({a, c});
    EXPECT_EQ(apart.report.warnings,
              std::vector<std::string>{"take 2 holds other data than take 1 under the same headers: not merged"});
    ASSERT_EQ(apart.blocks.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        const auto& m = apart.blocks[i];
        ASSERT_EQ(m.copies.size(), 1u) << i;
        EXPECT_EQ(m.block.take, i < 4 ? 0 : 1) << i;
        if (isGood(m.block.state)) {
            EXPECT_EQ(m.block.bytes, i < 4 ? tapeA[i].bytes : tapeC[i - 4].bytes) << i;
        }
    }
    EXPECT_EQ(apart.report.damaged, 2);

    const MergedTape empty = mergeTakes({a, {}});
    EXPECT_EQ(empty.report.warnings, std::vector<std::string>{"take 2 holds no block"});
}

TEST(Align, TakesWithEveryHeaderDamagedAlignByPlace)
{
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    auto headersHit = [&](size_t offset, std::vector<Damage> more) {
        for (size_t b = 0; b < tape.size(); ++b)
            more.push_back({b, D::weak, offset, 2});
        return more;
    };
    const MergedTape merged = mergeTakes({makeTake(tape, {headersHit(12, {})}, 0),
                                          makeTake(tape, {headersHit(16, {}), 3.0, 1.04, true, 1, 8}, 1),
                                          makeTake(tape, {headersHit(20, {{2, D::missing}}), 0, 0.97, true, 1, 9}, 2)});
    ASSERT_EQ(merged.blocks.size(), tape.size());
    for (size_t i = 0; i < tape.size(); ++i) {
        EXPECT_EQ(merged.blocks[i].block.state, BlockState::merged) << i;
        EXPECT_EQ(merged.blocks[i].block.bytes, tape[i].bytes) << i;
        EXPECT_EQ(merged.blocks[i].copies.size(), i == 2 ? 2u : 3u) << i;
    }
    EXPECT_TRUE(merged.report.warnings.empty());

    // Another tape laid out alike, every header damaged: its blocks match none of these, with
    // names of other lengths (the fields then lie elsewhere), or of the same lengths, the
    // damage in the spare bytes (every field read right but the name: names quite unlike
    // these, or five bits from them, more than damage to a name explains); or its files under the
    // same names and fields, spaced twice as far apart as these (no tape runs at half speed); or
    // under the same names, numbers and lengths, loaded and run elsewhere and locked (three
    // fields of six agree, and few of the header's bits).
    struct Other {
        std::vector<std::string> names;
        size_t hit1, hit2;       // where the takes' headers are hit
        double speed = 1;        // of the other tape's take
        bool elsewhere = false;  // other load and run addresses, locked
    };
    for (const Other& o : {Other{{"ZETA", "ETA", "THETA"}, 12, 16}, Other{{"OMEGA", "IOTA", "DELTA"}, 20, 21},
                           Other{{"CNRJC", "DGVC", "ECOOC"}, 20, 21}, Other{threeFiles, 12, 16, 0.5},
                           Other{threeFiles, 20, 21, 1, true}}) {
        auto other = makeTape(o.names, 3, 12);
        for (auto& block : other)
            if (o.elsewhere) {
                block.header.load ^= 0xFFFF3F00;
                block.header.exec ^= 0xFFFFFFFF;
                block.header.flag |= velmorin::tape::format::lockedFlag;
                block.bytes = velmorin::tape::blockBytes(block.header, block.data);
            }
        const MergedTape apart = mergeTakes({makeTake(tape, {headersHit(o.hit1, {})}, 0),
                                             makeTake(other, {headersHit(o.hit2, {}), 0, o.speed}, 1)});
        EXPECT_EQ(apart.report.warnings, std::vector<std::string>{"take 2 shares no block with take 1"}) << o.names[0];
        EXPECT_EQ(apart.blocks.size(), 2 * tape.size()) << o.names[0];
    }
}

TEST(Align, DamagedHeadersMeetThroughAnyTakesRead)
{
    // Block 4: take 1 holds only the start of it (the name, no fields), take 2 all of it with a
    // damaged load address, take 3 all of it with a bit of the name wrong. Take 3 does not
    // agree with take 1's read (the names differ), but it does with take 2's.
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    const MergedTape merged = mergeTakes({makeTake(tape, {{{4, D::cut, 18}}}, 0),
                                          makeTake(tape, {{{4, D::weak, 8, 1}}, 0, 1, true, 1, 8}, 1),
                                          makeTake(tape, {{{4, D::confident, 2, 1, 0x01}}, 0, 1, true, 1, 9}, 2)});
    ASSERT_EQ(merged.blocks.size(), tape.size());
    EXPECT_EQ(takesPerBlock(merged)[4], (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(merged.blocks[4].block.state, BlockState::merged);
    EXPECT_EQ(merged.blocks[4].block.bytes, tape[4].bytes);
}

TEST(Align, AHeaderAgreeingWithNoReadJoinsAtItsPlaceAlone)
{
    // Block 4's header read as junk in both takes, its data weak in other places in each: at
    // its place on the clock the two copies join, their sum holds the data and the blocks
    // around foretell the header. A tenth of a second or more off that place, nothing says it
    // is the same block.
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    for (const double off : {0.0, 0.15}) {
        const auto take1 = makeTake(tape, {{{4, D::weak, 1, 19}, {4, D::weak, 100, 3}}}, 0);
        auto take2 = makeTake(tape, {{{4, D::weak, 1, 19}, {4, D::weak, 200, 3}}, 0, 1, true, 1, 8}, 1);
        ASSERT_FALSE(take1[4].headerOk);
        ASSERT_FALSE(take2[4].headerOk);
        take2[4].start += off;
        take2[4].end += off;
        const MergedTape merged = mergeTakes({take1, take2});
        if (off == 0) {
            ASSERT_EQ(merged.blocks.size(), tape.size());
            EXPECT_EQ(takesPerBlock(merged)[4], (std::vector<int>{0, 1}));
            EXPECT_TRUE(isGood(merged.blocks[4].block.state));
            EXPECT_EQ(merged.blocks[4].block.bytes, tape[4].bytes);
        } else {
            EXPECT_EQ(merged.blocks.size(), tape.size() + 1) << off;
        }
    }
}

TEST(Align, ALoneDamagedCopyIsNotPlacedByItsFieldsAlone)
{
    // Take 2 holds one block: BETA 0, its number read surely as 1, so its header's CRC fails
    // and its fields are those of BETA 1. With no other pair, nothing shows where it lies: it
    // is not taken for block 4 (BETA 1), whose copy in take 1 is damaged.
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    const auto take1 = makeTake(tape, {{{4, D::weak, 100, 6}}}, 0);
    std::vector<Damage> onlyBlock3 = {{3, D::confident, 14, 1, 0x01}};
    for (size_t b = 0; b < tape.size(); ++b)
        if (b != 3)
            onlyBlock3.push_back({b, D::missing});
    const auto take2 = makeTake(tape, {onlyBlock3, 0, 1, true, 1, 8}, 1);
    ASSERT_EQ(take2.size(), 1u);
    ASSERT_EQ(take2[0].state, BlockState::headerCrcError);
    ASSERT_EQ(take2[0].header.number, 1);
    const MergedTape merged = mergeTakes({take1, take2});
    ASSERT_EQ(merged.blocks.size(), tape.size() + 1);
    for (size_t i = 0; i < merged.blocks.size(); ++i)
        for (const auto& c : merged.blocks[i].copies)
            if (c.take == 1) {
                EXPECT_EQ(merged.blocks[i].copies.size(), 1u) << i;
            }
}
