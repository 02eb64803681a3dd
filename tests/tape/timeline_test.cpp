// The timeline: stretches as they are appended (joined or begun afresh), their bits packed and
// their lengths, soft values kept to their resolution, bytes in every framing; the blocks found
// in it whatever carried their bits, pointing back to where they lay; a timeline made of
// blocks; and two timelines compared.
#include "tape/compare.h"
#include "tape/timeline.h"

#include <gtest/gtest.h>

#include <span>

using namespace velmorin;
using namespace velmorin::tape;

namespace {

// A small block as on tape: header and data with both CRCs.
std::vector<uint8_t> block(const std::string& name, uint16_t number, size_t length, uint8_t flag = 0)
{
    BlockHeader header;
    header.name = name;
    header.number = number;
    header.length = static_cast<uint16_t>(length);
    header.flag = flag;
    std::vector<uint8_t> data(length);
    for (size_t i = 0; i < length; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + number);
    return blockBytes(header, data);
}

// The bits of bytes in 8N1, and those bits as cycles at 1200 baud, one per entry (1 high).
std::vector<uint8_t> bits8N1(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> bits;
    for (uint8_t b : bytes) {
        bits.push_back(0);
        for (int i = 0; i < 8; ++i)
            bits.push_back(b >> i & 1);
        bits.push_back(1);
    }
    return bits;
}

std::vector<uint8_t> packedCycles(const std::vector<uint8_t>& bits, uint64_t& count)
{
    std::vector<uint8_t> cycles;
    for (uint8_t b : bits)
        cycles.insert(cycles.end(), b ? 2 : 1, b);
    count = cycles.size();
    std::vector<uint8_t> packed((cycles.size() + 7) / 8, 0);
    for (size_t i = 0; i < cycles.size(); ++i)
        if (cycles[i])
            packed[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return packed;
}

// A copy of a tape's bits, and how many of the original's bits it keeps.
struct KeptCase {
    const char* what;
    std::vector<uint8_t> copy;
    uint64_t kept;
};

void expectKept(const std::vector<uint8_t>& original, std::span<const KeptCase> cases)
{
    for (const KeptCase& c : cases)
        EXPECT_EQ(bitsKept(original, c.copy).kept, c.kept) << c.what;
}

} // namespace

TEST(Timeline, StretchesJoinWhileTheNextIsOfTheirKindAndKeepTheirLengths)
{
    Timeline t;
    t.addTone(2400);
    t.addTone(1200);                       // joins: one lead tone
    t.addTone(100, 60);                    // a dummy byte: a tone of its own
    t.addSilence(0.25);
    t.addSilence(0.5);
    t.addBytes(std::vector<uint8_t>{0x41, 0x42});
    t.addBytes(std::vector<uint8_t>{0x43}, {8, Parity::even, 1, false});  // another framing
    t.setBaud(300);
    t.addBytes(std::vector<uint8_t>{0x44});  // another baud
    t.setBaud(1200);
    t.setBase(1190);
    t.addCycle(true, true);
    t.addCycle(false);
    t.addCycle(true, true);                // a half after whole cycles ends the stretch
    t.addCycle(true);
    ASSERT_EQ(t.size(), 8u);
    const StretchKind kinds[] = {StretchKind::tone, StretchKind::tone, StretchKind::silence, StretchKind::data,
                                 StretchKind::data, StretchKind::data, StretchKind::cycles, StretchKind::cycles};
    for (size_t i = 0; i < std::size(kinds); ++i)
        EXPECT_EQ(t[i].kind, kinds[i]) << i;
    EXPECT_EQ(t[0].count, 3600u);
    EXPECT_DOUBLE_EQ(t[0].seconds, 1.5);
    EXPECT_EQ(t[1].dummyAt, 60);
    EXPECT_DOUBLE_EQ(t[1].seconds, 100 / 2400.0 + 10 / 1200.0);
    EXPECT_DOUBLE_EQ(t[2].seconds, 0.75);
    EXPECT_EQ(t.bytes(t[3]), (std::vector<uint8_t>{0x41, 0x42}));
    EXPECT_DOUBLE_EQ(t[3].seconds, 20 / 1200.0);
    EXPECT_DOUBLE_EQ(t[4].seconds, 11 / 1200.0);
    EXPECT_EQ(t[5].baud, 300);
    EXPECT_DOUBLE_EQ(t[5].seconds, 10 / 300.0);
    // Cycles at 1190 Hz: a half of the high tone, a low cycle, a half to end.
    EXPECT_EQ(t[6].count, 3u);
    EXPECT_TRUE(t[6].firstHalf);
    EXPECT_TRUE(t[6].lastHalf);
    EXPECT_DOUBLE_EQ(t[6].seconds, 1 / 4760.0 + 1 / 1190.0 + 1 / 4760.0);
    EXPECT_EQ(t[7].count, 1u);
    for (size_t i = 1; i < t.size(); ++i)
        EXPECT_DOUBLE_EQ(t[i].start, t[i - 1].end()) << i;
    EXPECT_DOUBLE_EQ(t.seconds(), t[7].end());
}

TEST(Timeline, BitsArePackedAndBytesFramedInEveryFraming)
{
    Timeline t;
    const Framing framings[] = {{8, Parity::none, 1, false}, {7, Parity::even, 1, false}, {8, Parity::odd, 2, true},
                                {5, Parity::none, 2, false}};
    const std::vector<uint8_t> values = {0x00, 0x7F, 0xA5, 0x13, 0xFF, 0x2A, 0x80};
    for (const Framing& framing : framings)
        t.addBytes(values, framing);
    ASSERT_EQ(t.size(), std::size(framings));
    for (size_t k = 0; k < std::size(framings); ++k) {
        SCOPED_TRACE(k);
        const Stretch& s = t[k];
        const Framing& f = framings[k];
        ASSERT_EQ(t.byteCount(s), values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            const uint8_t want = static_cast<uint8_t>(values[i] & ((1 << f.dataBits) - 1));
            EXPECT_EQ(t.byte(s, i), want);
            EXPECT_TRUE(t.frames(s, i, f.parity));
            const uint64_t at = i * static_cast<uint64_t>(f.bitsPerByte());
            EXPECT_EQ(t.bit(s, at), 0);
            if (f.parity != Parity::none) {
                EXPECT_EQ(t.bit(s, at + 1 + f.dataBits), parityBit(want, f.dataBits, f.parity));
                // The other parity fails where the byte's parity bit differs from it.
                const Parity other = f.parity == Parity::even ? Parity::odd : Parity::even;
                EXPECT_FALSE(t.frames(s, i, other));
            }
        }
        EXPECT_DOUBLE_EQ(s.seconds, values.size() * (f.bitsPerByte() / 1200.0 + (f.extraWave ? 1 / 2400.0 : 0)));
    }
    EXPECT_EQ(parityBit(0x07, 8, Parity::even), 1);
    EXPECT_EQ(parityBit(0x07, 8, Parity::odd), 0);
    // Bits go on across the 64-bit words that hold them.
    Timeline bits;
    std::vector<uint8_t> pattern(200);
    for (size_t i = 0; i < pattern.size(); ++i)
        pattern[i] = (i * i + i / 3) % 3 == 0;
    bits.addBits(std::span(pattern).first(63));
    bits.addBits(std::span(pattern).subspan(63));
    ASSERT_EQ(bits.size(), 1u);
    for (size_t i = 0; i < pattern.size(); ++i)
        EXPECT_EQ(bits.bit(bits[0], i), pattern[i]) << i;
    EXPECT_LT(bits.memoryBytes(), 200u);
}

TEST(Timeline, SoftValuesAreKeptToTheirResolutionWhereThereAreAny)
{
    Timeline t;
    t.addBit(1, 0);                          // none yet: nothing kept
    EXPECT_FALSE(t[0].hasSoft());
    const float given[] = {0.5f, -0.3f, 3.06f, -100.0f, 100.0f, 0.01f};
    for (float soft : given)
        t.addBit(soft > 0, soft);
    ASSERT_EQ(t.size(), 1u);
    ASSERT_TRUE(t[0].hasSoft());
    EXPECT_EQ(t.soft(t[0], 0), 0);           // the bit before the first soft value
    const float kept[] = {0.5f, -0.25f, 3.0f, -Timeline::softLimit, Timeline::softLimit, 0.0f};
    for (size_t i = 0; i < std::size(kept); ++i)
        EXPECT_EQ(t.soft(t[0], i + 1), kept[i]) << i;
    // Framed bits with their soft values, the bytes they make.
    const std::vector<uint8_t> bits = bits8N1({0x2A});
    std::vector<float> soft(bits.size(), -2.0f);
    t.addFramedBits(bits, {}, soft);
    EXPECT_EQ(t.bytes(t[1]), (std::vector<uint8_t>{0x2A}));
    EXPECT_EQ(t.soft(t[1], 3), -2.0f);
}

TEST(FindBlocks, FindsBlocksWhateverCarriedTheirBitsAndPointsBackToThem)
{
    const std::vector<uint8_t> a = block("A", 0, 20);
    const std::vector<uint8_t> b = block("B", 1, 5, 0x80);
    const std::vector<uint8_t> c = block("C", 0, 3, 0x80);
    Timeline t;
    t.addTone(2400);
    t.addBytes(a);
    t.addBytes(std::vector<uint8_t>{0x13, 0x14});    // bytes between blocks
    t.addTone(600);
    // B: its first bytes 8N1, the rest in 8E1 (the parity is no part of the block).
    t.addBytes(std::span(b).first(10));
    t.addBytes(std::span(b).subspan(10), {8, Parity::even, 1, false});
    t.addSilence(1);
    t.addTone(1200);
    // C as cycles, with idle ones before it.
    uint64_t count = 0;
    std::vector<uint8_t> cbits(30, 1);
    const std::vector<uint8_t> framed = bits8N1(c);
    cbits.insert(cbits.end(), framed.begin(), framed.end());
    const std::vector<uint8_t> packed = packedCycles(cbits, count);
    t.addCycles(packed, count, false, false);
    t.addTone(600);

    const FoundBlocks found = findBlocks(t);
    ASSERT_EQ(found.blocks.size(), 3u);
    EXPECT_EQ(found.blocks[0].bytes, a);
    EXPECT_EQ(found.blocks[1].bytes, b);
    EXPECT_EQ(found.blocks[2].bytes, c);
    for (const Block& blk : found.blocks)
        EXPECT_EQ(blk.state, BlockState::ok) << blk.header.name;
    EXPECT_EQ(found.strayBytes, 2u);
    EXPECT_DOUBLE_EQ(found.firstStray, 1 + a.size() * 10 / 1200.0);
    EXPECT_DOUBLE_EQ(found.blocks[0].leadSeconds, 1);
    EXPECT_DOUBLE_EQ(found.blocks[2].gapBefore, 1);
    EXPECT_NEAR(found.blocks[2].leadSeconds, 0.5 + 30 / 1200.0, 1e-9);
    // Places: A from its first bit to its last; B from the stretch it began in to the one
    // it ended in; C from the cycle of its start bit to the one after the last cycle of its
    // last stop bit.
    EXPECT_EQ(found.places[0].begin.stretch, 1u);
    EXPECT_EQ(found.places[0].begin.bit, 0u);
    EXPECT_EQ(found.places[0].end.bit, a.size() * 10);
    EXPECT_EQ(found.places[1].begin.stretch, 3u);
    EXPECT_EQ(found.places[1].end.stretch, 4u);
    EXPECT_EQ(found.places[1].end.bit, (b.size() - 10) * 11);
    EXPECT_EQ(found.places[2].begin.stretch, 7u);
    EXPECT_EQ(found.places[2].begin.bit, 60u);
    EXPECT_EQ(found.places[2].end.stretch, 7u);
    EXPECT_EQ(found.places[2].end.bit, count);
}

TEST(FindBlocks, BreaksOffWhereTheTapeDoesAndKeepsWhatADamagedHeaderHolds)
{
    std::vector<uint8_t> a = block("LONG", 0, 256);
    std::vector<uint8_t> damaged = a;
    damaged[1 + 4 + 1 + 11] ^= 0x80;  // the length's high byte: 0x8100, the header CRC fails
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> pieces;  // bytes, with a lead tone of `tone` s between
        double tone;
        std::vector<size_t> sizes;
        std::vector<BlockState> states;
    } cases[] = {
        {"a short tone inside: read through", {std::vector<uint8_t>(a.begin(), a.begin() + 40), std::vector<uint8_t>(a.begin() + 40, a.end())},
         0.05, {a.size()}, {BlockState::ok}},
        {"a lead tone inside: cut short", {std::vector<uint8_t>(a.begin(), a.begin() + 40), block("B", 0, 3)},
         0.5, {40, block("B", 0, 3).size()}, {BlockState::cutShort, BlockState::ok}},
        {"a damaged length: every byte to the next tone", {damaged, block("B", 0, 3)}, 0.5,
         {damaged.size(), block("B", 0, 3).size()}, {BlockState::headerCrcError, BlockState::ok}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Timeline t;
        t.addTone(2400);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            if (i > 0)
                t.addTone(static_cast<uint64_t>(c.tone * 2400));
            t.addBytes(c.pieces[i]);
        }
        const FoundBlocks found = findBlocks(t);
        ASSERT_EQ(found.blocks.size(), c.sizes.size());
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            EXPECT_EQ(found.blocks[i].bytes.size(), c.sizes[i]) << i;
            EXPECT_EQ(found.blocks[i].state, c.states[i]) << i;
        }
    }
}

TEST(FindBlocks, StopsAtTheMostBlocksAsked)
{
    Timeline t;
    for (int i = 0; i < 5; ++i) {
        t.addTone(600);
        t.addBytes(block("X", static_cast<uint16_t>(i), 1));
    }
    const FoundBlocks found = findBlocks(t, 3);
    EXPECT_EQ(found.blocks.size(), 3u);
    EXPECT_TRUE(found.full);
}

TEST(TimelineFromBlocks, KeepsEachBlocksSilenceLeadAndTheTimeBetweenBlocksOfATake)
{
    std::vector<Block> blocks = {parseBlock(block("F", 0, 10)), parseBlock(block("F", 1, 10, 0x80)),
                                 parseBlock(block("G", 0, 10, 0x80))};
    blocks[0].start = 2.0;
    blocks[0].end = 2.3;
    blocks[0].leadSeconds = 2.0;
    // Half a second of trailer and noise that neither the gap nor the lead accounts for.
    blocks[1].start = 3.7;
    blocks[1].end = 4.0;
    blocks[1].leadSeconds = 0.9;
    blocks[2].take = 1;  // another take's clock: nothing between
    blocks[2].gapBefore = 1.5;
    const Timeline t = timelineFromBlocks(blocks);
    std::vector<StretchKind> kinds;
    for (const Stretch& s : t.stretches())
        kinds.push_back(s.kind);
    using enum StretchKind;
    EXPECT_EQ(kinds, (std::vector<StretchKind>{tone, data, silence, tone, data, silence, tone, data, tone}));
    EXPECT_EQ(t[0].count, 4800u);
    EXPECT_DOUBLE_EQ(t[2].seconds, 0.5);
    EXPECT_DOUBLE_EQ(t[5].seconds, 1.5);
    EXPECT_EQ(t[6].count, 12000u);  // no lead measured before a file's first block: five seconds
    const FoundBlocks found = findBlocks(t);
    ASSERT_EQ(found.blocks.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(found.blocks[i].bytes, blocks[i].bytes);
}

TEST(CompareTapes, SaysTheFirstDifferenceWithinTheTolerances)
{
    auto tape = [](double lead, double gap, uint8_t last) {
        Timeline t;
        t.addTone(static_cast<uint64_t>(lead * 2400));
        t.addBytes(std::vector<uint8_t>{1, 2, last});
        t.addSilence(gap);
        t.addTone(2400);
        return tapeBits(t);
    };
    const TapeBits original = tape(2.0, 1.0, 3);
    struct Case {
        const char* what;
        TapeBits copy;
        std::string difference;
    } cases[] = {
        {"the same", tape(2.0, 1.0, 3), ""},
        {"a tone 0.5 % longer, a silence 5 ms shorter", tape(2.01, 0.995, 3), ""},
        {"a tone 2 % longer", tape(2.04, 1.0, 3), "segment 0 (tone): 2.0000 s, the copy 2.0400 s"},
        {"a silence 20 ms longer", tape(2.0, 1.02, 3), "segment 2 (silence): 1.0000 s, the copy 1.0200 s"},
        {"a bit changed", tape(2.0, 1.0, 7), "segment 1 (data): bit 23 differs"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(differences(original, c.copy), c.difference) << c.what;
    // Data carried as cycles is the same data.
    Timeline asCycles;
    asCycles.addTone(4800);
    uint64_t count = 0;
    const std::vector<uint8_t> packed = packedCycles(bits8N1({1, 2, 3}), count);
    asCycles.addCycles(packed, count, false, false);
    asCycles.addSilence(1.0);
    asCycles.addTone(2400);
    EXPECT_EQ(differences(original, tapeBits(asCycles)), "");
}

TEST(CompareTapes, CountsTheBitsACopyKeepsInOrder)
{
    // Tape-like bits: long repeats (stop bits, zero bytes) where a careless match would slip.
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 2000; ++i)
        bytes.push_back(i % 300 < 100 ? 0 : static_cast<uint8_t>(i * 37 + i / 7));
    const std::vector<uint8_t> original = bits8N1(bytes);
    auto without = [&](size_t from, size_t count) {
        std::vector<uint8_t> copy = original;
        copy.erase(copy.begin() + static_cast<std::ptrdiff_t>(from), copy.begin() + static_cast<std::ptrdiff_t>(from + count));
        return copy;
    };
    auto with = [&](size_t at, std::vector<uint8_t> extra) {
        std::vector<uint8_t> copy = original;
        copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
        return copy;
    };
    std::vector<uint8_t> flipped = original;
    flipped[5001] ^= 1;
    const size_t n = original.size();
    const KeptCase cases[] = {
        {"all of it", original, n},
        {"none", {}, 0},
        {"a stretch of zero bytes dropped", without(10, 500), n - 500},
        {"bytes between blocks dropped", without(12345, 70), n - 70},
        {"lead tone added", with(9000, std::vector<uint8_t>(4000, 1)), n},
        {"a bit flipped", flipped, n - 1},
        {"only the first half", std::vector<uint8_t>(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(n / 2)), n / 2},
    };
    expectKept(original, cases);
    EXPECT_EQ(bitsKept(original, original).share(), 1.0);
    EXPECT_EQ(bitsKept({}, {}).share(), 1.0);

    // Where a measure that goes on from the nearest match loses its place: hiss read as bits
    // before the tape that the copy has not, while the copy starts with a few bits that are also
    // far on in the original; and a tape that holds its files twice, so that no window is found
    // only once.
    std::vector<uint8_t> hiss;
    for (uint32_t x = 12345; hiss.size() < 100;)
        hiss.push_back(static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 30 & 1));
    auto joined = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<uint8_t> farOn(original.begin() + 16500, original.begin() + 16700);
    const std::vector<uint8_t> twice = joined(original, original);
    std::vector<uint8_t> twiceLess = twice;
    twiceLess.erase(twiceLess.begin() + static_cast<std::ptrdiff_t>(n + 3000), twiceLess.begin() + static_cast<std::ptrdiff_t>(n + 3500));
    struct Lost {
        const char* what;
        std::vector<uint8_t> original, copy;
        uint64_t kept;
    } lost[] = {
        {"hiss before, bits from far on at the copy's start", joined(hiss, original), joined(farOn, original), n},
        {"the files twice, a stretch of the second dropped", twice, twiceLess, 2 * n - 500},
    };
    for (const Lost& c : lost)
        EXPECT_EQ(bitsKept(c.original, c.copy).kept, c.kept) << c.what;
}

TEST(CompareTapes, CountsTheBitsACopyOfHoursOfTapeKeeps)
{
    // Over a million bits, whose windows are paired a share at a time: runs of zero bytes among
    // bytes that do not repeat, a stretch dropped far on, a bit flipped, the copy cut short.
    std::vector<uint8_t> bytes;
    uint32_t x = 2024;
    for (int i = 0; i < 130000; ++i)
        bytes.push_back(i % 3000 < 100 ? 0 : static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24));
    const std::vector<uint8_t> original = bits8N1(bytes);
    const size_t n = original.size();
    ASSERT_GT(n, size_t(1) << 20);
    std::vector<uint8_t> dropped = original, flipped = original;
    dropped.erase(dropped.begin() + 1000003, dropped.begin() + 1000503);
    flipped[777777] ^= 1;
    const KeptCase cases[] = {
        {"all of it", original, n},
        {"a stretch dropped far on", dropped, n - 500},
        {"a bit flipped", flipped, n - 1},
        {"the first two thirds", std::vector<uint8_t>(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(2 * n / 3)), 2 * n / 3},
    };
    expectKept(original, cases);
}
