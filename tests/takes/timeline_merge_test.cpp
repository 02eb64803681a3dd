// Takes merged below blocks: whatever mix of damaged, incomplete and rebuilt copies, the
// merged timeline is the tape: its streams without tone, bytes between blocks, cycles,
// silences and tones, with each block's bytes as merged, in either order of the takes.
#include "takes/timeline_merge.h"
#include "tape/compare.h"
#include "tape/custom_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace velmorin;
using tape::Timeline;

namespace {

std::vector<uint8_t> blockOf(const std::string& name, uint16_t number, size_t length, uint8_t flag)
{
    tape::BlockHeader h;
    h.name = name;
    h.number = number;
    h.flag = flag;
    std::vector<uint8_t> data(length);
    std::iota(data.begin(), data.end(), uint8_t{7});
    return tape::blockBytes(h, data);
}

std::vector<uint8_t> unsynced(std::vector<uint8_t> bytes)
{
    bytes[0] ^= 0x01;
    return bytes;
}

// How one take heard the tape.
struct Heard {
    int damagedByteOfA = -1;   // a data byte of block A read wrong
    bool lostB = false;        // a dropout where block B was
    bool streamBitWrong = false; // two bits of a byte of the loader's stream read wrong, weakly
    bool streamUnframed = false; // the stream kept as bits, its framing not decided
    // The stream's first data bit: read right this surely (> 0), or wrong this loud (< 0, a
    // click); 0: as the rest.
    float firstStreamBit = 0;
    bool bUnsynced = false;    // block B's sync byte read wrong: its bytes lie in no block
    bool lostCycles = false;   // the cycles after block B heard as silence
    bool bTwice = false;       // block B read again after a short tone (the tape wound back)
    bool cUnframed = false;    // block C kept as bits, its framing not decided
    // The stream read faintly throughout: every soft value under the timeline's resolution.
    bool streamFaint = false;
};

// Data bits of the stream's third byte: flipped together, its parity still holds.
constexpr size_t wrongBits[] = {24, 25};

// A protected tape: a loader's 8E1 stream with no tone before block A (its header 8N1, its
// data 8E1), two bytes after A's CRC, block B, cycles, a silence, block C.
Timeline tapeAsHeard(const Heard& heard)
{
    const tape::Framing e81{8, tape::Parity::even, 1, false};
    std::vector<uint8_t> stream, bits;
    std::vector<float> soft;
    for (int i = 0; i < 60; ++i)
        stream.push_back(static_cast<uint8_t>(i * 37 + 5));
    for (uint8_t value : stream) {
        bits.push_back(0);
        for (int b = 0; b < 8; ++b)
            bits.push_back(value >> b & 1);
        bits.push_back(static_cast<uint8_t>(tape::parityBit(value, 8, tape::Parity::even)));
        bits.push_back(1);
    }
    const float streamLevel = heard.streamFaint ? Timeline::softStep / 4 : 1.0f;
    for (uint8_t b : bits)
        soft.push_back(b ? streamLevel : -streamLevel);
    if (heard.firstStreamBit != 0) {
        const size_t first = 1;  // after the start bit
        if (heard.firstStreamBit < 0)
            bits[first] ^= 1;
        soft[first] = (bits[first] ? 1.0f : -1.0f) * std::fabs(heard.firstStreamBit);
    }
    if (heard.streamBitWrong)
        for (size_t w : wrongBits) {
            bits[w] ^= 1;
            soft[w] = bits[w] ? 0.25f : -0.25f;
        }

    std::vector<uint8_t> a = blockOf("A", 0, 40, 0);
    if (heard.damagedByteOfA >= 0)
        a[tape::parseBlock(a).dataOffset() + static_cast<size_t>(heard.damagedByteOfA)] ^= 0x10;
    const std::vector<uint8_t> b = blockOf("A", 1, 30, 0);
    const std::vector<uint8_t> c = blockOf("A", 2, 20, 0x80);

    Timeline t;
    t.addTone(2400);
    if (heard.streamUnframed)
        t.addBits(bits, soft);
    else
        t.addFramedBits(bits, e81, soft);
    t.addBytes(std::span(a).first(20));
    t.addBytes(std::span(a).subspan(20), e81);
    t.addBytes(std::vector<uint8_t>{0x13, 0x14});
    t.addTone(1000);
    if (heard.lostB)
        t.addSilence(static_cast<double>(b.size()) * 10 / 1200);
    else if (heard.bUnsynced)
        t.addBytes(unsynced(b));
    else
        t.addBytes(b);
    if (heard.bTwice) {
        t.addTone(1000);
        t.addBytes(b);
    }
    if (heard.lostCycles)
        t.addSilence(16.0 / 2400);
    else
        t.addCycles(std::vector<uint8_t>{0xF0, 0xCC}, 16, false, true);
    t.addSilence(1);
    t.addTone(1200);
    if (heard.cUnframed) {
        std::vector<uint8_t> cBits;
        for (uint8_t value : c) {
            cBits.push_back(0);
            for (int bit = 0; bit < 8; ++bit)
                cBits.push_back(value >> bit & 1);
            cBits.push_back(1);
        }
        t.addBits(cBits);
    } else {
        t.addBytes(c);
    }
    t.addTone(3600);
    return t;
}

struct Merged {
    takes::MergedTimeline merged;
    std::vector<tape::Block> blocks;
};

Merged mergeOf(std::vector<takes::TakeTape> tapes)
{
    std::vector<std::vector<tape::Block>> blocks;
    for (size_t i = 0; i < tapes.size(); ++i) {
        // A take rebuilt from good blocks has them where their places are.
        tape::FoundBlocks found = tape::findBlocks(tapes[i].timeline);
        if (tapes[i].places.empty())
            tapes[i].places = found.places;
        for (tape::Block& b : found.blocks)
            b.take = static_cast<int>(i);
        blocks.push_back(std::move(found.blocks));
    }
    const takes::MergedTape mergedBlocks = takes::mergeTakes(blocks);
    Merged out{takes::mergeTimelines(tapes, blocks, mergedBlocks), takes::blocksOf(mergedBlocks)};
    return out;
}

takes::TakeTape heardTake(const Heard& heard)
{
    return {tapeAsHeard(heard), {}, false};
}

// The stretches' kinds, framings and lengths in bits: the chunks a UEF of it has.
std::vector<std::string> shapeOf(const Timeline& t)
{
    std::vector<std::string> shape;
    for (const tape::Stretch& s : t.stretches())
        shape.push_back(std::to_string(static_cast<int>(s.kind)) + (s.framed ? " framed " : " ") +
                        std::to_string(s.framing.bitsPerByte()) + " " + std::to_string(s.count));
    return shape;
}

uint64_t customBits(const Timeline& t, std::span<const tape::BlockPlace> places)
{
    uint64_t bits = 0;
    for (const tape::CustomData& c : tape::customData(t, places))
        bits += c.bits;
    return bits;
}

} // namespace

TEST(TimelineMerge, TheTapeWhateverEachTakeMissedInEitherOrder)
{
    const Timeline tape = tapeAsHeard({});
    const tape::TapeBits original = tape::tapeBits(tape);
    const tape::FoundBlocks found = tape::findBlocks(tape);
    struct Case {
        const char* what;
        std::vector<Heard> takes;
        bool withRebuilt = false;  // and a take that gave blocks only
    };
    const std::vector<Case> cases = {
        {"one take's block damaged", {{3, false, false}, {}}},
        {"no take holds the block cleanly: its bytes are the vote's", {{1}, {5}, {9}}},
        {"a take lost a block in a dropout", {{-1, true, false}, {}}},
        {"weak wrong bits of the stream outvoted by the other take", {{-1, false, true}, {}}},
        {"weak wrong bits of the stream outvoted by a take that read all of it faintly",
         {{-1, false, true}, {.streamFaint = true}}},
        {"the stream unframed in one take: the copy whose bytes frame is taken", {{-1, false, false, true}, {}}},
        {"a take of blocks only beside one that heard everything", {{}}, true},
        {"a take of blocks only beside damaged ones", {{2, false, false}, {-1, true, false}}, true},
    };
    for (const Case& c : cases) {
        std::vector<takes::TakeTape> tapes;
        for (const Heard& h : c.takes)
            tapes.push_back(heardTake(h));
        if (c.withRebuilt) {
            // Its leads measured 5 % long: a tone heard counts before one rebuilt.
            std::vector<tape::Block> measured = found.blocks;
            for (tape::Block& b : measured)
                b.leadSeconds *= 1.05;
            tapes.push_back(takes::tapeFromBlocks(measured));
        }
        for (int order = 0; order < 2; ++order) {
            SCOPED_TRACE(std::string(c.what) + (order ? ", takes the other way round" : ""));
            if (order)
                std::reverse(tapes.begin(), tapes.end());
            std::vector<takes::TakeTape> copies;
            for (const takes::TakeTape& t : tapes)
                copies.push_back({t.timeline, t.places, t.rebuilt});
            const Merged m = mergeOf(std::move(copies));
            EXPECT_EQ(tape::differences(original, tape::tapeBits(m.merged.timeline)), "");
            EXPECT_EQ(shapeOf(m.merged.timeline), shapeOf(tape));
            ASSERT_EQ(m.merged.places.size(), m.blocks.size());
            for (const tape::Block& b : m.blocks)
                EXPECT_TRUE(tape::isGood(b.state)) << b.header.number;
            // The places given are the blocks': what lies outside them is the tape's custom data.
            EXPECT_EQ(customBits(m.merged.timeline, m.merged.places), customBits(tape, found.places));
        }
    }
}

TEST(TimelineMerge, AStreamOneTakeHoldsWhereTheOtherFoundAFragmentIsKept)
{
    // The second take found a block in the stream (a fragment with a damaged header that the
    // first take reads as data), and gave blocks only: the first take's stream stands for it.
    Timeline heard = tapeAsHeard({});
    const tape::FoundBlocks found = tape::findBlocks(heard);
    std::vector<tape::Block> fragmented = found.blocks;
    tape::Block fragment = tape::parseBlock(blockOf("A", 0, 40, 0));
    fragment.bytes.resize(12);
    fragment.bytes[3] ^= 0x40;
    fragment = tape::parseBlock(fragment.bytes);
    fragment.start = found.blocks[0].start - 0.4;
    fragment.end = fragment.start + 0.1;
    fragmented.insert(fragmented.begin(), fragment);
    for (size_t i = 1; i < fragmented.size(); ++i)
        fragmented[i].take = 1;
    fragmented[0].take = 1;

    std::vector<takes::TakeTape> tapes;
    tapes.push_back({heard, found.places, false});
    tapes.push_back(takes::tapeFromBlocks(fragmented));
    std::vector<std::vector<tape::Block>> blocks = {found.blocks, fragmented};
    for (tape::Block& b : blocks[0])
        b.take = 0;
    const takes::MergedTape merged = takes::mergeTakes(blocks);
    const takes::MergedTimeline out = takes::mergeTimelines(tapes, blocks, merged);
    EXPECT_EQ(tape::differences(tape::tapeBits(heard), tape::tapeBits(out.timeline)), "");
}

TEST(TimelineMerge, ADecodersBlocksArePlacedInItsOwnTimeline)
{
    // A decoder's blocks, its clock a little off the timeline's, and one block its timeline does
    // not hold (read where the transcript kept other bits).
    const Timeline heard = tapeAsHeard({});
    const tape::FoundBlocks found = tape::findBlocks(heard);
    std::vector<tape::Block> decoded = found.blocks;
    for (tape::Block& b : decoded)
        b.start += 0.05;
    tape::Block stranger = tape::parseBlock(blockOf("X", 0, 10, 0x80));
    stranger.start = decoded[1].start - 0.5;
    decoded.insert(decoded.begin() + 1, stranger);

    const takes::TakeTape tape = takes::tapeOf(heard, decoded);
    ASSERT_EQ(tape.places.size(), decoded.size());
    for (size_t i = 0, j = 0; i < decoded.size(); ++i) {
        if (i == 1) {
            EXPECT_EQ(tape.places[i].begin.stretch, heard.size());
            continue;
        }
        EXPECT_EQ(tape.places[i].begin.stretch, found.places[j].begin.stretch) << i;
        EXPECT_EQ(tape.places[i].begin.bit, found.places[j].begin.bit) << i;
        EXPECT_EQ(tape.places[i].end.bit, found.places[j].end.bit) << i;
        ++j;
    }
    EXPECT_FALSE(takes::tapeOf({}, decoded).timeline.empty());
}

TEST(TimelineMerge, OneCopyReadingABitLoudDoesNotOutvoteTwo)
{
    // A click in one take turns a bit of the stream and reads it ten times as loud as the rest;
    // two takes read it right, half as sure again as the rest. Each counts at most twice its
    // median: two plain copies outvote the click, in any order of the takes.
    const Timeline tape = tapeAsHeard({});
    Heard clicked, plain;
    clicked.firstStreamBit = -10;
    plain.firstStreamBit = 1.5f;
    for (int clickedTake = 0; clickedTake < 3; ++clickedTake) {
        SCOPED_TRACE("the click in take " + std::to_string(clickedTake + 1));
        std::vector<takes::TakeTape> tapes;
        for (int take = 0; take < 3; ++take)
            tapes.push_back(heardTake(take == clickedTake ? clicked : plain));
        const Merged m = mergeOf(std::move(tapes));
        EXPECT_EQ(tape::differences(tape::tapeBits(tape), tape::tapeBits(m.merged.timeline)), "");
    }
}

TEST(TimelineMerge, AStretchAcrossAGoodBlockDoesNotStandForIt)
{
    // Take 2 heard block B as bytes in no block (its sync byte read wrong) and the cycles after
    // it that take 1 lost: from block A to block C it holds more bits than take 1 does. Block B
    // is good in take 1, so it stays in the merged tape, a block where it was.
    const Timeline tape = tapeAsHeard({});
    Heard lostCycles, unsyncedB;
    lostCycles.lostCycles = true;
    unsyncedB.bUnsynced = true;
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order ? "take 2 first" : "take 1 first");
        std::vector<takes::TakeTape> tapes = {heardTake(lostCycles), heardTake(unsyncedB)};
        if (order)
            std::reverse(tapes.begin(), tapes.end());
        const Merged m = mergeOf(std::move(tapes));
        const tape::FoundBlocks found = tape::findBlocks(m.merged.timeline);
        ASSERT_EQ(found.blocks.size(), 3u);
        for (size_t i = 0; i < found.blocks.size(); ++i) {
            EXPECT_TRUE(tape::isGood(found.blocks[i].state)) << i;
            EXPECT_EQ(found.blocks[i].bytes, tape::findBlocks(tape).blocks[i].bytes) << i;
        }
    }
}

TEST(TimelineMerge, ABlockReadTwiceInATakeIsOnTheTapeOnce)
{
    const Timeline tape = tapeAsHeard({});
    Heard twice;
    twice.bTwice = true;
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order ? "the take that read it twice first" : "the take that read it twice second");
        std::vector<takes::TakeTape> tapes = {heardTake({}), heardTake(twice)};
        if (order)
            std::reverse(tapes.begin(), tapes.end());
        const Merged m = mergeOf(std::move(tapes));
        EXPECT_EQ(tape::differences(tape::tapeBits(tape), tape::tapeBits(m.merged.timeline)), "");
    }
}

TEST(TimelineMerge, ABlockItsTakesTimelineDoesNotHoldIsNoAnchor)
{
    // The decoder of take 1 gave a block X between A and B that its transcript does not hold:
    // X has no place there, so nothing of take 1's tape is taken as lying before or after it.
    // The merged tape holds every block once, X where its time puts it.
    const Timeline heard = tapeAsHeard({});
    const tape::FoundBlocks found = tape::findBlocks(heard);
    std::vector<tape::Block> decoded = found.blocks;
    tape::Block stranger = tape::parseBlock(blockOf("X", 0, 10, 0x80));
    stranger.start = decoded[1].start - 0.5;
    stranger.end = stranger.start + 0.1;
    decoded.insert(decoded.begin() + 1, stranger);
    std::vector<std::vector<tape::Block>> blocks = {decoded, found.blocks};
    for (size_t take = 0; take < blocks.size(); ++take)
        for (tape::Block& b : blocks[take])
            b.take = static_cast<int>(take);
    const std::vector<takes::TakeTape> tapes = {takes::tapeOf(heard, decoded), {heard, found.places, false}};
    ASSERT_EQ(tapes[0].places[1].begin.stretch, heard.size());
    const takes::MergedTape merged = takes::mergeTakes(blocks);
    const takes::MergedTimeline out = takes::mergeTimelines(tapes, blocks, merged);

    std::vector<std::vector<uint8_t>> expected, got;
    for (const tape::Block& b : decoded)
        expected.push_back(b.bytes);
    for (const tape::Block& b : tape::findBlocks(out.timeline).blocks)
        got.push_back(b.bytes);
    EXPECT_EQ(got, expected);
}

TEST(TimelineMerge, ADecodersBlockIsNotPlacedAtItsTwinsPlace)
{
    // The same two blocks saved twice, the second save 20 s after the first; the transcript
    // lost the first save's first block (a dropout). That block has no place: it is not put
    // where the second save's copy of it is, nor is any block after it moved along.
    const std::vector<uint8_t> a = blockOf("TWIN", 0, 30, 0), b = blockOf("TWIN", 1, 20, 0x80);
    auto tapeOf = [&](bool lostFirst) {
        Timeline t;
        for (int save = 0; save < 2; ++save) {
            t.addTone(save ? 48000 : 2400);
            if (save == 0 && lostFirst)
                t.addSilence(static_cast<double>(a.size()) * 10 / 1200);
            else
                t.addBytes(a);
            t.addTone(1000);
            t.addBytes(b);
        }
        t.addTone(2400);
        return t;
    };
    const std::vector<tape::Block> decoded = tape::findBlocks(tapeOf(false)).blocks;
    ASSERT_EQ(decoded.size(), 4u);
    const Timeline transcript = tapeOf(true);
    const tape::FoundBlocks held = tape::findBlocks(transcript);
    ASSERT_EQ(held.blocks.size(), 3u);

    const takes::TakeTape placed = takes::tapeOf(transcript, decoded);
    ASSERT_EQ(placed.places.size(), 4u);
    EXPECT_EQ(placed.places[0].begin.stretch, transcript.size());
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(placed.places[i].begin.stretch, held.places[i - 1].begin.stretch) << i;
        EXPECT_EQ(placed.places[i].begin.bit, held.places[i - 1].begin.bit) << i;
    }
}

TEST(TimelineMerge, ABlockWhoseCopyHoldsTheMergedBytesStandsAsHeard)
{
    // Block C kept as bits in both takes (its framing not decided): its copy holds the merged
    // bytes, so its stretch is written as it stands, not as bytes framed anew.
    Heard unframed;
    unframed.cUnframed = true;
    const Timeline tape = tapeAsHeard(unframed);
    const Merged m = mergeOf({heardTake(unframed), heardTake(unframed)});
    EXPECT_EQ(tape::differences(tape::tapeBits(tape), tape::tapeBits(m.merged.timeline)), "");
    EXPECT_EQ(shapeOf(m.merged.timeline), shapeOf(tape));
}

TEST(TimelineMerge, ABitTwoCopiesReadOppositeAsSurelyIsTheOneWhoseFramingHolds)
{
    // One take reads the stream's first data bit wrong, as surely as the other reads it right:
    // the sum is nothing, and the bit is the copy's whose bytes all frame (the wrong bit breaks
    // its byte's parity), in either order of the takes.
    Heard wrong;
    wrong.firstStreamBit = -1;
    const Timeline tape = tapeAsHeard({});
    for (int order = 0; order < 2; ++order) {
        SCOPED_TRACE(order ? "the wrong take first" : "the wrong take second");
        std::vector<takes::TakeTape> tapes = {heardTake({}), heardTake(wrong)};
        if (order)
            std::reverse(tapes.begin(), tapes.end());
        const Merged m = mergeOf(std::move(tapes));
        EXPECT_EQ(tape::differences(tape::tapeBits(tape), tape::tapeBits(m.merged.timeline)), "");
    }
}

TEST(TimelineMerge, WhatLiesBetweenTwoBlocksIsOneTakesNotMixedWithAnotherPieceOfAsManyBits)
{
    // A loader wrote two pieces between blocks A and B, X and Y, of as many bits but read
    // another way: framed or as bits as they came, at another baud, or in another framing of as
    // many bits a byte. The take that heard X (a few of its bits weakly) lost Y in a dropout,
    // the other lost X and heard Y. Y is no copy of X: what lies between the blocks is one
    // take's as it heard it, not X with Y's bits voted into it, in either order of the takes.
    struct Piece {
        bool framed;
        int baud;
        tape::Framing framing;
    };
    struct Case {
        const char* what;
        Piece x, y;
    };
    const tape::Framing n81, e81{8, tape::Parity::even, 1, false}, n82{8, tape::Parity::none, 2, false};
    const Case cases[] = {
        {"framed bytes and bits as they came", {true, 1200, n81}, {false, 1200, n81}},
        {"at 1200 and at 300 baud", {true, 1200, n81}, {true, 300, n81}},
        {"two framings of eleven bits a byte", {true, 1200, e81}, {true, 1200, n82}},
    };
    const std::vector<uint8_t> a = blockOf("A", 0, 40, 0), b = blockOf("A", 1, 30, 0x80);
    auto bitsOf = [](const tape::Framing& f, int multiplier) {
        std::vector<uint8_t> bits;
        for (int i = 0; i < 30; ++i) {
            const auto value = static_cast<uint8_t>(i * multiplier + 5);
            bits.push_back(0);
            for (int k = 0; k < 8; ++k)
                bits.push_back(value >> k & 1);
            if (f.parity != tape::Parity::none)
                bits.push_back(static_cast<uint8_t>(tape::parityBit(value, 8, f.parity)));
            bits.insert(bits.end(), f.stopBits, 1);
        }
        return bits;
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> xBits = bitsOf(c.x.framing, 37), yBits = bitsOf(c.y.framing, 91);
        ASSERT_EQ(xBits.size(), yBits.size()) << c.what;
        // X's bits read weakly are a few where Y's differ.
        std::vector<float> xSoft, ySoft;
        for (size_t i = 0, weak = 0; i < xBits.size(); ++i) {
            const bool isWeak = weak < 3 && xBits[i] != yBits[i] && i % c.x.framing.bitsPerByte() != 0;
            weak += isWeak;
            xSoft.push_back((xBits[i] ? 1.0f : -1.0f) * (isWeak ? 0.25f : 1.0f));
            ySoft.push_back(yBits[i] ? 1.0f : -1.0f);
        }
        auto heard = [&](bool heardX) {
            Timeline t;
            t.addTone(2400);
            t.addBytes(a);
            t.addTone(600);
            const auto piece = [&t](const Piece& p, const std::vector<uint8_t>& bits, const std::vector<float>& soft, bool isHeard) {
                t.setBaud(p.baud);
                if (!isHeard)
                    t.addSilence(static_cast<double>(bits.size()) / p.baud);
                else if (p.framed)
                    t.addFramedBits(bits, p.framing, soft);
                else
                    t.addBits(bits, soft);
                t.setBaud(1200);
            };
            piece(c.x, xBits, xSoft, heardX);
            t.addTone(600);
            piece(c.y, yBits, ySoft, !heardX);
            t.addTone(1000);
            t.addBytes(b);
            t.addTone(2400);
            return t;
        };
        const Timeline heardBy[] = {heard(true), heard(false)};
        for (int order = 0; order < 2; ++order) {
            SCOPED_TRACE(std::string(c.what) + (order ? ", the take that heard Y first" : ""));
            const Merged m = mergeOf({{heardBy[order], {}, false}, {heardBy[1 - order], {}, false}});
            const tape::TapeBits merged = tape::tapeBits(m.merged.timeline);
            EXPECT_TRUE(tape::differences(tape::tapeBits(heardBy[0]), merged).empty() ||
                        tape::differences(tape::tapeBits(heardBy[1]), merged).empty())
                << tape::differences(tape::tapeBits(heardBy[order]), merged);
        }
    }
}

TEST(TimelineMerge, ABlockMergedWholeIsWrittenWholeWhereTheCopyHeardWasCutShort)
{
    // Take 1 gave blocks only, its copy of block B whole with one bit read weakly wrong (the
    // merge mends it); take 2 heard B cut short by a dropout. B's stretch is written from the
    // copy heard (before one rebuilt from blocks), and holds every byte the merge gave B.
    const std::vector<uint8_t> a = blockOf("CUT", 0, 40, 0), b = blockOf("CUT", 1, 30, 0x80);
    Timeline heard;
    heard.addTone(2400);
    heard.addBytes(a);
    heard.addTone(1000);
    heard.addBytes(std::span(b).first(b.size() - 12));
    heard.addSilence(0.2);
    heard.addTone(2400);
    const tape::FoundBlocks found = tape::findBlocks(heard);
    ASSERT_EQ(found.blocks.size(), 2u);
    ASSERT_EQ(found.blocks[1].state, tape::BlockState::cutShort);

    std::vector<tape::Block> given = {tape::parseBlock(a), tape::parseBlock(b)};
    tape::Block& damaged = given[1];
    const size_t wrongBit = (damaged.dataOffset() + 5) * 8 + 3;
    damaged.bytes[wrongBit / 8] ^= static_cast<uint8_t>(1 << wrongBit % 8);
    damaged = tape::parseBlock(damaged.bytes);
    for (size_t i = 0; i < damaged.bytes.size() * 8; ++i)
        damaged.soft.push_back((damaged.bytes[i / 8] >> i % 8 & 1 ? 1.0f : -1.0f) * (i == wrongBit ? 0.1f : 1.0f));
    ASSERT_FALSE(tape::isGood(damaged.state));
    given[1].start = given[0].end + 1;

    std::vector<std::vector<tape::Block>> blocks = {given, found.blocks};
    for (size_t take = 0; take < blocks.size(); ++take)
        for (tape::Block& block : blocks[take])
            block.take = static_cast<int>(take);
    const std::vector<takes::TakeTape> tapes = {takes::tapeFromBlocks(given), {heard, found.places, false}};
    const takes::MergedTape merged = takes::mergeTakes(blocks);
    ASSERT_EQ(merged.blocks.size(), 2u);
    ASSERT_TRUE(tape::isGood(merged.blocks[1].block.state));
    ASSERT_EQ(merged.blocks[1].block.bytes, b);

    const takes::MergedTimeline out = takes::mergeTimelines(tapes, blocks, merged);
    const tape::FoundBlocks written = tape::findBlocks(out.timeline);
    ASSERT_EQ(written.blocks.size(), 2u);
    EXPECT_EQ(written.blocks[1].bytes, b);
    EXPECT_TRUE(tape::isGood(written.blocks[1].state));
}
