#include "takes/takes.h"
#include "tape/format.h"

#include "support/crc_syndromes.h"
#include "synthetic_takes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <span>

using namespace takes_test;
using velmorin::takes::PayloadRange;
using velmorin::takes::MergedTape;
using velmorin::takes::mergeTakes;
using velmorin::takes::originText;
using velmorin::tape::BlockState;
using velmorin::tape::isGood;

namespace {

const std::vector<std::string> threeFiles = {"ALPHA", "BETA", "GAMMA"};

std::vector<std::vector<Block>> makeTakes(const std::vector<WrittenBlock>& tape, const std::vector<TakePlan>& plans)
{
    std::vector<std::vector<Block>> takes;
    for (size_t t = 0; t < plans.size(); ++t)
        takes.push_back(makeTake(tape, plans[t], static_cast<int>(t)));
    return takes;
}

std::vector<std::string> origins(const MergedTape& merged)
{
    std::vector<std::string> out;
    for (const auto& b : merged.blocks)
        out.push_back(originText(b));
    return out;
}

// A copy's bit (counted from the sync byte's first) read with this magnitude, its sign as read.
void readAs(Block& b, size_t bit, float magnitude)
{
    float& v = b.soft[bit];
    v = v > 0 ? magnitude : -magnitude;
}

// Every block of the tape once, in order, its bytes as they were written.
void expectWholeTape(const MergedTape& merged, const std::vector<WrittenBlock>& tape, const std::string& what)
{
    ASSERT_EQ(merged.blocks.size(), tape.size()) << what;
    for (size_t i = 0; i < tape.size(); ++i) {
        EXPECT_TRUE(isGood(merged.blocks[i].block.state)) << what << ": block " << i;
        EXPECT_EQ(merged.blocks[i].block.bytes, tape[i].bytes) << what << ": block " << i;
        EXPECT_TRUE(merged.blocks[i].doubtful.empty()) << what << ": block " << i;
    }
}

} // namespace

TEST(Merge, EveryBlockFromWhereItCameBack)
{
    const auto tape = makeTape(threeFiles, 3, 11);  // nine blocks
    using D = Damage;
    struct Case {
        const char* what;
        std::vector<TakePlan> takes;
        std::vector<std::string> origins;
    };
    const std::string ok1 = "ok 1";
    const Case cases[] = {
        {"dropouts in different blocks",
         {{{{1, D::weak, 100, 4}, {6, D::weak, 30, 2}}},
          {{{1, D::weak, 200, 3}, {4, D::weak, 80, 4}, {7, D::cut, 150}}},
          {{{4, D::weak, 40, 8}, {6, D::confident, 90, 1, 0x10}, {7, D::missing}}, 0, 1, true, 1, 9}},
         {ok1, "ok 3", ok1, ok1, "ok 1", ok1, "ok 2", "ok 1", ok1}},
        {"the same two blocks lost at different offsets in every take, read at different levels",
         {{{{1, D::weak, 40, 5}, {7, D::weak, 60, 6}}},
          {{{1, D::weak, 120, 5}, {7, D::weak, 150, 6}}, 0, 1, true, 50.0f, 8},
          {{{1, D::weak, 200, 5}, {7, D::weak, 250, 6}}, 0, 1, true, 0.01f, 9}},
         {ok1, "merged 1+2+3", ok1, ok1, ok1, ok1, ok1, "merged 1+2+3", ok1}},
        {"a take that starts late",
         {{{{6, D::weak, 100, 4}}}, {{}, tape[3].start - 1.0, 1, true, 1, 8}},
         {ok1, ok1, ok1, ok1, ok1, ok1, "ok 2", ok1, ok1}},
        {"a block read twice, badly and then well",
         {{{{3, D::weak, 100, 4}, {3, D::twice}}}, {{{3, D::missing}}, 0, 1, true, 1, 8}},
         {ok1, ok1, ok1, ok1, ok1, ok1, ok1, ok1, ok1}},
        {"a take at another speed whose header of the block is damaged, between blocks it lacks",
         {{{{4, D::weak, 100, 6}}},
          {{{3, D::missing}, {5, D::missing}, {4, D::weak, 10, 2}}, 2.0, 1.06, true, 1, 8}},
         {ok1, ok1, ok1, ok1, "merged 1+2", ok1, ok1, ok1, ok1}},
        {"three copies without soft values, damaged at different places",
         {{{{3, D::weak, 40, 5}}, 0, 1, false},
          {{{3, D::weak, 120, 5}}, 0, 1, false, 1, 8},
          {{{3, D::weak, 200, 5}}, 0, 1, false, 1, 9}},
         {ok1, ok1, ok1, "merged 1+2+3", ok1, ok1, ok1, ok1, ok1}},
        {"copies cut short vote on the bytes they hold",
         {{{{4, D::weak, 40, 5}}}, {{{4, D::cut, 100}}, 0, 1, true, 1, 8}, {{{4, D::cut, 30}}, 0, 1, true, 1, 9}},
         {ok1, ok1, ok1, ok1, "merged 1+2+3", ok1, ok1, ok1, ok1}},
        {"a sure bit outvotes two doubtful ones",
         {{{{6, D::weak, 40, 5}}},
          {{{6, D::weak, 100, 4}, {6, D::weak, 150, 3}}, 0, 1, true, 1, 8},
          {{{6, D::weak, 100, 4}, {6, D::weak, 220, 3}}, 0, 1, true, 1, 9}},
         {ok1, ok1, ok1, ok1, ok1, ok1, "merged 1+2+3", ok1, ok1}},
    };
    for (const Case& c : cases) {
        const MergedTape merged = mergeTakes(makeTakes(tape, c.takes));
        expectWholeTape(merged, tape, c.what);
        EXPECT_EQ(origins(merged), c.origins) << c.what;
        EXPECT_TRUE(merged.report.warnings.empty()) << c.what << ": " << merged.report.warnings.front();
    }
}

TEST(Merge, EveryTakesViewOfEveryBlock)
{
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    const std::vector<TakePlan> plans = {{{{3, D::weak, 100, 4}, {3, D::twice}, {4, D::weak, 50, 4}}},
                                         {{{4, D::weak, 200, 4}, {7, D::missing}}, 0, 1, true, 1, 8}};
    const auto takes = makeTakes(tape, plans);
    const MergedTape merged = mergeTakes(takes);
    ASSERT_EQ(merged.blocks.size(), tape.size());
    EXPECT_EQ(merged.takes, 2);
    EXPECT_EQ(merged.report.ok, 8);
    EXPECT_EQ(merged.report.merged, 1);
    EXPECT_EQ(merged.report.damaged, 0);

    // Block 3: take 1 twice (the second read good), take 2 once.
    const auto& three = merged.blocks[3];
    ASSERT_EQ(three.copies.size(), 3u);
    EXPECT_EQ(three.copies[0].take, 0);
    EXPECT_EQ(three.copies[0].state, BlockState::dataCrcError);
    EXPECT_EQ(three.copies[1].take, 0);
    EXPECT_EQ(three.copies[1].state, BlockState::ok);
    EXPECT_EQ(three.copies[2].take, 1);
    EXPECT_EQ(takes[0][three.copies[1].index].bytes, tape[3].bytes);

    const auto& four = merged.blocks[4];
    EXPECT_EQ(four.block.fromTakes, (std::vector<int>{0, 1}));
    ASSERT_EQ(four.copies.size(), 2u);
    EXPECT_TRUE(four.copies[0].voted && four.copies[1].voted);

    ASSERT_EQ(merged.blocks[7].copies.size(), 1u);  // take 2 lacks it
    EXPECT_EQ(merged.blocks[7].copies[0].take, 0);

    const auto blocks = velmorin::takes::blocksOf(merged);
    ASSERT_EQ(blocks.size(), tape.size());
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(blocks[i].bytes, tape[i].bytes) << i;
    EXPECT_EQ(blocks[4].state, BlockState::merged);
}

TEST(Merge, SingleTakeComesBackBlockForBlock)
{
    const auto tape = makeTape(threeFiles, 2, 5);
    using D = Damage;
    const auto takes = makeTakes(tape, {{{{1, D::twice}, {2, D::confident, 60, 1, 0x04}, {4, D::cut, 100}}}});
    const MergedTape merged = mergeTakes(takes);
    ASSERT_EQ(merged.blocks.size(), tape.size());
    EXPECT_EQ(merged.blocks[1].copies.size(), 2u);
    EXPECT_EQ(merged.blocks[2].block.state, BlockState::dataCrcError);
    EXPECT_EQ(merged.blocks[2].block.bytes, takes[0][3].bytes);
    EXPECT_EQ(merged.blocks[4].block.state, BlockState::cutShort);
    EXPECT_EQ(originText(merged.blocks[2]), "damaged 1");
    EXPECT_TRUE(merged.report.warnings.empty());
    EXPECT_TRUE(mergeTakes({}).blocks.empty());
}

// Moving the good copies' bytes into the merged tape instead of copying them gives the same
// tape, and takes from the takes exactly the copies taken whole: a second good copy is still
// compared (no warning that they differ), damaged copies keep their bytes for the vote, and
// every copy keeps its place and state.
TEST(Merge, MovingGoodCopiesGivesTheSameTape)
{
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    const std::vector<std::vector<TakePlan>> cases = {
        {{{{1, D::twice}, {2, D::confident, 60, 1, 0x04}, {4, D::cut, 100}}}},
        {{{{3, D::weak, 100, 4}, {3, D::twice}, {4, D::weak, 50, 4}}},
         {{{4, D::weak, 200, 4}, {7, D::missing}}, 0, 1, true, 1, 8}},
        {{{{1, D::weak, 40, 5}, {7, D::weak, 60, 6}}},
         {{{1, D::weak, 120, 5}, {7, D::weak, 150, 6}}, 0, 1, true, 50.0f, 8},
         {{{1, D::weak, 200, 5}, {7, D::weak, 250, 6}}, 0, 1, false, 1, 9}},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto takes = makeTakes(tape, cases[k]);
        auto used = takes;
        const MergedTape copied = mergeTakes(takes);
        const MergedTape moved = velmorin::takes::mergeTakesMovingGood(used);
        ASSERT_EQ(moved.blocks.size(), copied.blocks.size()) << k;
        EXPECT_EQ(moved.report.warnings, copied.report.warnings) << k;
        EXPECT_EQ(origins(moved), origins(copied)) << k;
        std::vector<std::vector<bool>> taken(takes.size());
        for (size_t t = 0; t < takes.size(); ++t)
            taken[t].resize(takes[t].size());
        for (size_t i = 0; i < moved.blocks.size(); ++i) {
            const auto& a = moved.blocks[i];
            const auto& b = copied.blocks[i];
            EXPECT_EQ(a.block.bytes, b.block.bytes) << k << ": block " << i;
            EXPECT_EQ(a.block.soft, b.block.soft) << k << ": block " << i;
            EXPECT_EQ(a.block.state, b.block.state) << k << ": block " << i;
            EXPECT_EQ(a.block.start, b.block.start) << k << ": block " << i;
            EXPECT_EQ(a.doubtful, b.doubtful) << k << ": block " << i;
            EXPECT_EQ(a.note, b.note) << k << ": block " << i;
            ASSERT_EQ(a.copies.size(), b.copies.size()) << k << ": block " << i;
            // The good copy the block was taken from: the first of the best state.
            const velmorin::takes::TakeCopy* from = nullptr;
            for (const auto& c : a.copies)
                if (isGood(c.state) && (!from || (c.state == BlockState::ok && from->state != BlockState::ok)))
                    from = &c;
            if (from)
                taken[from->position][from->index] = true;
        }
        for (size_t t = 0; t < takes.size(); ++t)
            for (size_t i = 0; i < takes[t].size(); ++i) {
                EXPECT_EQ(used[t][i].bytes.empty(), taken[t][i]) << k << ": take " << t << " block " << i;
                if (!taken[t][i]) {
                    EXPECT_EQ(used[t][i].bytes, takes[t][i].bytes) << k << ": take " << t << " block " << i;
                }
                EXPECT_EQ(used[t][i].state, takes[t][i].state) << k << ": take " << t << " block " << i;
                EXPECT_EQ(used[t][i].start, takes[t][i].start) << k << ": take " << t << " block " << i;
            }
    }
}

TEST(Merge, DamagedBlocksSayWhichBytesNotToTrust)
{
    const auto tape = makeTape({"DATA"}, 2, 3);
    const size_t at = 1 + 4 + 1 + 17 + 2;  // payload offset in block 0
    using D = Damage;
    struct Case {
        const char* what;
        std::vector<TakePlan> takes;
        BlockState state;
        std::vector<PayloadRange> doubtful;
        std::string note;
    };
    const Case cases[] = {
        {"a dropout in the only copy", {{{{0, D::weak, at + 40, 6}}}}, BlockState::dataCrcError, {{40, 46}}, ""},
        {"a dropout in one copy and another cut short before it",
         {{{{0, D::weak, at + 40, 6}}}, {{{0, D::cut, at + 30}}, 0, 1, true, 1, 8}},
         BlockState::dataCrcError,
         {{40, 46}},
         "the sum of 2 copies fails its CRC and no fix of its weak bits is sure enough"},
        {"copies cut short at different places",
         {{{{0, D::cut, at + 200}}}, {{{0, D::cut, at + 120}}, 0, 1, true, 1, 8}},
         BlockState::cutShort,
         {{200, 256}},
         "no take holds the whole block"},
        {"a sure wrong bit and nothing to say where", {{{{0, D::confident, at + 9, 1, 0x80}}, 0, 1, false}},
         BlockState::dataCrcError, {{0, 256}}, ""},
        {"a damaged header", {{{{0, D::confident, 8, 1, 0x02}}}}, BlockState::headerCrcError, {{0, 256}}, ""},
    };
    for (const Case& c : cases) {
        const MergedTape merged = mergeTakes(makeTakes(tape, c.takes));
        ASSERT_FALSE(merged.blocks.empty()) << c.what;
        const auto& b = merged.blocks[0];
        EXPECT_EQ(b.block.state, c.state) << c.what;
        EXPECT_EQ(b.doubtful, c.doubtful) << c.what;
        EXPECT_EQ(b.note, c.note) << c.what;
        EXPECT_EQ(originText(b), "damaged 1") << c.what;
        EXPECT_EQ(merged.report.damaged, 1) << c.what;
    }
}

TEST(Merge, TakesKeepTheNumbersTheirBlocksCarry)
{
    // Recordings 1 and 3 read (the second was refused): the result speaks of takes 1 and 3.
    const auto tape = makeTape(threeFiles, 2, 5);
    using D = Damage;
    auto first = makeTake(tape, {{{1, D::weak, 100, 4}, {2, D::weak, 50, 4}}}, 0);
    auto third = makeTake(tape, {{{2, D::weak, 150, 4}}, 0, 1, true, 1, 8}, 2);
    MergedTape merged = mergeTakes({first, third});
    ASSERT_EQ(merged.blocks.size(), tape.size());
    EXPECT_EQ(originText(merged.blocks[1]), "ok 3");
    EXPECT_EQ(originText(merged.blocks[2]), "merged 1+3");
    EXPECT_EQ(merged.blocks[1].block.take, 2);
    ASSERT_EQ(merged.blocks[1].copies.size(), 2u);
    EXPECT_EQ(merged.blocks[1].copies[1].take, 2);
    EXPECT_EQ(merged.blocks[1].copies[1].position, 1u);
    EXPECT_EQ(mergeTakes({first, {}, third}).report.warnings, std::vector<std::string>{"take 2 holds no block"});

    // Blocks that do not say (all take 0): the takes are counted as given.
    for (auto& b : third)
        b.take = 0;
    merged = mergeTakes({first, third});
    EXPECT_EQ(originText(merged.blocks[1]), "ok 2");
    EXPECT_EQ(merged.blocks[1].copies[1].take, 1);
}

TEST(Merge, ACopyOutOfStepIsLeftOutOfTheSum)
{
    // Every take's copy of block 4 damaged: takes 1 and 2 by dropouts at different places,
    // take 3 by a byte lost, so that all after it is one byte early (its last byte junk). Lost
    // near the end, the copy is out of step in less than a tenth of its bits, among them
    // those of take 2's dropout, where only take 1 is left to outvote it.
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    struct Case {
        size_t lost;     // the byte take 3 lost
        size_t dropout;  // where take 2's dropout is
    };
    for (const Case& c : {Case{60, 150}, Case{240, 250}}) {
        auto takes = makeTakes(tape, {{{{4, D::weak, 40, 3}}},
                                      {{{4, D::weak, c.dropout, 3}}, 0, 1, true, 1, 8},
                                      {{}, 0, 1, true, 1, 9}});
        Block& slipped = takes[2][4];
        ASSERT_EQ(slipped.bytes, tape[4].bytes);
        slipped.bytes.erase(slipped.bytes.begin() + static_cast<std::ptrdiff_t>(c.lost));
        slipped.bytes.push_back(0x5A);
        const std::vector<float> soft = slipped.soft;
        slipped = velmorin::tape::parseBlock(slipped.bytes);
        slipped.soft = soft;
        for (size_t i = 0; i < slipped.soft.size(); ++i)
            slipped.soft[i] = std::fabs(soft[i]) * ((slipped.bytes[i / 8] >> (i % 8)) & 1 ? 1.0f : -1.0f);
        slipped.start = takes[2][3].end + 1;
        ASSERT_FALSE(isGood(slipped.state));

        const MergedTape merged = mergeTakes(takes);
        ASSERT_EQ(merged.blocks.size(), tape.size()) << c.lost;
        const auto& four = merged.blocks[4];
        EXPECT_EQ(originText(four), "merged 1+2") << c.lost;
        EXPECT_EQ(four.block.bytes, tape[4].bytes) << c.lost;
        ASSERT_EQ(four.copies.size(), 3u) << c.lost;
        EXPECT_FALSE(four.copies[0].leftOut) << c.lost;
        EXPECT_FALSE(four.copies[1].leftOut) << c.lost;
        EXPECT_TRUE(four.copies[2].leftOut) << c.lost;
        EXPECT_NE(four.note.find("take 3 disagrees with the other copies"), std::string::npos) << four.note;
    }
}

TEST(Merge, OfTwoCopiesThatDisagreeNeitherIsLeftOut)
{
    // Block 4: take 1 reads one data bit wrong, weakly; take 2 lost a byte, so that all after
    // it is one byte early. Two copies that disagree beyond their noise do not say which of
    // them is wrong: neither is left out of the sum, whichever take comes first.
    const auto tape = makeTape(threeFiles, 3, 11);
    auto takes = makeTakes(tape, {{}, {{}, 0, 1, true, 1, 8}});
    Block& weak = takes[0][4];
    const size_t bit = (weak.dataOffset() + 100) * 8 + 3;
    weak.bytes[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    std::vector<float> soft = weak.soft;
    weak = velmorin::tape::parseBlock(weak.bytes);
    weak.soft = soft;
    weak.soft[bit] = (weak.bytes[bit / 8] >> (bit % 8) & 1) ? 0.1f : -0.1f;
    Block& slipped = takes[1][4];
    slipped.bytes.erase(slipped.bytes.begin() + 60);
    slipped.bytes.push_back(0x5A);
    soft = slipped.soft;
    slipped = velmorin::tape::parseBlock(slipped.bytes);
    slipped.soft = soft;
    for (size_t i = 0; i < slipped.soft.size(); ++i)
        slipped.soft[i] = std::fabs(soft[i]) * ((slipped.bytes[i / 8] >> (i % 8)) & 1 ? 1.0f : -1.0f);
    slipped.start = takes[1][3].end + 1;
    ASSERT_FALSE(isGood(weak.state));
    ASSERT_FALSE(isGood(slipped.state));

    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order ? "take 2 first" : "take 1 first");
        const MergedTape merged = mergeTakes(order ? std::vector{takes[1], takes[0]} : takes);
        ASSERT_EQ(merged.blocks.size(), tape.size());
        const auto& four = merged.blocks[4];
        ASSERT_EQ(four.copies.size(), 2u);
        for (const auto& c : four.copies)
            EXPECT_FALSE(c.leftOut) << c.take;
        EXPECT_EQ(four.note.find("left out"), std::string::npos) << four.note;
    }
}

TEST(Merge, ACopyLongerThanTheBlockVotesOnTheBlocksBytes)
{
    // Block 4 in two takes. Take 2 read its length one more than it is (a weak bit of the
    // length's low byte) and so one byte more, a frame of the tone after the block; that copy
    // is in step with the block as far as the block goes.
    // - Take 1's header is good, and it has a dropout the other copy covers.
    // - No good header: take 1 misread a bit of its name, weakly, and the sum's header holds,
    //   which says the block's length; both misread one data bit, weakly, for the repair.
    const auto tape = makeTape(threeFiles, 3, 11);
    const size_t at = tape[4].bytes.size() - 256 - 2;  // data offset
    const size_t lengthBit = (at - velmorin::tape::format::crcBytes - velmorin::tape::format::fieldBytes
                              + velmorin::tape::format::lengthAt) * 8;  // the length's low byte, bit 0
    using D = Damage;
    for (const bool goodHeader : {true, false}) {
        SCOPED_TRACE(goodHeader ? "a good header" : "no good header");
        std::vector<Damage> first = {{4, D::weak, at + 40, 4}};
        if (!goodHeader)
            first = {{4, D::confident, 2, 1, 0x04}, {4, D::confident, at + 100, 1, 0x10}};
        std::vector<Damage> second = {{4, D::weak, at + 120, 4}};
        if (!goodHeader)
            second.push_back({4, D::confident, at + 100, 1, 0x10});
        auto takes = makeTakes(tape, {{first}, {second, 0, 1, true, 1, 8}});
        if (!goodHeader) {
            readAs(takes[0][4], 2 * 8 + 2, 0.05f);
            for (auto& take : takes)
                readAs(take[4], (at + 100) * 8 + 4, 0.05f);
        }
        Block& longer = takes[1][4];
        std::vector<uint8_t> bytes = longer.bytes;
        bytes[lengthBit / 8] ^= 1;
        bytes.push_back(0xFF);
        std::vector<float> soft = longer.soft;
        soft.resize(bytes.size() * 8, 1.0f);
        soft[lengthBit] = bytes[lengthBit / 8] & 1 ? 0.05f : -0.05f;
        const double start = longer.start, end = longer.end;
        longer = velmorin::tape::parseBlock(bytes);
        longer.soft = soft;
        longer.take = 1;
        longer.start = start;
        longer.end = end;
        ASSERT_EQ(longer.bytes.size(), tape[4].bytes.size() + 1);
        ASSERT_EQ(longer.state, BlockState::headerCrcError);

        const MergedTape merged = mergeTakes(takes);
        ASSERT_EQ(merged.blocks.size(), tape.size());
        const auto& four = merged.blocks[4];
        EXPECT_EQ(originText(four), goodHeader ? "merged 1+2" : "merged 1+2 repaired") << four.note;
        EXPECT_EQ(four.block.bytes, tape[4].bytes);
    }
}

TEST(Merge, TheRepairFlipsBitsOfTheSumThatNoCopyAloneReadsAsSurelyAsACopyCounts)
{
    // Block 4 in two takes, take 2 with a dropout that take 1 covers.
    // - Take 1 reads bit B wrong, as surely as a copy may count; take 2 reads it right,
    //   weakly. The sum is wrong at B but less sure than one copy: the repair flips it.
    // - Both takes read three bits X wrong and sure of it (a crease in the tape), which the soft
    //   values cannot show; take 2 is cut short before the last bytes, and a bit B there,
    //   which only take 1 holds and reads right, as surely as a copy may count, has X's
    //   syndrome. Flipping B would make the CRC hold by chance: it is not flipped.
    const auto tape = makeTape(threeFiles, 3, 11);
    const auto s = crc_syndromes::dataSyndromes(tape[4].bytes);
    using D = Damage;
    auto flip = [&](size_t bit) { return Damage{4, D::confident, s.dataAt + bit / 8, 1, static_cast<uint8_t>(1u << (bit % 8))}; };
    for (const bool chance : {false, true}) {
        SCOPED_TRACE(chance ? "a bit only one copy holds" : "a bit the copies disagree on");
        const size_t b = chance ? 256 * 8 - 3 : 1000;
        std::vector<Damage> first = {flip(b)}, second = {{4, D::weak, s.dataAt + 200, 4}};
        if (chance) {
            const std::vector<size_t> x = crc_syndromes::bitsWithSyndrome(s, s.ofBit[b], 3, {b}, 400);
            ASSERT_EQ(x.size(), 3u);
            first.clear();
            second = {{4, D::cut, tape[4].bytes.size() - 5}};
            for (size_t bit : x)
                first.push_back(flip(bit)), second.push_back(flip(bit));
        }
        auto takes = makeTakes(tape, {{first}, {second, 0, 1, true, 1, 8}});
        if (!chance)
            readAs(takes[1][4], s.dataAt * 8 + b, 0.09f);  // as sure as wrong once in 8

        const MergedTape merged = mergeTakes(takes);
        ASSERT_EQ(merged.blocks.size(), tape.size());
        const auto& four = merged.blocks[4];
        if (chance) {
            EXPECT_FALSE(isGood(four.block.state)) << originText(four);
        } else {
            EXPECT_EQ(originText(four), "merged 1+2 repaired") << four.note;
            EXPECT_EQ(four.block.bytes, tape[4].bytes);
        }
    }
}

TEST(Merge, AMendIntoAnotherHeaderIsRefused)
{
    // Block 4: take 1 reads its header right, three bits of its addresses weakly, and its data
    // with a dropout; take 2 reads those three bits wrong and surely (a crackle), and one bit
    // of the spare bytes or the CRC weakly, whose flip makes the header's CRC hold with the
    // crackle in it. The sum holds the crackle surely. When take 1 reads that bit surely, no
    // fix of the sum is sure, take 1 alone has too many wrong bits, and take 2 alone is mended
    // into a header with other addresses; when take 1 reads it weakly too, the sum itself is.
    // Take 1's good header says which block this is: never another block's bytes as good.
    namespace format = velmorin::tape::format;
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    const std::vector<uint8_t>& bytes = tape[4].bytes;
    const size_t zero = format::nameAt + tape[4].header.name.size();
    const size_t fields = format::fieldsAt(zero), crcAt = format::headerCrcAt(zero);
    auto crcOf = [&](const std::vector<uint8_t>& b) {
        return velmorin::tape::tapeCrc(std::span<const uint8_t>(b).subspan(format::nameAt, crcAt - format::nameAt));
    };
    // What a bit's flip does to the header's CRC as computed against the CRC as read.
    auto syndrome = [&](size_t bit) -> uint16_t {
        const size_t byte = bit / 8;
        if (byte >= crcAt)
            return static_cast<uint16_t>(1u << (bit % 8 + (byte == crcAt ? 8 : 0)));
        std::vector<uint8_t> flipped = bytes;
        flipped[byte] ^= static_cast<uint8_t>(1u << (bit % 8));
        return static_cast<uint16_t>(crcOf(flipped) ^ crcOf(bytes));
    };
    // The weak bit: one of the spare bytes or the CRC (never the name or the length, which
    // would move the block's end).
    std::map<uint16_t, size_t> spare;
    for (size_t byte = fields + format::spareAt; byte < crcAt + format::crcBytes; ++byte)
        for (size_t b = 0; b < 8; ++b)
            spare[syndrome(byte * 8 + b)] = byte * 8 + b;
    std::vector<size_t> crackle;
    size_t weakBit = 0;
    const size_t addresses = (fields + format::loadAt) * 8, addressesEnd = (fields + format::execAt + 4) * 8;
    for (size_t i = addresses; crackle.empty() && i < addressesEnd; ++i)
        for (size_t j = i + 1; crackle.empty() && j < addressesEnd; ++j)
            for (size_t k = j + 1; crackle.empty() && k < addressesEnd; ++k)
                if (const auto f = spare.find(static_cast<uint16_t>(syndrome(i) ^ syndrome(j) ^ syndrome(k)));
                    f != spare.end()) {
                    crackle = {i, j, k};
                    weakBit = f->second;
                }
    ASSERT_EQ(crackle.size(), 3u);

    auto weaken = [](Block& b, size_t bit) { b.soft[bit] = b.soft[bit] > 0 ? 0.02f : -0.02f; };
    for (const bool bothWeak : {false, true}) {
        SCOPED_TRACE(bothWeak ? "the sum mended" : "take 2 mended alone");
        auto takes = makeTakes(tape, {{{{4, D::weak, 100, 3}}}, {{}, 0, 1, true, 1, 8}});
        Block& first = takes[0][4];
        ASSERT_TRUE(first.headerOk);
        ASSERT_FALSE(isGood(first.state));
        for (size_t bit : crackle)
            weaken(first, bit);
        if (bothWeak)
            weaken(first, weakBit);
        Block& second = takes[1][4];
        std::vector<uint8_t> crackled = second.bytes;
        for (size_t bit : crackle)
            crackled[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        Block reread = velmorin::tape::parseBlock(crackled);
        reread.soft = second.soft;
        for (size_t bit : crackle)
            reread.soft[bit] = -reread.soft[bit];
        reread.start = second.start;
        reread.end = second.end;
        second = reread;
        weaken(second, weakBit);
        ASSERT_FALSE(second.headerOk);

        const MergedTape merged = mergeTakes(takes);
        ASSERT_EQ(merged.blocks.size(), tape.size());
        const auto& four = merged.blocks[4];
        EXPECT_EQ(four.copies.size(), 2u);
        if (isGood(four.block.state)) {
            EXPECT_EQ(four.block.bytes, tape[4].bytes) << originText(four);
        }
    }
}

TEST(Merge, OneBitReadLoudDoesNotOutvoteTwoCopies)
{
    // Block 6: take 1 reads bits wrong and twenty times as loud as its other bits (a click,
    // or a crackle of four bits, too many for the repair); takes 2 and 3 read them right
    // (surely, or with some doubt: as sure as a bit wrong once in 900), each with a dropout
    // elsewhere.
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    struct Case {
        std::vector<size_t> loud;  // bytes whose bit 4 take 1 reads loud
        float doubt;               // the other takes' magnitude there; 0: as read
    };
    for (const Case& c : {Case{{90}, 0}, Case{{90, 100, 110, 120}, 0.3f}}) {
        std::vector<Damage> crackle;
        for (size_t at : c.loud)
            crackle.push_back({6, D::confident, at, 1, 0x10});
        auto takes = makeTakes(tape, {{crackle},
                                      {{{6, D::weak, 150, 3}}, 0, 1, true, 1, 8},
                                      {{{6, D::weak, 220, 3}}, 0, 1, true, 1, 9}});
        for (size_t at : c.loud) {
            takes[0][6].soft[at * 8 + 4] *= 20;
            for (size_t k = 1; k < takes.size() && c.doubt > 0; ++k)
                readAs(takes[k][6], at * 8 + 4, c.doubt);
        }
        const MergedTape merged = mergeTakes(takes);
        ASSERT_EQ(merged.blocks.size(), tape.size()) << c.loud.size();
        EXPECT_EQ(originText(merged.blocks[6]), "merged 1+2+3") << c.loud.size();
        EXPECT_EQ(merged.blocks[6].block.bytes, tape[6].bytes) << c.loud.size();
    }
}

TEST(Merge, ACopyWithoutSoftValuesCountsAsABitReadWrongOnceIn1100)
{
    // Block 4's copies: the classic decoder's (no soft values) and the robust decoder's, each
    // damaged. Bits X of it are read wrong by one side and right by the other, the soft
    // copies' bits there doubtful: as sure as a bit read wrong once in 1,100, the classic copy
    // outweighs one such bit and is outweighed by two.
    const auto tape = makeTape(threeFiles, 3, 11);
    const size_t x[] = {60, 90, 130, 170};  // bytes whose bit 3 is one of X
    using D = Damage;
    std::vector<Damage> xWrong;
    for (size_t at : x)
        xWrong.push_back({4, D::confident, at, 1, 0x08});
    struct Case {
        const char* what;
        std::vector<TakePlan> takes;
        float doubt;  // the soft copies' magnitude at X (their sure bits read 0.6 to 1.4)
        std::string origin;
    };
    const Case cases[] = {
        {"the classic copy reads X wrong, two robust copies right",
         {{{{4, D::weak, 200, 3}}}, {{{4, D::weak, 40, 3}}, 0, 1, true, 1, 8}, {xWrong, 0, 1, false, 1, 9}},
         0.19f,
         "merged 1+2+3"},
        {"one robust copy reads X wrong, the classic copy right",
         {{xWrong}, {{{4, D::confident, 220, 1, 0x01}}, 0, 1, false, 1, 8}},
         0.2f,
         "merged 1+2"},
    };
    for (const Case& c : cases) {
        auto takes = makeTakes(tape, c.takes);
        for (auto& take : takes)
            if (!take[4].soft.empty())
                for (size_t at : x)
                    readAs(take[4], at * 8 + 3, c.doubt);
        const MergedTape merged = mergeTakes(takes);
        ASSERT_EQ(merged.blocks.size(), tape.size()) << c.what;
        EXPECT_EQ(originText(merged.blocks[4]), c.origin) << c.what;
        EXPECT_EQ(merged.blocks[4].block.bytes, tape[4].bytes) << c.what;
    }
}

TEST(Merge, CopiesThatDisagreeWhereBothReadSurelyAreMendedOnlyAsTheOthersBearOut)
{
    // Block 4 in two takes: take 1 reads four bits X wrong and sure of it (a crackle its soft
    // values do not show), take 2 reads them right though less surely. That the copies disagree
    // in four bits both read surely, where their noise explains none, says their odds are not
    // to be believed: the sum is not repaired, and a copy is mended alone only by flips the
    // other copy bears out.
    // - Take 2 has a dropout of its own, and two more bits W, read weakly right by both, have
    //   X's syndrome: flipping them makes take 1's CRC hold, by chance. Take 2 reads W as take 1
    //   did: the block stays damaged.
    // - Take 2 reads two bits W wrong, weakly, where take 1 reads them right and surely, and
    //   nothing else wrong: its own repair flips W, which take 1 bears out.
    const auto tape = makeTape(threeFiles, 3, 11);
    const auto s = crc_syndromes::dataSyndromes(tape[4].bytes);
    const std::vector<size_t> w = {1000, 1400};  // data bits
    const std::vector<size_t> x = crc_syndromes::bitsWithSyndrome(s, s.ofBit[w[0]] ^ s.ofBit[w[1]], 4, w, 400);
    ASSERT_EQ(x.size(), 4u);
    std::vector<Damage> xWrong;
    for (size_t bit : x)
        xWrong.push_back({4, Damage::confident, s.dataAt + bit / 8, 1, static_cast<uint8_t>(1u << (bit % 8))});
    std::vector<Damage> wWrong;
    for (size_t bit : w)
        wWrong.push_back({4, Damage::confident, s.dataAt + bit / 8, 1, static_cast<uint8_t>(1u << (bit % 8))});
    std::vector<uint8_t> chance = tape[4].bytes;
    for (const auto& bits : {x, w})
        for (size_t bit : bits)
            chance[s.dataAt + bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    ASSERT_EQ(velmorin::tape::parseBlock(chance).state, BlockState::ok);

    for (const bool chanceFix : {true, false}) {
        SCOPED_TRACE(chanceFix ? "a chance fix of take 1" : "take 2's own weak bits");
        const std::vector<Damage> second = chanceFix ? std::vector<Damage>{{4, Damage::weak, s.dataAt + 20, 3}} : wWrong;
        auto takes = makeTakes(tape, {{xWrong}, {second, 0, 1, true, 1, 8}});
        for (size_t bit : x)
            readAs(takes[1][4], s.dataAt * 8 + bit, 0.33f);  // as sure as wrong once in 1,800
        for (size_t bit : w) {
            readAs(takes[1][4], s.dataAt * 8 + bit, 0.02f);
            if (chanceFix)
                readAs(takes[0][4], s.dataAt * 8 + bit, 0.02f);
        }

        const MergedTape merged = mergeTakes(takes);
        ASSERT_EQ(merged.blocks.size(), tape.size());
        const auto& four = merged.blocks[4];
        EXPECT_NE(four.note.find("disagrees with the others in 4 bits both read surely: not repaired"), std::string::npos) << four.note;
        if (chanceFix) {
            EXPECT_FALSE(isGood(four.block.state)) << originText(four);
        } else {
            EXPECT_EQ(originText(four), "repaired 2");
            EXPECT_EQ(four.block.bytes, tape[4].bytes);
        }
        for (size_t i = 0; i < tape.size(); ++i)
            if (i != 4) {
                EXPECT_EQ(merged.blocks[i].block.bytes, tape[i].bytes) << i;
            }
    }
}

TEST(Merge, OfThreeCopiesOneThatDisagreesWhereAllReadSurelyLeavesTheSum)
{
    // Block 4 in three takes: take 1 reads four bits X wrong and sure of it (a crackle its soft
    // values do not show); takes 2 and 3 read them right, less surely, and each has a dropout
    // the other covers. The sum of all three is wrong at X, weakly. Take 1 disagrees with the
    // others in four bits all read surely, where their noise explains none: it leaves, and the
    // other two give the block.
    const auto tape = makeTape(threeFiles, 3, 11);
    const size_t at = tape[4].bytes.size() - 256 - 2;  // data offset
    using D = Damage;
    const std::vector<size_t> x = {300, 701, 1102, 1503};  // data bits
    std::vector<Damage> xWrong;
    for (size_t bit : x)
        xWrong.push_back({4, D::confident, at + bit / 8, 1, static_cast<uint8_t>(1u << (bit % 8))});
    auto takes = makeTakes(tape, {{xWrong}, {{{4, D::weak, at + 40, 4}}, 0, 1, true, 1, 8},
                                  {{{4, D::weak, at + 220, 4}}, 0, 1, true, 1, 9}});
    for (size_t t = 1; t < 3; ++t)
        for (size_t bit : x)
            readAs(takes[t][4], at * 8 + bit, 0.2f);  // each as sure as wrong once in 90

    const MergedTape merged = mergeTakes(takes);
    ASSERT_EQ(merged.blocks.size(), tape.size());
    const auto& four = merged.blocks[4];
    EXPECT_EQ(originText(four), "merged 2+3") << four.note;
    EXPECT_EQ(four.block.bytes, tape[4].bytes);
    EXPECT_NE(four.note.find("take 1 disagrees with the others in 4 bits both read surely: left out"), std::string::npos) << four.note;
    ASSERT_EQ(four.copies.size(), 3u);
    EXPECT_TRUE(four.copies[0].leftOut);
    EXPECT_FALSE(four.copies[1].leftOut);
}

namespace {

// The copy as a framer reading frames of ten back to back would give it had its bit clock
// slipped inside byte at (after its third data bit): shift bits dropped there (shift > 0) or
// -shift bits too many read (shift < 0); every frame after is read that many bits off, the
// last ones into the tone after the block. The bits keep the confidence they were read with.
Block slipped(const Block& copy, size_t at, int shift)
{
    struct Bit {
        int value;
        float magnitude;
    };
    std::vector<Bit> stream;
    for (size_t i = 0; i < copy.bytes.size(); ++i) {
        stream.push_back({0, 1.0f});
        for (size_t k = 0; k < 8; ++k)
            stream.push_back({(copy.bytes[i] >> k) & 1, std::fabs(copy.soft[i * 8 + k])});
        stream.push_back({1, 1.0f});
    }
    const auto slipAt = static_cast<std::ptrdiff_t>(at * 10 + 4);
    if (shift > 0)
        stream.erase(stream.begin() + slipAt, stream.begin() + slipAt + shift);
    else
        stream.insert(stream.begin() + slipAt, static_cast<size_t>(-shift), Bit{1, 0.9f});
    stream.resize(copy.bytes.size() * 10, Bit{1, 1.0f});
    std::vector<uint8_t> bytes(copy.bytes.size());
    std::vector<float> soft(copy.soft.size());
    for (size_t i = 0; i < bytes.size(); ++i)
        for (size_t k = 0; k < 8; ++k) {
            const Bit& b = stream[i * 10 + 1 + k];
            bytes[i] |= static_cast<uint8_t>(b.value << k);
            soft[i * 8 + k] = b.value ? b.magnitude : -b.magnitude;
        }
    Block out = velmorin::tape::parseBlock(bytes);
    out.soft = std::move(soft);
    out.take = copy.take;
    out.start = copy.start;
    out.end = copy.end;
    out.startSample = copy.startSample;
    out.endSample = copy.endSample;
    return out;
}

} // namespace

TEST(Merge, ACopyWhoseClockSlippedAddsItsLaterBitsWhereTheyLineUp)
{
    // Block 4 in two takes. Take 1 reads it surely but its bit clock slips at byte 100: a bit
    // dropped or one too many, every byte after misframed (and, in one case, the copy cut short
    // further on, as a hold that ended). Take 2 reads it in step, with a dropout of five bytes
    // before the slip and one of a byte or two after it: too much for its repair alone, and the
    // copies' sum as read disagrees surely from byte 100 on. With take 1's later bits taken
    // where they line up, only the bits take 1 read as start and stop bits rest on take 2's
    // dropout there, and the repair mends those.
    const auto tape = makeTape(threeFiles, 3, 11);
    using D = Damage;
    struct Case {
        int shift;
        size_t cut;    // take 1's copy ends here; 0: whole
        size_t after;  // bytes of take 2's dropout after the slip, at byte 150
    };
    for (const Case& c : {Case{1, 0, 2}, Case{-1, 0, 2}, Case{2, 200, 1}, Case{-2, 0, 1}}) {
        const std::string what = "shift " + std::to_string(c.shift);
        auto takes = makeTakes(tape, {{}, {{{4, D::weak, 40, 5}, {4, D::weak, 150, c.after}}, 0, 1, true, 1, 8}});
        Block& one = takes[0][4];
        one = slipped(one, 100, c.shift);
        if (c.cut) {
            one.bytes.resize(c.cut);
            one.soft.resize(c.cut * 8);
            one.state = BlockState::cutShort;
        }
        ASSERT_FALSE(isGood(one.state)) << what;
        ASSERT_FALSE(isGood(takes[1][4].state)) << what;

        const MergedTape merged = mergeTakes(takes);
        ASSERT_EQ(merged.blocks.size(), tape.size()) << what;
        const auto& four = merged.blocks[4];
        EXPECT_EQ(originText(four), "merged 1+2 repaired") << what << ": " << four.note;
        EXPECT_EQ(four.block.bytes, tape[4].bytes) << what;
        ASSERT_EQ(four.copies.size(), 2u) << what;
        EXPECT_EQ(four.copies[0].slip, c.shift) << what;
        EXPECT_EQ(four.copies[1].slip, 0) << what;
        // Where it slipped is known to within a few bits: inside byte 100, or where 101 begins.
        const bool said = four.note.find("take 1 slips at byte 100 (") != std::string::npos
                          || four.note.find("take 1 slips at byte 101 (") != std::string::npos;
        EXPECT_TRUE(said) << four.note;
    }
}
