#include "tape/repair.h"

#include "support/crc_syndromes.h"
#include "tape/format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>

using namespace velmorin::tape;

namespace {

// A block read with every bit confident, except where the test says otherwise.
Block readBlock(const std::vector<uint8_t>& bytes)
{
    Block b = parseBlock(bytes);
    b.soft.resize(bytes.size() * 8);
    for (size_t i = 0; i < b.soft.size(); ++i)
        b.soft[i] = (bytes[i / 8] >> (i % 8)) & 1 ? 1.0f : -1.0f;
    return b;
}

std::vector<uint8_t> goodBytes()
{
    BlockHeader h;
    h.name = "PROG";
    h.load = 0x1900;
    h.number = 1;
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    return blockBytes(h, data);
}

using crc_syndromes::DataSyndromes;
using crc_syndromes::dataSyndromes;

// Soft values as noise gives them: magnitudes 1 plus Gaussian noise of spread, folded so that
// every bit reads as read, no weaker than floor.
std::vector<float> noisySoft(const std::vector<uint8_t>& read, double spread, double floor, uint64_t state)
{
    auto normal = [&] {
        auto uniform = [&] {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
        };
        return std::sqrt(-2 * std::log(uniform())) * std::cos(6.283185307179586 * uniform());
    };
    std::vector<float> soft(read.size() * 8);
    for (size_t k = 0; k < soft.size(); ++k) {
        const float magnitude = static_cast<float>(std::max(floor, std::fabs(1 + spread * normal())));
        soft[k] = ((read[k / 8] >> (k % 8)) & 1) ? magnitude : -magnitude;
    }
    return soft;
}

} // namespace

TEST(Repair, WeakWrongBitsAreFlippedBack)
{
    const auto good = goodBytes();
    struct Case {
        const char* what;
        std::vector<int> wrongBits;
    };
    const Case cases[] = {
        {"one data bit", {8 * 60 + 3}},
        {"two data bits far apart", {8 * 40, 8 * 150 + 7}},
        {"three data bits", {8 * 30, 8 * 31 + 1, 8 * 32 + 2}},
        {"a header bit and a data bit", {8 * 4 + 6, 8 * 90 + 1}},
        {"a header bit", {8 * 3 + 1}},
        {"a data CRC bit", {static_cast<int>(good.size() * 8 - 2)}},
    };
    for (const Case& c : cases) {
        auto bytes = good;
        for (int bit : c.wrongBits)
            bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
        Block b = readBlock(bytes);
        for (int bit : c.wrongBits)
            b.soft[static_cast<size_t>(bit)] *= 0.05f;
        b.soft[8 * 80 + 2] *= 0.1f;  // a weak bit that was right
        ASSERT_FALSE(isGood(b.state)) << c.what;
        ASSERT_TRUE(repairBlock(b, 0.5f)) << c.what;
        EXPECT_EQ(b.state, BlockState::repaired) << c.what;
        EXPECT_EQ(b.bytes, good) << c.what;
        auto corrected = b.correctedBits;
        std::sort(corrected.begin(), corrected.end());
        EXPECT_EQ(corrected, c.wrongBits) << c.what;
    }
}

TEST(Repair, ConfidentDamageStaysDamaged)
{
    auto bytes = goodBytes();
    bytes[70] ^= 0x04;
    Block b = readBlock(bytes);          // the wrong bit looks sure
    b.soft[8 * 20] *= 0.1f;
    EXPECT_FALSE(repairBlock(b, 0.5f));
    EXPECT_EQ(b.state, BlockState::dataCrcError);
    EXPECT_EQ(b.bytes, bytes);

    // Four wrong weak bits are beyond the list search's triples.
    bytes = goodBytes();
    Block four = readBlock(bytes);
    for (int bit : {8 * 30, 8 * 31 + 1, 8 * 32 + 2, 8 * 33 + 3}) {
        four.bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
        four.soft[static_cast<size_t>(bit)] *= 0.05f;
    }
    four = [&] { Block p = parseBlock(four.bytes); p.soft = four.soft; return p; }();
    EXPECT_FALSE(repairBlock(four, 0.5f));

    Block noSoft = parseBlock(bytes);
    noSoft.bytes[50] ^= 1;
    noSoft.state = BlockState::dataCrcError;
    EXPECT_FALSE(repairBlock(noSoft, 0.5f));
}

// Where many bits are doubtful, a pair of weak bits that makes the CRC hold is no evidence:
// the real errors may lie anywhere, and one try in 65,536 passes by chance. Here the pair is
// chosen so that it does pass while the true errors are two other bits; the block must stay
// damaged.
TEST(Repair, ChancePassAmongManyDoubtfulBitsIsRefused)
{
    const auto good = goodBytes();
    const DataSyndromes syn = dataSyndromes(good);
    const size_t dataAt = syn.dataAt, dataBits = syn.ofBit.size();
    const auto& syndrome = syn.ofBit;
    const auto& at = syn.bitOf;
    // Weak bits i and j, true errors e1 and e2, with the four syndromes summing to nothing.
    const size_t i = 100, j = 700;
    size_t e1 = 1200, e2 = SIZE_MAX;
    for (; e2 == SIZE_MAX && e1 < dataBits; ++e1) {
        auto it = at.find(static_cast<uint16_t>(syndrome[i] ^ syndrome[j] ^ syndrome[e1]));
        if (it != at.end() && it->second != i && it->second != j && it->second != e1) {
            e2 = it->second;
            break;
        }
    }
    ASSERT_NE(e2, SIZE_MAX);

    // Soft values as noise gives them near -4 dB: magnitudes 1 plus noise of 0.4, folded so
    // that no bit but e1 and e2 is wrong.
    std::vector<uint8_t> read = good;
    for (size_t e : {e1, e2})
        read[dataAt + e / 8] ^= static_cast<uint8_t>(1u << (e % 8));
    Block b = parseBlock(read);
    ASSERT_EQ(b.state, BlockState::dataCrcError);
    b.soft = noisySoft(read, 0.4, 0.06, 12345);
    for (size_t w : {i, j})
        b.soft[(dataAt * 8) + w] *= 0.05f / std::fabs(b.soft[(dataAt * 8) + w]);
    for (size_t e : {e1, e2})
        b.soft[(dataAt * 8) + e] *= 0.3f / std::fabs(b.soft[(dataAt * 8) + e]);

    // The chance pass is there: flipping i and j makes both CRCs hold.
    std::vector<uint8_t> chance = read;
    for (size_t w : {i, j})
        chance[dataAt + w / 8] ^= static_cast<uint8_t>(1u << (w % 8));
    ASSERT_EQ(parseBlock(chance).state, BlockState::ok);
    ASSERT_NE(chance, good);

    EXPECT_FALSE(repairBlock(b, 0.5f));
    EXPECT_EQ(b.state, BlockState::dataCrcError);
    EXPECT_EQ(b.bytes, read);
}

// Four or five true errors among the weakest bits can make the CRC look like fewer, a little
// less weak errors elsewhere (two, or one: the CRC holds only for as many flips, odd or even,
// as there are errors): flipping those passes and gives a wrong block. Such patterns are few
// (three or four of their bits from the list) and are weighed one by one against the fix, never
// as a share of the untried: the block stays damaged.
TEST(Repair, AFixIsRefusedWhereMoreWeakErrorsExplainTheCrcAsWell)
{
    const auto good = goodBytes();
    const DataSyndromes syn = dataSyndromes(good);
    const size_t dataAt = syn.dataAt, dataBits = syn.ofBit.size();
    const auto& syndrome = syn.ofBit;
    const auto& at = syn.bitOf;
    struct Case {
        std::vector<size_t> wrong;  // true errors; one more is found
        std::vector<size_t> fix;    // the chance fix; one more is found
    };
    const Case cases[] = {
        {{100, 300, 500}, {700}},
        {{100, 300, 500, 800}, {}},
    };
    for (Case c : cases) {
        const size_t errors = c.wrong.size() + 1;
        // The last true error where one bit has the syndrome of all the others together.
        auto taken = [&](size_t p) {
            return std::find(c.wrong.begin(), c.wrong.end(), p) != c.wrong.end()
                   || std::find(c.fix.begin(), c.fix.end(), p) != c.fix.end();
        };
        bool found = false;
        for (size_t last = 1000; !found && last < dataBits; ++last) {
            if (taken(last))
                continue;
            uint16_t sum = syndrome[last];
            for (size_t e : c.wrong)
                sum ^= syndrome[e];
            for (size_t e : c.fix)
                sum ^= syndrome[e];
            const auto it = at.find(sum);
            if (it != at.end() && it->second != last && !taken(it->second)) {
                c.wrong.push_back(last);
                c.fix.push_back(it->second);
                found = true;
            }
        }
        ASSERT_TRUE(found) << errors;

        std::vector<uint8_t> read = good;
        for (size_t e : c.wrong)
            read[dataAt + e / 8] ^= static_cast<uint8_t>(1u << (e % 8));
        Block b = parseBlock(read);
        ASSERT_EQ(b.state, BlockState::dataCrcError);
        // Magnitudes 1 with noise of 0.25, folded; the errors very weak, the chance fix a
        // little less weak than they are together.
        b.soft = noisySoft(read, 0.25, 0.3, 777);
        for (size_t e : c.wrong)
            b.soft[dataAt * 8 + e] *= 0.05f / std::fabs(b.soft[dataAt * 8 + e]);
        for (size_t e : c.fix)
            b.soft[dataAt * 8 + e] *= 0.03f / std::fabs(b.soft[dataAt * 8 + e]);

        // The chance fix does pass, and is not the block.
        std::vector<uint8_t> passes = read;
        for (size_t e : c.fix)
            passes[dataAt + e / 8] ^= static_cast<uint8_t>(1u << (e % 8));
        ASSERT_EQ(parseBlock(passes).state, BlockState::ok) << errors;
        ASSERT_NE(passes, good) << errors;

        EXPECT_FALSE(repairBlock(b, 0.5f)) << errors << " errors";
        EXPECT_EQ(b.bytes, read) << errors << " errors";
    }
}

// A single weak wrong bit among bits that are all as sure as one another (a log-likelihood ratio
// of m each): the fix flips it, and the chance that the block is damaged otherwise is the weight
// of every other error pattern the CRC could hold for. Only patterns with as many flips, odd or
// even, as the remainder's parity can (the polynomial has x + 1 as a factor), and one in 32,768
// of those does: the odd patterns of three and more of the other n bits, and the weak bit with
// an even number of them. Their weights in closed form, with r = e^-m the odds of one sure bit:
// ((1 + r)^n -+ (1 - r)^n) / 2 for the odd and even patterns. The weak bit is set where the fix
// is 1.4 times likelier than the 10^5 the repair asks, and 1.4 times less: counted at 1 in
// 65,536 the second would pass, counted over both parities the first would not.
TEST(Repair, TheUntriedPatternsCountAtTheRemaindersParityOnceIn32768)
{
    const auto good = goodBytes();
    const DataSyndromes syn = dataSyndromes(good);
    const size_t dataAt = syn.dataAt;
    const size_t n = (good.size() - dataAt) * 8 - 1;  // the payload span's bits, its CRC's too, less the weak one
    const double m = 8.6, r = std::exp(-m);
    const double odd = (std::pow(1 + r, n) - std::pow(1 - r, n)) / 2 - static_cast<double>(n) * r;  // three and more
    const double even = (std::pow(1 + r, n) + std::pow(1 - r, n)) / 2 - 1;                          // two and more
    const double chancePass = 1.0 / 32768;
    const size_t wrong = 500;  // a data bit
    struct Case {
        double margin;  // the fix's odds over the rest, against the 10^5 asked
        bool taken;
    };
    for (const Case& c : {Case{1.4, true}, Case{1 / 1.4, false}}) {
        // odds w of the weak bit: w = R p (w even + odd), R = 10^5 margin.
        const double rp = requiredOdds * c.margin * chancePass;
        const double w = rp * odd / (1 - rp * even);
        const float weak = static_cast<float>(-std::log(w));
        std::vector<uint8_t> read = good;
        read[dataAt + wrong / 8] ^= static_cast<uint8_t>(1u << (wrong % 8));
        Block b = parseBlock(read);
        ASSERT_EQ(b.state, BlockState::dataCrcError);
        b.soft.resize(read.size() * 8);
        for (size_t i = 0; i < b.soft.size(); ++i) {
            const float magnitude = i == (dataAt * 8) + wrong ? weak : i >= dataAt * 8 ? static_cast<float>(m) : 40.0f;
            b.soft[i] = (read[i / 8] >> (i % 8)) & 1 ? magnitude : -magnitude;
        }
        RepairSettings settings;
        settings.llrPerUnit = 1;
        settings.weakBelow = 6;
        ASSERT_LT(weak, settings.weakBelow) << c.margin;
        EXPECT_EQ(repairBlock(b, settings), c.taken) << c.margin << ": weak bit " << weak;
        EXPECT_EQ(b.bytes, c.taken ? good : read) << c.margin;
    }
}

// A click or a crackle reads bits wrong and sure of them: the soft values do not show the
// damage, and the CRC's syndrome then points at a fix that holds by chance. Such a fix of bits
// read surely, or one of weak bits less likely than the list's likeliest fixes, is no repair:
// the block stays damaged as read.
TEST(Repair, DamageReadAsSureIsNotMendedElsewhere)
{
    const auto good = goodBytes();
    const auto s = crc_syndromes::dataSyndromes(good);
    // Weak bits read right, of magnitudes no two sums of which are alike.
    std::vector<size_t> weakBits;
    std::vector<float> weakSoft;
    for (size_t k = 0; k < 24; ++k) {
        weakBits.push_back(40 + 61 * k);
        weakSoft.push_back(0.25f + 0.2f * static_cast<float>(std::pow((k + 1) / 24.0, 1.5)) + 0.0007f * static_cast<float>(k % 5));
    }
    // The fixes of up to three weak bits, likeliest first, by the sum of their magnitudes.
    std::vector<std::pair<float, std::vector<size_t>>> fixes;
    for (size_t i = 0; i < weakBits.size(); ++i) {
        fixes.push_back({weakSoft[i], {i}});
        for (size_t j = i + 1; j < weakBits.size(); ++j) {
            fixes.push_back({weakSoft[i] + weakSoft[j], {i, j}});
            for (size_t k = j + 1; k < weakBits.size(); ++k)
                fixes.push_back({weakSoft[i] + weakSoft[j] + weakSoft[k], {i, j, k}});
        }
    }
    std::sort(fixes.begin(), fixes.end());
    // A pair ranked between the 64 likeliest and the 128 likeliest.
    size_t rank = 96;
    while (fixes[rank].second.size() != 2)
        ++rank;
    ASSERT_LT(fixes[63].first, fixes[rank].first);
    ASSERT_LT(fixes[rank].first, fixes[127].first);

    struct Case {
        const char* what;
        std::vector<size_t> chance;  // the fix that holds by chance (data bits read right), or one sure bit
        bool weak;                   // whether they and the other weak bits read weak
    };
    std::vector<size_t> pair;
    for (size_t k : fixes[rank].second)
        pair.push_back(weakBits[k]);
    const Case cases[] = {
        {"three bits read surely wrong, and the bit read surely right that their syndrome names", {}, false},
        {"two bits read surely wrong, and a pair of weak bits beyond the likeliest fixes that holds", pair, true},
    };
    for (const Case& c : cases) {
        // Bits read wrong whose syndrome is that of the fix.
        const std::vector<size_t> chance = c.chance.empty() ? std::vector<size_t>{200} : c.chance;
        uint16_t syndrome = 0;
        for (size_t p : chance)
            syndrome ^= s.ofBit[p];
        std::vector<size_t> avoid = weakBits;
        avoid.push_back(200);
        const std::vector<size_t> wrong = crc_syndromes::bitsWithSyndrome(s, syndrome, 4 - chance.size(), avoid);
        ASSERT_EQ(wrong.size(), 4 - chance.size()) << c.what;
        std::vector<uint8_t> read = good;
        for (size_t e : wrong)
            read[s.dataAt + e / 8] ^= static_cast<uint8_t>(1u << (e % 8));
        Block b = parseBlock(read);
        ASSERT_EQ(b.state, BlockState::dataCrcError) << c.what;
        // Sure bits read between 0.8 and 1.2 of the tone.
        b.soft.resize(read.size() * 8);
        uint32_t state = 2026;
        for (size_t k = 0; k < b.soft.size(); ++k) {
            state = state * 1664525u + 1013904223u;
            const float magnitude = 0.8f + 0.4f * static_cast<float>(state >> 8) / 16777216.0f;
            b.soft[k] = ((read[k / 8] >> (k % 8)) & 1) ? magnitude : -magnitude;
        }
        if (c.weak)
            for (size_t i = 0; i < weakBits.size(); ++i) {
                float& v = b.soft[s.dataAt * 8 + weakBits[i]];
                v = v > 0 ? weakSoft[i] : -weakSoft[i];
            }
        // The chance fix holds: it would pass as the block.
        std::vector<uint8_t> mended = read;
        for (size_t p : chance)
            mended[s.dataAt + p / 8] ^= static_cast<uint8_t>(1u << (p % 8));
        ASSERT_EQ(parseBlock(mended).state, BlockState::ok) << c.what;
        ASSERT_NE(mended, good) << c.what;

        EXPECT_FALSE(repairBlock(b, 0.5f)) << c.what;
        EXPECT_EQ(b.state, BlockState::dataCrcError) << c.what;
        EXPECT_EQ(b.bytes, read) << c.what;
    }
}

namespace {

// Three blocks of one file as read: the first and last good, the middle one as the case has it.
struct Neighbours {
    Block before, middle, after;
    std::vector<uint8_t> truth;
};

Neighbours neighbours()
{
    Neighbours n;
    BlockHeader h;
    h.name = "GAME";
    h.load = 0xFFFF1900;
    h.exec = 0xFFFF8023;
    std::vector<uint8_t> data(256);
    for (int number = 0; number < 3; ++number) {
        h.number = static_cast<uint16_t>(number);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 13 + number * 71);
        const auto bytes = blockBytes(h, data);
        (number == 0 ? n.before : number == 1 ? n.middle : n.after) = readBlock(bytes);
        if (number == 1)
            n.truth = bytes;
    }
    return n;
}

void damage(Block& b, const std::vector<int>& bits, float soft)
{
    for (int bit : bits) {
        b.bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
        b.soft[static_cast<size_t>(bit)] = (b.bytes[static_cast<size_t>(bit / 8)] >> (bit % 8)) & 1 ? soft : -soft;
    }
    Block parsed = parseBlock(b.bytes);
    parsed.bytes = b.bytes;
    parsed.soft = b.soft;
    b = parsed;
}

} // namespace

TEST(Repair, HeadersForetoldByTheBlocksAround)
{
    // Header bytes: name 1-4, zero 5, load 6-9, exec 10-13, number 14-15, length 16-17, flag 18.
    struct Case {
        const char* what;
        std::vector<int> bits;  // flipped in the middle block
        float soft;             // their soft values
        bool placeFits;
        bool repaired;
    };
    const Case cases[] = {
        {"five weak bits of the number and the load", {14 * 8, 14 * 8 + 3, 15 * 8 + 1, 7 * 8 + 2, 8 * 8 + 5}, 0.05f, false, true},
        {"a header read surely wrong, the data whole, in its place", {8 * 8, 9 * 8, 10 * 8, 11 * 8 + 4, 14 * 8 + 2, 15 * 8}, 1.0f, true, true},
        {"the same out of its place", {8 * 8, 9 * 8, 10 * 8, 11 * 8 + 4, 14 * 8 + 2, 15 * 8}, 1.0f, false, false},
        {"a header read surely wrong, and a surely wrong data bit", {9 * 8, 14 * 8 + 2, 100 * 8 + 3}, 1.0f, true, false},
        {"five weak header bits and one weak data bit", {14 * 8, 14 * 8 + 3, 15 * 8 + 1, 7 * 8 + 2, 8 * 8 + 5, 120 * 8 + 6}, 0.05f, false, true},
    };
    RepairSettings settings;
    settings.llrPerUnit = 10;  // a sure bit wrong once in 22,000, a weak one (0.05) once in 2.6
    for (const Case& c : cases) {
        Neighbours n = neighbours();
        damage(n.middle, c.bits, c.soft);
        ASSERT_EQ(n.middle.state, BlockState::headerCrcError) << c.what;
        const auto predicted = predictHeader(&n.before, &n.after);
        ASSERT_TRUE(predicted) << c.what;
        EXPECT_TRUE(predicted->complete) << c.what;
        EXPECT_EQ(repairFromPrediction(n.middle, *predicted, c.placeFits, settings), c.repaired) << c.what;
        if (c.repaired) {
            EXPECT_EQ(n.middle.state, BlockState::repaired) << c.what;
            EXPECT_EQ(n.middle.bytes, n.truth) << c.what;
        } else {
            EXPECT_EQ(n.middle.state, BlockState::headerCrcError) << c.what;
        }
    }

    // What the blocks around may foretell: nothing after a file's last block, nor across a gap
    // of two numbers; without the file's next block, not the number.
    Neighbours n = neighbours();
    Block last = n.before;
    last.header.flag = 0x80;
    EXPECT_FALSE(predictHeader(&last, &n.after));
    Block far = n.after;
    far.header.number = 3;
    EXPECT_FALSE(predictHeader(&n.before, &far));
    EXPECT_FALSE(predictHeader(nullptr, &n.after));
    Block other = n.after;
    other.header.name = "OTHER";
    const auto open = predictHeader(&n.before, &other);
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->complete);
    EXPECT_EQ(open->header.name, "GAME");
}

TEST(Repair, AnotherBlockIsNotTakenForTheForetoldOne)
{
    // Between GAME's blocks 0 and 2, and not known to lie there, another block: its name and
    // addresses two bits from GAME's, its header CRC two bits from the foretold header's, one read
    // wrong. With those CRC bits read weakly it would pass for the foretold block. It must not
    // where a bit read otherwise
    // than foretold was read surely, nor where such bits, weak each, are together likelier
    // than the prior a header foretold by the blocks around has.
    const Neighbours n = neighbours();
    const auto predicted = predictHeader(&n.before, &n.after);
    ASSERT_TRUE(predicted && predicted->complete);
    const Block truth = parseBlock(n.truth);
    const size_t crcAt = truth.dataOffset() - 2;
    std::vector<uint8_t> other;
    std::pair<size_t, size_t> nameBits;  // of the name and the addresses, the bits it differs in
    namespace format = velmorin::tape::format;
    const size_t fieldsEnd = format::fieldsAt(format::nameAt + truth.header.name.size()) + format::numberAt;  // after the addresses
    for (size_t i = 8; i < fieldsEnd * 8 && other.empty(); ++i)
        for (size_t j = i + 1; j < fieldsEnd * 8 && other.empty(); ++j) {
            std::vector<uint8_t> bytes = n.truth;
            bytes[i / 8] ^= static_cast<uint8_t>(1u << (i % 8));
            bytes[j / 8] ^= static_cast<uint8_t>(1u << (j % 8));
            if (bytes[i / 8] == 0 || bytes[j / 8] == 0)
                continue;
            const uint16_t crc = tapeCrc(std::span<const uint8_t>(bytes).subspan(1, crcAt - 1));
            bytes[crcAt] = static_cast<uint8_t>(crc >> 8);
            bytes[crcAt + 1] = static_cast<uint8_t>(crc);
            const int crcBits = std::popcount(static_cast<unsigned>((bytes[crcAt] ^ n.truth[crcAt]) << 8 | (bytes[crcAt + 1] ^ n.truth[crcAt + 1])));
            if (crcBits == 2) {
                other = bytes;
                nameBits = {i, j};
            }
        }
    ASSERT_FALSE(other.empty());

    struct Case {
        const char* what;
        float first, second;  // the magnitudes of the bits it differs in
    };
    const Case cases[] = {
        {"one bit read otherwise just surely, one weakly", 0.51f, 0.05f},
        {"two bits read otherwise weakly, together as likely as once in 450", 0.305f, 0.305f},
    };
    RepairSettings settings;
    settings.llrPerUnit = 10;
    for (const Case& c : cases) {
        std::vector<uint8_t> read = other;
        for (size_t bit = crcAt * 8; bit < (crcAt + 2) * 8 && read == other; ++bit)
            if (((other[bit / 8] ^ n.truth[bit / 8]) >> (bit % 8)) & 1)
                read[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        Block b = readBlock(read);
        ASSERT_EQ(b.state, BlockState::headerCrcError) << c.what;
        auto readAs = [&](size_t bit, float magnitude) { b.soft[bit] = b.soft[bit] > 0 ? magnitude : -magnitude; };
        readAs(nameBits.first, c.first);
        readAs(nameBits.second, c.second);
        for (size_t bit = crcAt * 8; bit < (crcAt + 2) * 8; ++bit)
            if (((other[bit / 8] ^ n.truth[bit / 8]) >> (bit % 8)) & 1)
                readAs(bit, 0.05f);
        EXPECT_FALSE(repairFromPrediction(b, *predicted, false, settings)) << c.what;
        EXPECT_EQ(b.bytes, read) << c.what;
    }
}
