#include "tape/repair.h"

#include "tape/format.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>

namespace velmorin::tape {

namespace {

constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
// The tape's CRC polynomial has x + 1 as a factor: a pattern of flips can make a span's CRC hold
// only when as many of its bits are flipped, odd or even, as the remainder has bits set; of
// those patterns one in 32,768 passes by chance (with a second span failing, fewer still).
constexpr double logChancePass = -15 * 0.69314718055994530942;
// The CRC polynomial (x^16 + x^12 + x^5 + 1) repeats after 32,767 bits: within a span shorter
// than that every single bit has a syndrome of its own.
constexpr size_t longestSpanBytes = 4000;
// Error patterns of more than this many bits are counted through their elementary symmetric
// sums; beyond it, through a bound.
constexpr int exactOrders = 8;
// The list search weighs every triple of the list: beyond this many bits that is more work
// (41,664 triples here) than a block's repair is worth.
constexpr int longestList = 64;

double logAdd(double a, double b)
{
    if (a == minusInfinity)
        return b;
    if (b == minusInfinity)
        return a;
    const double high = std::max(a, b);
    return high + std::log1p(std::exp(std::min(a, b) - high));
}

// Logs of the elementary symmetric sums e_0 .. e_orders of the odds given as logs.
std::vector<double> symmetricSums(const std::vector<double>& logOdds, int orders)
{
    std::vector<double> e(static_cast<size_t>(orders) + 1, minusInfinity);
    e[0] = 0;
    for (double lo : logOdds)
        for (size_t k = static_cast<size_t>(orders); k >= 1; --k)
            e[k] = logAdd(e[k], lo + e[k - 1]);
    return e;
}

// What flipping one bit does to the CRC remainder of its span: bit j of a byte followed by n
// more bits of the span (MSB first) leaves the polynomial's remainder of x^(16 + n).
uint16_t crcStep(uint16_t c)
{
    return static_cast<uint16_t>((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
}

struct Syndromes {
    std::vector<std::pair<uint32_t, int>> sorted;  // syndrome, bit
    std::vector<uint32_t> ofBit;                   // per bit; 0 outside the spans

    int find(uint32_t s) const
    {
        const auto it = std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(s, -1));
        return it != sorted.end() && it->first == s ? it->second : -1;
    }
};

} // namespace

double llrScale(std::span<const float> soft, const RepairSettings& settings)
{
    if (settings.llrPerUnit > 0)
        return settings.llrPerUnit;
    double sum = 0, squares = 0, count = 0;
    for (size_t i = 8; i < soft.size(); ++i) {
        if (!std::isfinite(soft[i]))
            continue;
        const double a = std::fabs(static_cast<double>(soft[i]));
        sum += a;
        squares += a * a;
        ++count;
    }
    if (count == 0)
        return 0;
    const double mean = sum / count;
    const double variance = std::max(squares / count - mean * mean, mean * mean * 1e-6);
    return mean > 0 && std::isfinite(variance) ? 2 * mean / variance : 0;
}


namespace {

// The likeliest usable fix, its odds and the odds of everything else that holds or may, as logs.
struct Found {
    std::vector<int> fix;
    double odds = minusInfinity;
    double others = minusInfinity;
};

// scale: as llrScale gives it.
std::optional<Found> search(std::span<const uint8_t> bytes, std::span<const float> soft, std::span<const CrcSpan> spans,
                            const RepairSettings& settings, double scale)
{
    const size_t bits = bytes.size() * 8;
    if (soft.size() < bits || spans.empty() || spans.size() > 2)
        return std::nullopt;

    // Each span's remainder, 16 bits of the 32 that say which bits a fix must flip.
    Syndromes syn;
    syn.ofBit.assign(bits, 0);
    uint32_t target = 0;
    std::vector<int> inSpans;
    for (size_t k = 0; k < spans.size(); ++k) {
        const CrcSpan& s = spans[k];
        if (s.end > bytes.size() || s.end < s.begin + 2 || s.begin == 0 || s.end - s.begin > longestSpanBytes)
            return std::nullopt;
        const int shift = static_cast<int>(16 * k);
        target |= static_cast<uint32_t>(tapeCrc(bytes.subspan(s.begin, s.end - s.begin))) << shift;
        uint16_t c = 0x1021;
        for (size_t byte = s.end; byte-- > s.begin;)
            for (int j = 0; j < 8; ++j) {
                const size_t bit = byte * 8 + static_cast<size_t>(j);
                syn.ofBit[bit] = static_cast<uint32_t>(c) << shift;
                syn.sorted.emplace_back(syn.ofBit[bit], static_cast<int>(bit));
                inSpans.push_back(static_cast<int>(bit));
                c = crcStep(c);
            }
    }
    std::sort(syn.sorted.begin(), syn.sorted.end());

    auto magnitude = [&](int bit) {
        const float s = soft[static_cast<size_t>(bit)];
        return std::isfinite(s) ? std::fabs(static_cast<double>(s)) : 0.0;
    };
    auto logOdds = [&](int bit) { return -scale * magnitude(bit); };
    auto weak = [&](int bit) { return magnitude(bit) < settings.weakBelow; };

    // The list: the weakest bits, weakest first.
    std::vector<int> list;
    for (int bit : inSpans)
        if (weak(bit))
            list.push_back(bit);
    std::sort(list.begin(), list.end(), [&](int a, int b) { return magnitude(a) < magnitude(b) || (magnitude(a) == magnitude(b) && a < b); });
    const size_t most = static_cast<size_t>(std::clamp(settings.listSize, 0, longestList));
    if (list.size() > most)
        list.resize(most);
    std::vector<char> listed(bits, 0);
    for (int bit : list)
        listed[static_cast<size_t>(bit)] = 1;

    // The joint odds the listLength-th likeliest fix of up to three listed bits has.
    double leastTaken = minusInfinity;
    {
        std::vector<double> joint;
        for (size_t i = 0; i < list.size(); ++i) {
            const double a = logOdds(list[i]);
            joint.push_back(a);
            for (size_t j = i + 1; j < list.size(); ++j) {
                const double b = a + logOdds(list[j]);
                joint.push_back(b);
                for (size_t k = j + 1; k < list.size(); ++k)
                    joint.push_back(b + logOdds(list[k]));
            }
        }
        const size_t keep = static_cast<size_t>(std::max(settings.listLength, 0));
        if (keep == 0)
            return std::nullopt;
        if (joint.size() > keep) {
            std::nth_element(joint.begin(), joint.begin() + static_cast<std::ptrdiff_t>(keep - 1), joint.end(), std::greater<>());
            leastTaken = joint[keep - 1];
        }
    }

    // Every fix that holds, of one bit anywhere, of two with at least one from the list, of
    // three with at least two from it.
    std::vector<std::vector<int>> fixes;
    auto add = [&](std::vector<int> fix) {
        std::sort(fix.begin(), fix.end());
        if (std::adjacent_find(fix.begin(), fix.end()) != fix.end())
            return;
        if (std::find(fixes.begin(), fixes.end(), fix) == fixes.end())
            fixes.push_back(std::move(fix));
    };
    if (target == 0)
        add({});  // the flips made before the search are the fix
    if (const int one = syn.find(target); one >= 0)
        add({one});
    for (size_t i = 0; i < list.size(); ++i) {
        const uint32_t left = target ^ syn.ofBit[static_cast<size_t>(list[i])];
        if (const int two = syn.find(left); two >= 0)
            add({list[i], two});
        for (size_t j = i + 1; j < list.size(); ++j) {
            const uint32_t rest = left ^ syn.ofBit[static_cast<size_t>(list[j])];
            if (const int three = syn.find(rest); three >= 0)
                add({list[i], list[j], three});
            // Patterns of four with three from the list are weighed too, never taken: each one
            // that holds counts against the fix as it is, not as a share of the untried.
            for (size_t k = j + 1; k < list.size(); ++k) {
                const uint32_t more = rest ^ syn.ofBit[static_cast<size_t>(list[k])];
                if (const int four = syn.find(more); four >= 0)
                    add({list[i], list[j], list[k], four});
                for (size_t l = k + 1; l < list.size(); ++l)
                    if (const int five = syn.find(more ^ syn.ofBit[static_cast<size_t>(list[l])]); five >= 0)
                        add({list[i], list[j], list[k], list[l], five});
            }
        }
    }

    // The untried patterns: pairs, triples and fours with too few bits from the list, and every
    // pattern of five bits or more, passing by chance.
    std::vector<double> outside, all;
    double logListed = minusInfinity;
    for (int bit : inSpans) {
        all.push_back(logOdds(bit));
        if (listed[static_cast<size_t>(bit)])
            logListed = logAdd(logListed, logOdds(bit));
        else
            outside.push_back(logOdds(bit));
    }
    std::vector<double> listedOdds;
    for (int bit : list)
        listedOdds.push_back(logOdds(bit));
    const auto out = symmetricSums(outside, 5);
    const auto in = symmetricSums(listedOdds, 3);
    const auto every = symmetricSums(all, exactOrders);
    // Untried, by the number of bits flipped: pairs with none from the list, triples with at
    // most one, fours with at most two, fives with at most three, then every pattern; only
    // those of the remainder's parity can pass.
    const int parity = std::popcount(target) & 1;
    std::vector<double> untried(exactOrders + 1, minusInfinity);
    untried[2] = out[2];
    untried[3] = logAdd(out[3], logListed + out[2]);
    untried[4] = logAdd(logAdd(out[4], logListed + out[3]), in[2] + out[2]);
    untried[5] = logAdd(logAdd(out[5], logListed + out[4]), logAdd(in[2] + out[3], in[3] + out[2]));
    for (int k = 6; k <= exactOrders; ++k)
        untried[static_cast<size_t>(k)] = every[static_cast<size_t>(k)];
    double logUntried = minusInfinity;
    for (int k = 2; k <= exactOrders; ++k)
        if ((k & 1) == parity)
            logUntried = logAdd(logUntried, untried[static_cast<size_t>(k)]);
    // Beyond that, e_k <= e_1^k / k!.
    {
        double term = 0;
        for (int k = 1; k <= exactOrders; ++k)
            term += every[1] - std::log(static_cast<double>(k));
        for (int k = exactOrders + 1; k <= exactOrders + 400; ++k) {
            term += every[1] - std::log(static_cast<double>(k));
            logUntried = logAdd(logUntried, term);
            if (term < logUntried - 40)
                break;
        }
    }

    // The likeliest fix of weak bits against everything else that holds or may.
    const std::vector<int>* best = nullptr;
    double bestOdds = minusInfinity, others = logUntried + logChancePass;
    auto oddsOf = [&](const std::vector<int>& fix) {
        double lo = 0;
        for (int bit : fix)
            lo += logOdds(bit);
        return lo;
    };
    for (const auto& fix : fixes) {
        const double lo = oddsOf(fix);
        const bool usable = fix.size() <= 3 && lo >= leastTaken && std::all_of(fix.begin(), fix.end(), [&](int bit) { return bit >= 8 && weak(bit); });
        if (usable && lo > bestOdds) {
            if (best)
                others = logAdd(others, bestOdds);
            best = &fix;
            bestOdds = lo;
        } else {
            others = logAdd(others, lo);
        }
    }
    if (!best)
        return std::nullopt;
    return Found{*best, bestOdds, others};
}

bool likelyEnough(const Found& f)
{
    return f.odds >= std::log(requiredOdds) + f.others;
}

} // namespace

std::optional<std::vector<int>> findFix(std::span<const uint8_t> bytes, std::span<const float> soft,
                                        std::span<const CrcSpan> spans, const RepairSettings& settings)
{
    if (soft.size() < bytes.size() * 8)
        return std::nullopt;
    const double scale = llrScale(soft.first(bytes.size() * 8), settings);
    if (!(scale > 0))
        return std::nullopt;
    const auto found = search(bytes, soft, spans, settings, scale);
    if (!found || !likelyEnough(*found))
        return std::nullopt;
    return found->fix;
}

namespace {

// Parses the flipped bytes and tells whether both CRCs hold over exactly what was read.
bool fits(const std::vector<uint8_t>& bytes, Block& candidate)
{
    candidate = parseBlock(bytes);
    return candidate.state == BlockState::ok && candidate.bytes.size() == bytes.size();
}

// The block becomes the candidate whose CRCs hold once the bits in fix are flipped.
void takeRepaired(Block& block, Block candidate, std::vector<int> fix)
{
    block.header = candidate.header;
    block.bytes = std::move(candidate.bytes);
    block.headerOk = true;
    block.dataOk = true;
    block.dataCrc = candidate.dataCrc;
    block.state = BlockState::repaired;
    block.correctedBits = std::move(fix);
}

void flip(std::vector<uint8_t>& bytes, int bit)
{
    bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
}

// The spans of a block read with its name's zero at zero.
std::vector<CrcSpan> spansFor(size_t zero, size_t size)
{
    const size_t dataAt = zero + 1 + 17 + 2;
    if (size < dataAt)
        return {};
    std::vector<CrcSpan> spans{{1, dataAt}};
    if (size >= dataAt + 3)
        spans.push_back({dataAt, size});
    return spans;
}

} // namespace

bool repairBlock(Block& block, const RepairSettings& settings)
{
    if (isGood(block.state) || block.state == BlockState::cutShort)
        return false;
    const size_t size = block.bytes.size();
    if (block.soft.size() < size * 8 || size < 2)
        return false;
    const auto soft = std::span<const float>(block.soft).first(size * 8);
    const double scale = llrScale(soft, settings);
    if (!(scale > 0))
        return false;
    // The layout as read: the header's span ends with its CRC, the payload's runs to the end
    // of what was read. A name's zero read as one weak bit set puts the header elsewhere: that
    // layout is tried too, its bit flipped as part of the fix.
    size_t zero = 0;
    for (size_t i = 1; i < size && i <= 11 && zero == 0; ++i)
        if (block.bytes[i] == 0)
            zero = i;
    struct Layout {
        std::vector<uint8_t> bytes;
        int zeroBit = -1;
        std::optional<Found> found;
    };
    std::vector<Layout> layouts;
    if (zero != 0)
        layouts.push_back({block.bytes, -1, std::nullopt});
    const size_t lastZero = zero != 0 ? zero : std::min<size_t>(size - 1, 11);
    for (size_t i = 1; i < lastZero; ++i) {
        const unsigned byte = block.bytes[i];
        if (std::popcount(byte) != 1)
            continue;
        const int bit = static_cast<int>(i * 8) + std::countr_zero(byte);
        if (!(std::fabs(soft[static_cast<size_t>(bit)]) < settings.weakBelow))
            continue;
        Layout l{block.bytes, bit, std::nullopt};
        flip(l.bytes, bit);
        layouts.push_back(std::move(l));
    }
    const Layout* best = nullptr;
    double others = minusInfinity;
    for (Layout& l : layouts) {
        const size_t at = l.zeroBit < 0 ? zero : static_cast<size_t>(l.zeroBit / 8);
        const auto spans = spansFor(at, size);
        if (spans.empty())
            continue;
        l.found = search(l.bytes, soft, spans, settings, scale);
        if (!l.found)
            continue;
        if (l.zeroBit >= 0) {
            // The zero's own flip belongs to every fix of this layout.
            const double lo = -scale * std::fabs(static_cast<double>(soft[static_cast<size_t>(l.zeroBit)]));
            l.found->odds += lo;
            l.found->others += lo;
        }
        if (!best || l.found->odds > best->found->odds) {
            if (best)
                others = logAdd(others, logAdd(best->found->odds, best->found->others));
            best = &l;
        } else {
            others = logAdd(others, logAdd(l.found->odds, l.found->others));
        }
    }
    if (!best)
        return false;
    Found found = *best->found;
    found.others = logAdd(found.others, others);
    if (!likelyEnough(found))
        return false;
    std::vector<uint8_t> bytes = best->bytes;
    for (int bit : found.fix)
        flip(bytes, bit);
    Block candidate;
    if (!fits(bytes, candidate))
        return false;
    if (best->zeroBit >= 0) {
        found.fix.push_back(best->zeroBit);
        std::sort(found.fix.begin(), found.fix.end());
    }
    takeRepaired(block, std::move(candidate), std::move(found.fix));
    return true;
}

bool repairBlock(Block& block, float weakBelow, int listSize)
{
    RepairSettings settings;
    settings.weakBelow = weakBelow;
    settings.listSize = listSize;
    return repairBlock(block, settings);
}

namespace {

// A header the blocks around foretell is the block's far more often than not: this many times,
// before the CRC (one in 65,536 by chance) is asked.
constexpr double predictionOdds = 1000;

void putLittle(std::vector<uint8_t>& bytes, size_t at, uint32_t value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace

std::optional<PredictedHeader> predictHeader(const Block* before, const Block* after)
{
    if (!before || !isGood(before->state) || before->header.lastBlock() || before->header.name.size() > format::maxName)
        return std::nullopt;
    PredictedHeader p;
    p.header = before->header;
    p.header.number = static_cast<uint16_t>(before->header.number + 1);
    p.header.headerCrc = 0;
    const auto file = [](const BlockHeader& h) { return std::tie(h.name, h.load, h.exec); };
    if (after && isGood(after->state) && file(after->header) == file(before->header)) {
        if (after->header.number != before->header.number + 2)
            return std::nullopt;
        p.header.length = static_cast<uint16_t>(format::fullBlockBytes);
        p.header.flag = static_cast<uint8_t>(before->header.flag & ~format::lastBlockFlag);
        p.complete = true;
    }
    return p;
}

bool repairFromPrediction(Block& block, const PredictedHeader& predicted, bool placeFits, const RepairSettings& settings)
{
    if (isGood(block.state) || block.headerOk)
        return false;
    const size_t size = block.bytes.size();
    if (block.soft.size() < size * 8 || size < 2 || block.bytes[0] != format::syncByte)
        return false;
    const auto soft = std::span<const float>(block.soft).first(size * 8);
    const double scale = llrScale(soft, settings);
    if (!(scale > 0))
        return false;
    const BlockHeader& h = predicted.header;
    const size_t zero = format::nameAt + h.name.size();
    const size_t fields = format::fieldsAt(zero), crcAt = format::headerCrcAt(zero), dataAt = format::dataAt(zero);
    if (size < dataAt + 3)
        return false;
    // The length: foretold, or what was read (then the flag as read too).
    const size_t length = predicted.complete ? h.length : size - dataAt - format::crcBytes;
    if (length == 0 || length > format::fullBlockBytes || format::blockSize(zero, length) != size)
        return false;

    std::vector<uint8_t> bytes = block.bytes;
    std::copy(h.name.begin(), h.name.end(), bytes.begin() + static_cast<std::ptrdiff_t>(format::nameAt));
    bytes[zero] = 0;
    putLittle(bytes, fields + format::loadAt, h.load, format::addressBytes);
    putLittle(bytes, fields + format::execAt, h.exec, format::addressBytes);
    // Without the file's next block, how many blocks lie between is not known: the number,
    // length and flag are as read, for the CRC to check.
    if (predicted.complete) {
        putLittle(bytes, fields + format::numberAt, h.number, format::numberBytes);
        putLittle(bytes, fields + format::lengthAt, static_cast<uint32_t>(length), format::lengthBytes);
        bytes[fields + format::flagAt] = h.flag;
    }
    std::copy(std::begin(h.spare), std::end(h.spare), bytes.begin() + static_cast<std::ptrdiff_t>(fields + format::spareAt));

    // The bits the prediction changes, and how likely the header as read makes them.
    std::vector<int> changed;
    bool allWeak = true;
    double odds = 0;
    for (size_t i = format::nameAt * 8; i < crcAt * 8; ++i)
        if (((bytes[i / 8] ^ block.bytes[i / 8]) >> (i % 8)) & 1) {
            changed.push_back(static_cast<int>(i));
            const double a = std::isfinite(soft[i]) ? std::fabs(static_cast<double>(soft[i])) : 0.0;
            allWeak = allWeak && a < settings.weakBelow;
            odds -= scale * a;
        }
    const double leastOdds = std::log(requiredOdds) - std::log(predictionOdds) + logChancePass;
    // The foretold bits are sure once taken, for the fixes that follow.
    std::vector<float> sure(soft.begin(), soft.end());
    auto foretell = [&](size_t from, size_t count) {
        for (size_t i = from * 8; i < (from + count) * 8; ++i)
            sure[i] = ((bytes[i / 8] >> (i % 8)) & 1) ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max();
    };
    foretell(format::nameAt, zero + 1 - format::nameAt);
    foretell(fields + format::loadAt, 2 * format::addressBytes);
    foretell(fields + format::spareAt, format::spareBytes);
    if (predicted.complete)
        foretell(fields + format::numberAt, format::numberBytes + format::lengthBytes + 1);
    RepairSettings own = settings;
    own.llrPerUnit = scale;
    std::vector<int> flips = changed;
    const CrcSpan header{format::nameAt, dataAt};
    if (allWeak && odds >= leastOdds) {
        // Read much as foretold: the CRC as read must hold, or a fix of its own weak bits.
        const auto fix = findFix(bytes, sure, std::span(&header, 1), own);
        if (!fix || std::any_of(fix->begin(), fix->end(), [&](int bit) { return static_cast<size_t>(bit) < crcAt * 8; }))
            return false;
        for (int bit : *fix)
            bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
        flips.insert(flips.end(), fix->begin(), fix->end());
    } else {
        // Unreadable: only its place, its length and its data (its CRC holding, as read or after
        // the repair of weak bits) say it is the foretold block, and only when the blocks on
        // both sides leave no other number for it.
        if (!placeFits || !predicted.complete)
            return false;
        const uint16_t crc = tapeCrc(std::span<const uint8_t>(bytes).subspan(format::nameAt, crcAt - format::nameAt));
        const uint8_t high = static_cast<uint8_t>(crc >> 8), low = static_cast<uint8_t>(crc);
        for (int k = 0; k < 8; ++k) {
            if (((bytes[crcAt] ^ high) >> k) & 1)
                flips.push_back(static_cast<int>(crcAt * 8) + k);
            if (((bytes[crcAt + 1] ^ low) >> k) & 1)
                flips.push_back(static_cast<int>((crcAt + 1) * 8) + k);
        }
        bytes[crcAt] = high;
        bytes[crcAt + 1] = low;
        foretell(crcAt, format::crcBytes);
    }
    Block candidate = parseBlock(bytes);
    if (candidate.state == BlockState::dataCrcError) {
        candidate.soft = std::move(sure);
        if (!repairBlock(candidate, own))
            return false;
        flips.insert(flips.end(), candidate.correctedBits.begin(), candidate.correctedBits.end());
    } else if (candidate.state != BlockState::ok || candidate.bytes.size() != size) {
        return false;
    }
    std::sort(flips.begin(), flips.end());
    takeRepaired(block, std::move(candidate), std::move(flips));
    return true;
}

} // namespace velmorin::tape
