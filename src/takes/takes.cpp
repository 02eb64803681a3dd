#include "takes/takes.h"

#include "tape/format.h"
#include "tape/repair.h"
#include "takes/align.h"
#include "takes/slip.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <tuple>

namespace velmorin::takes {

namespace {

using detail::CopyRef;
using tape::Block;
using tape::BlockState;

struct Copy {
    CopyRef ref;
    const Block* block;
    std::vector<float> weight;  // per bit of block->bytes: the bit's sign, scaled confidence
};

int bitOf(const std::vector<uint8_t>& bytes, size_t bit)
{
    return (bytes[bit / 8] >> (bit % 8)) & 1;
}

// The level of a copy's bits and the log-likelihood ratio per unit of soft value: the median
// m of the soft values' magnitudes after the sync byte and 2 m / s^2, with s their spread
// about m (1.4826 times the median absolute deviation, which is s for Gaussian noise): the
// noise of the bits read, untouched by a dropout's junk or a burst.
struct Level {
    double median = 0;
    double scale = 0;
};

Level levelOf(std::span<const float> soft)
{
    std::vector<float> mags;
    for (size_t i = 8; i < soft.size(); ++i)
        if (std::isfinite(soft[i]))
            mags.push_back(std::fabs(soft[i]));
    if (mags.size() < 8)
        return {};
    auto median = [](std::vector<float>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return static_cast<double>(v[v.size() / 2]);
    };
    const double m = median(mags);
    for (float& a : mags)
        a = static_cast<float>(std::fabs(a - m));
    const double s = 1.4826 * median(mags);
    const double variance = std::max(s * s, m * m * 1e-6);
    if (!(m > 0) || !std::isfinite(variance))
        return {};
    return {m, 2 * m / variance};
}

// A copy's bits as log-likelihood ratios: its soft values times 2 m / s^2 from its own noise,
// so a clean take counts for more than a noisy one; the sign is always the bit as read.
// Where the signal fades (a dropout: the mean magnitude over a byte under half the level) the bits count for as much less as the level fell, for there the soft
// values are noise that 2 m / s^2 would take for signal. Without soft values every bit counts
// hardLlr. No bit counts for more than maxLlr.
std::vector<float> llrsOf(const Block& b, const Options& o)
{
    const size_t bits = b.bytes.size() * 8;
    std::vector<float> w(bits);
    Level level;
    if (b.soft.size() >= bits && bits > 8)
        level = levelOf(std::span<const float>(b.soft).first(bits));
    std::vector<double> fade(b.bytes.size(), 1.0);
    if (level.scale > 0)
        for (size_t byte = 0; byte < b.bytes.size(); ++byte) {
            double sum = 0;
            int count = 0;
            for (size_t i = byte * 8; i < byte * 8 + 8; ++i)
                if (std::isfinite(b.soft[i]))
                    sum += std::fabs(static_cast<double>(b.soft[i])), ++count;
            if (count > 0)
                fade[byte] = std::min(1.0, 2 * sum / count / level.median);
        }
    for (size_t i = 0; i < bits; ++i) {
        const float sign = bitOf(b.bytes, i) ? 1.0f : -1.0f;
        const bool soft = level.scale > 0 && std::isfinite(b.soft[i]);
        const double llr = soft ? level.scale * fade[i / 8] * std::fabs(static_cast<double>(b.soft[i])) : o.hardLlr;
        w[i] = sign * static_cast<float>(std::min(llr, static_cast<double>(o.maxLlr)));
    }
    return w;
}

auto keyOf(const tape::BlockHeader& h) { return std::tie(h.name, h.load, h.exec, h.number, h.length, h.flag); }

// The block size a header promises: sync byte, name and zero, fields, header CRC, then the
// data and its CRC.
size_t sizeFor(const Block& headerCopy)
{
    const size_t at = headerCopy.dataOffset();
    return at + (headerCopy.header.length == 0 ? 0 : headerCopy.header.length + 2u);
}

int goodRank(BlockState s)
{
    return s == BlockState::ok ? 0 : s == BlockState::repaired ? 1 : 2;
}

std::string blockName(const Block& b)
{
    std::string name;
    for (unsigned char c : b.header.name)
        name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    char number[16];
    std::snprintf(number, sizeof number, " %02x", b.header.number);
    return "block " + name + number;
}

// The chance that a bit of the given log-likelihood ratio was read wrong.
double wrongChance(double llr)
{
    return 1 / (1 + std::exp(std::min(std::fabs(llr), 700.0)));
}

// How a copy's bits disagree with the sum of the other copies, against what the noise of both
// explains: over all bits, and over those that both the copy and the others read surely.
struct Disagreement {
    int bits = 0;           // where the copy and the others' sum say otherwise
    int counted = 0;        // of the bits both have
    double expected = 0;    // as many as the noise explains
    double deviation = 0;   // its standard deviation
    int sure = 0;           // of bits, those where both are sure
    double sureExpected = 0;
    double sureDeviation = 0;
    double excess() const { return (bits - expected) / std::sqrt(deviation * deviation + 1); }
};

Disagreement disagreement(const Copy& c, const std::vector<float>& sums, float weakBelow)
{
    Disagreement d;
    double variance = 0, sureVariance = 0;
    for (size_t i = 8; i < c.weight.size() && i < sums.size(); ++i) {
        const double others = static_cast<double>(sums[i]) - c.weight[i];
        if (others == 0)
            continue;
        const double pc = wrongChance(c.weight[i]), po = wrongChance(others);
        const double q = pc * (1 - po) + po * (1 - pc);
        const bool differ = (c.weight[i] > 0) != (others > 0);
        d.expected += q;
        variance += q * (1 - q);
        d.bits += differ;
        ++d.counted;
        if (std::fabs(c.weight[i]) >= weakBelow && std::fabs(others) >= weakBelow) {
            d.sureExpected += q;
            sureVariance += q * (1 - q);
            d.sure += differ;
        }
    }
    d.deviation = std::sqrt(variance);
    d.sureDeviation = std::sqrt(sureVariance);
    return d;
}

// The bit-by-bit vote over the block's bits: sums of the copies' weights (a copy cut short
// votes on the bits it has, a longer one on as many as the block has); a tie goes to the first
// copy, which holds the whole block.
void vote(const std::vector<const Copy*>& copies, size_t bits, std::vector<uint8_t>& bytes, std::vector<float>& sums)
{
    sums.assign(bits, 0.0f);
    for (const Copy* c : copies)
        for (size_t i = 0; i < bits && i < c->weight.size(); ++i)
            sums[i] += c->weight[i];
    bytes.assign(bits / 8, 0);
    for (size_t i = 0; i < bits; ++i) {
        const std::vector<float>& first = copies.front()->weight;
        const bool one = sums[i] != 0 ? sums[i] > 0 : i < first.size() && first[i] > 0;
        if (one)
            bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    }
}

std::vector<PayloadRange> ranges(const std::vector<bool>& doubtful)
{
    std::vector<PayloadRange> out;
    for (size_t i = 0; i < doubtful.size(); ++i) {
        if (!doubtful[i])
            continue;
        if (!out.empty() && out.back().end == i)
            out.back().end = i + 1;
        else
            out.push_back({i, i + 1});
    }
    return out;
}

class EntryMerger {
public:
    // movable: the takes themselves, when a good copy's bytes and soft values may move into the
    // merged block (nothing reads them again).
    EntryMerger(const std::vector<std::vector<Block>>& takes, const std::vector<int>& numbers, const Options& options,
                Report& report, std::vector<std::vector<Block>>* movable = nullptr)
        : takes(takes), movable(movable), numbers(numbers), o(options), report(report)
    {
    }

    MergedBlock merge(const std::vector<CopyRef>& refs)
    {
        MergedBlock out;
        copies.clear();
        for (const CopyRef& r : refs) {
            const Block& b = takes[static_cast<size_t>(r.take)][r.index];
            copies.push_back(Copy{r, &b, {}});
            out.copies.push_back(TakeCopy{numberOf(r), static_cast<size_t>(r.take), r.index, b.state, false});
        }
        keyCopy = nullptr;
        for (const Copy& c : copies)
            if (c.block->headerOk) {
                keyCopy = c.block;
                break;
            }
        if (takeGood(out))
            return out;
        // The copies' weights only where no copy is good: most blocks of most tapes have one.
        for (Copy& c : copies)
            c.weight = llrsOf(*c.block, o);
        if (takeVote(out))
            return out;
        keepDamaged(out);
        keepCandidate(out);
        return out;
    }

    // For a block left damaged: the sum of its copies of the most common length, as bytes and
    // log-likelihood ratios, for the prediction from the blocks around it.
    std::optional<Block> candidate;

private:
    int numberOf(const CopyRef& r) const { return numbers[static_cast<size_t>(r.take)]; }
    std::string takeName(const CopyRef& r) const { return "take " + std::to_string(numberOf(r) + 1); }

    void setFrom(MergedBlock& out, const Copy& c)
    {
        out.block = *c.block;
        out.block.take = numberOf(c.ref);
    }

    void markVoted(MergedBlock& out, const Copy& c)
    {
        for (TakeCopy& t : out.copies)
            if (t.position == static_cast<size_t>(c.ref.take) && t.index == c.ref.index)
                t.voted = true;
    }

    bool takeGood(MergedBlock& out)
    {
        const Copy* best = nullptr;
        for (const Copy& c : copies)
            if (tape::isGood(c.block->state) && (!best || goodRank(c.block->state) < goodRank(best->block->state)))
                best = &c;
        if (!best)
            return false;
        for (const Copy& c : copies) {
            if (&c == best || !tape::isGood(c.block->state))
                continue;
            const auto a = best->block->data(), b = c.block->data();
            if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) {
                report.warnings.push_back(blockName(*best->block) + ": the good copies of " + takeName(best->ref)
                                          + " and " + takeName(c.ref) + " differ; " + takeName(best->ref)
                                          + "'s is kept");
                break;
            }
        }
        if (movable) {
            // The copy keeps its place, state and trace; its bytes go to the merged block.
            Block& from = (*movable)[static_cast<size_t>(best->ref.take)][best->ref.index];
            std::vector<uint8_t> bytes = std::move(from.bytes);
            std::vector<float> soft = std::move(from.soft);
            setFrom(out, *best);
            out.block.bytes = std::move(bytes);
            out.block.soft = std::move(soft);
        } else {
            setFrom(out, *best);
        }
        ++report.ok;
        return true;
    }

    // The block's whole length as on tape: what a good header says, else what the header of
    // the copies' sum says when its CRC holds, else the length most copies have.
    size_t expectedSize() const
    {
        if (keyCopy)
            return sizeFor(*keyCopy);
        if (const Block voted = votedHeader(); voted.headerOk)
            return sizeFor(voted);
        size_t best = 0;
        int bestCount = 0;
        for (const Copy& c : copies) {
            const size_t size = c.block->bytes.size();
            const int count = static_cast<int>(std::count_if(copies.begin(), copies.end(), [&](const Copy& d) {
                return d.block->bytes.size() == size;
            }));
            if (count > bestCount || (count == bestCount && size > best)) {
                best = size;
                bestCount = count;
            }
        }
        return best;
    }

    // The header as the sum of every copy's bits reads it, with no good copy of it: where each
    // copy misread another bit, the sum may hold. A copy's header misread its length, so the
    // copies' lengths may differ by a byte or more, and most of them may be cut short.
    Block votedHeader() const
    {
        const size_t bits = tape::format::dataAt(tape::format::lastZeroAt) * 8;
        std::vector<float> sums(bits, 0.0f);
        for (const Copy& c : copies)
            for (size_t i = 0; i < bits && i < c.weight.size(); ++i)
                sums[i] += c.weight[i];
        std::vector<uint8_t> bytes(bits / 8, 0);
        for (size_t i = 0; i < bits; ++i)
            if (sums[i] > 0)
                bytes[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
        return tape::parseBlock(bytes);
    }

    bool headerFits(const Block& b) const
    {
        return !keyCopy || keyOf(b.header) == keyOf(keyCopy->header);
    }

    // The repair on log-likelihood ratios.
    tape::RepairSettings repairSettings() const
    {
        tape::RepairSettings r;
        r.weakBelow = o.flipBelow;
        r.listSize = o.listSize;
        r.llrPerUnit = 1;
        return r;
    }

    bool beyondNoise(const Disagreement& d) const
    {
        return d.bits > d.expected + o.disagreementShare * d.counted;
    }

    void leftOut(MergedBlock& out, const Copy& c)
    {
        for (TakeCopy& t : out.copies)
            if (t.position == static_cast<size_t>(c.ref.take) && t.index == c.ref.index)
                t.leftOut = true;
    }

    void note(MergedBlock& out, const std::string& text)
    {
        out.note += (out.note.empty() ? "" : "; ") + text;
    }

    // Copies whose bit clock slipped partway through, each re-framed from the slip on, the one
    // that gains most first, while another copy is there to tell where it slipped: against the
    // sum of the others, which the copies re-framed already join.
    void reframeSlipped(MergedBlock& out, size_t size)
    {
        const size_t bits = size * 8;
        std::vector<Copy*> candidates;
        for (Copy& c : copies)
            if (c.block->bytes.size() <= size && c.block->bytes.size() > 1)
                candidates.push_back(&c);
        if (candidates.size() < 2)
            return;
        std::vector<bool> done(candidates.size(), false);
        std::vector<float> sums, others(bits);
        for (;;) {
            sums.assign(bits, 0.0f);
            for (const Copy* c : candidates)
                for (size_t i = 0; i < bits && i < c->weight.size(); ++i)
                    sums[i] += c->weight[i];
            size_t which = candidates.size();
            detail::Slip slip;
            for (size_t k = 0; k < candidates.size(); ++k) {
                if (done[k])
                    continue;
                const std::vector<float>& w = candidates[k]->weight;
                for (size_t i = 0; i < bits; ++i)
                    others[i] = sums[i] - (i < w.size() ? w[i] : 0.0f);
                const auto found = detail::findSlip(w, others);
                if (found && (which == candidates.size() || found->gain > slip.gain))
                    which = k, slip = *found;
            }
            if (which == candidates.size())
                return;
            Copy& c = *candidates[which];
            done[which] = true;
            c.weight = detail::reframed(c.weight, std::min(bits, c.weight.size()), slip);
            for (TakeCopy& t : out.copies)
                if (t.position == static_cast<size_t>(c.ref.take) && t.index == c.ref.index)
                    t.slip = slip.shift, t.slipByte = slip.from / 8;
            const int n = std::abs(slip.shift);
            note(out, takeName(c.ref) + " slips at byte " + std::to_string(slip.from / 8) + " ("
                          + (n == 1 ? "a bit" : std::to_string(n) + " bits") + (slip.shift > 0 ? " dropped" : " too many")
                          + "): its bits from there re-framed");
        }
    }

    bool takeVote(MergedBlock& out)
    {
        // Copies of the whole block, then those cut short, which vote on the bytes they have:
        // read from the sync byte on, they are in step with the rest up to where they end.
        // A copy longer than the block (its header misread, or a frame of the tone after it
        // read as a byte) is in step as far as the block goes, and votes on that much.
        const size_t size = expectedSize();
        reframeSlipped(out, size);
        std::vector<const Copy*> voters;
        for (const Copy& c : copies)
            if (c.block->bytes.size() == size && size > 0)
                voters.push_back(&c);
        if (voters.empty()) {
            note(out, "no take holds the whole block");
            return false;
        }
        for (const Copy& c : copies)
            if (c.block->bytes.size() != size && c.block->bytes.size() > 1)
                voters.push_back(&c);
        if (voters.size() == 1)
            return repairAlone(out, *voters.front());

        std::vector<uint8_t> bytes;
        std::vector<float> sums;
        vote(voters, size * 8, bytes, sums);
        // A copy that says otherwise than the rest beyond what the noise of both explains (bytes
        // lost inside it, or another block) leaves, the worst first, while two or more are left
        // to tell which is wrong.
        for (;;) {
            size_t worst = voters.size();
            Disagreement worstSays;
            for (size_t k = 0; voters.size() > 2 && k < voters.size(); ++k) {
                const Disagreement d = disagreement(*voters[k], sums, o.weakBelow);
                if (beyondNoise(d) && (worst == voters.size() || d.excess() > worstSays.excess()))
                    worst = k, worstSays = d;
            }
            if (worst == voters.size())
                break;
            note(out, takeName(voters[worst]->ref) + " disagrees with the other copies in " + std::to_string(worstSays.bits)
                          + " bits, where their noise explains " + std::to_string(std::lround(worstSays.expected))
                          + ": left out");
            leftOut(out, *voters[worst]);
            voters.erase(voters.begin() + static_cast<std::ptrdiff_t>(worst));
            vote(voters, size * 8, bytes, sums);
        }
        // The leave-out keeps two copies or more, the first whole unless it left.
        const std::vector<const Copy*>& agreeing = voters;
        if (agreeing.front()->block->bytes.size() < size)
            return false;

        Block combined = tape::parseBlock(bytes);
        bool repaired = false;
        // A copy that disagrees with the others where both read surely, more often than their
        // noise explains, holds damage its soft values do not show (a byte misframed, a click),
        // under which the sum's odds are not to be believed. Of three copies or more the worst
        // such one leaves, while two are left; of two, neither can be told wrong.
        while (combined.state != BlockState::ok) {
            size_t worst = voters.size();
            int worstSure = 0;
            double worstExcess = 0;
            for (size_t k = 0; k < voters.size(); ++k) {
                const Disagreement d = disagreement(*voters[k], sums, o.weakBelow);
                const double excess = d.sure - (d.sureExpected + o.sureSigmas * d.sureDeviation + 1);
                if (excess > 0 && (worst == voters.size() || excess > worstExcess))
                    worst = k, worstSure = d.sure, worstExcess = excess;
            }
            if (worst == voters.size())
                break;
            const std::string says = takeName(voters[worst]->ref) + " disagrees with the others in " + std::to_string(worstSure)
                                     + " bits both read surely";
            if (voters.size() <= 2) {
                note(out, "the sum of " + std::to_string(voters.size()) + " copies fails its CRC, and " + says + ": not repaired");
                return repairBorneOut(out, voters, size);
            }
            note(out, says + ": left out");
            leftOut(out, *voters[worst]);
            voters.erase(voters.begin() + static_cast<std::ptrdiff_t>(worst));
            vote(voters, size * 8, bytes, sums);
            if (voters.front()->block->bytes.size() < size)
                return false;
            combined = tape::parseBlock(bytes);
        }
        combined.soft = sums;
        if (combined.state != BlockState::ok) {
            repaired = tape::repairBlock(combined, repairSettings());
            if (!repaired) {
                note(out, "the sum of " + std::to_string(agreeing.size())
                              + " copies fails its CRC and no fix of its weak bits is sure enough");
                // Damage read as sure (a click, a crackle) in one of two copies spoils the sum
                // without showing which: either copy may still be repaired alone.
                for (const Copy* c : agreeing)
                    if (c->block->bytes.size() == size && repairAlone(out, *c))
                        return true;
                return false;
            }
        }
        if (!headerFits(combined)) {
            note(out, "the vote gives another header: refused");
            return false;
        }

        const Block& first = *agreeing.front()->block;
        out.block = first;
        out.block.take = numberOf(agreeing.front()->ref);
        out.block.header = combined.header;
        out.block.bytes = combined.bytes;
        out.block.soft = combined.soft;
        out.block.headerOk = true;
        out.block.dataOk = true;
        out.block.dataCrc = combined.dataCrc;
        out.block.state = BlockState::merged;
        out.block.correctedBits = repaired ? combined.correctedBits : std::vector<int>{};
        out.block.trace = {};
        out.block.fromTakes.clear();
        for (const Copy* c : agreeing) {
            markVoted(out, *c);
            if (std::find(out.block.fromTakes.begin(), out.block.fromTakes.end(), numberOf(c->ref))
                == out.block.fromTakes.end())
                out.block.fromTakes.push_back(numberOf(c->ref));
        }
        std::sort(out.block.fromTakes.begin(), out.block.fromTakes.end());
        ++report.merged;
        return true;
    }

    // One copy of the whole length: its own weak bits may still be put right.
    bool repairAlone(MergedBlock& out, const Copy& c)
    {
        std::optional<Block> b = repairedAlone(c);
        if (!b)
            return false;
        take(out, c, std::move(*b));
        return true;
    }

    // The copy's own repair, its soft values as read: nothing when no fix is sure enough or the
    // fix gives another header.
    std::optional<Block> repairedAlone(const Copy& c) const
    {
        if (c.block->soft.size() < c.block->bytes.size() * 8)
            return std::nullopt;
        Block b = *c.block;
        b.soft = c.weight;
        if (!tape::repairBlock(b, repairSettings()) || !headerFits(b))
            return std::nullopt;
        b.soft = c.block->soft;
        return b;
    }

    void take(MergedBlock& out, const Copy& c, Block repaired)
    {
        repaired.take = numberOf(c.ref);
        out.block = std::move(repaired);
        markVoted(out, c);
        ++report.ok;
    }

    // Copies that disagree where both read surely: one of them holds damage its soft values do
    // not show, and that copy's own repair may pass its CRC by chance. So a copy is mended alone
    // only by flips the other copies bear out (their sum says at every flipped bit what the fix
    // does; a chance fix of the damaged copy flips bits it read right, which the others read
    // right too), and only when no other copy so mended gives other bytes.
    bool repairBorneOut(MergedBlock& out, const std::vector<const Copy*>& agreeing, size_t size)
    {
        const Copy* mended = nullptr;
        std::optional<Block> result;
        for (const Copy* c : agreeing) {
            if (c->block->bytes.size() != size)
                continue;
            std::optional<Block> b = repairedAlone(*c);
            if (!b)
                continue;
            const bool borneOut = std::all_of(b->correctedBits.begin(), b->correctedBits.end(), [&](int bit) {
                float others = 0;
                for (const Copy* d : agreeing)
                    if (d != c && static_cast<size_t>(bit) < d->weight.size())
                        others += d->weight[static_cast<size_t>(bit)];
                return others != 0 && (others > 0) == (bitOf(b->bytes, static_cast<size_t>(bit)) == 1);
            });
            if (!borneOut)
                continue;
            if (result && result->bytes != b->bytes)
                return false;
            if (!result)
                mended = c, result = std::move(b);
        }
        if (!result)
            return false;
        take(out, *mended, std::move(*result));
        return true;
    }

    void keepDamaged(MergedBlock& out)
    {
        // The best copy as read: whole before cut short, good header before bad, then the
        // fewest weak bits, then the earliest take.
        const size_t size = expectedSize();
        auto weak = [&](const Copy& c) {
            return std::count_if(c.weight.begin(), c.weight.end(), [&](float w) { return std::fabs(w) < o.weakBelow; });
        };
        const Copy* best = nullptr;
        auto rank = [&](const Copy& c) {
            return std::make_tuple(c.block->bytes.size() == size ? 0 : 1, c.block->headerOk ? 0 : 1,
                                   c.block->bytes.size() >= size ? 0 : size - c.block->bytes.size(), weak(c));
        };
        for (const Copy& c : copies)
            if (!best || rank(c) < rank(*best))
                best = &c;
        if (!best)
            return;
        setFrom(out, *best);
        ++report.damaged;

        const Block& d = *best->block;
        const size_t length = keyCopy ? keyCopy->header.length : d.header.length;
        if (length == 0)
            return;
        if (!d.headerOk) {
            out.doubtful = {{0, length}};
            return;
        }
        // Weak bits of the copy kept, and bits where another copy read from the same place
        // says otherwise with confidence; the bytes it lacks.
        const size_t at = d.dataOffset();
        const size_t held = std::min<size_t>(length, d.bytes.size() > at ? d.bytes.size() - at : 0);
        std::vector<const Copy*> others;
        for (const Copy& other : copies)
            if (&other != best && other.block->headerOk && other.block->dataOffset() == at)
                others.push_back(&other);
        std::vector<bool> doubtful(held, false);
        bool found = held < length;
        for (size_t i = 0; i < held; ++i) {
            bool bad = false;
            for (size_t bit = (at + i) * 8; !bad && bit < (at + i + 1) * 8; ++bit) {
                const float w = best->weight[bit];
                bad = std::fabs(w) < o.weakBelow;
                for (const Copy* other : others)
                    if (bit < other->weight.size() && std::fabs(other->weight[bit]) >= o.weakBelow
                        && (other->weight[bit] > 0) != (w > 0))
                        bad = true;
            }
            doubtful[i] = bad;
            found = found || bad;
        }
        if (!found) {
            out.doubtful = {{0, length}};
            return;
        }
        out.doubtful = ranges(doubtful);
        if (held < length) {
            if (!out.doubtful.empty() && out.doubtful.back().end == held)
                out.doubtful.back().end = length;
            else
                out.doubtful.push_back({held, length});
        }
    }

    const std::vector<std::vector<Block>>& takes;
    std::vector<std::vector<Block>>* movable;
    const std::vector<int>& numbers;
    const Options& o;
    Report& report;
    std::vector<Copy> copies;
    const Block* keyCopy = nullptr;

    void keepCandidate(const MergedBlock& out)
    {
        candidate.reset();
        size_t size = 0;
        int most = 0;
        for (const Copy& c : copies) {
            const int n = static_cast<int>(std::count_if(copies.begin(), copies.end(), [&](const Copy& d) {
                return d.block->bytes.size() == c.block->bytes.size();
            }));
            if (n > most || (n == most && c.block->bytes.size() > size))
                size = c.block->bytes.size(), most = n;
        }
        std::vector<const Copy*> same;
        for (const Copy& c : copies)
            if (c.block->bytes.size() == size && size > 1)
                same.push_back(&c);
        if (same.empty())
            return;
        Block b = out.block;
        vote(same, size * 8, b.bytes, b.soft);
        b.take = numberOf(same.front()->ref);
        b.fromTakes.clear();
        for (const Copy* c : same)
            if (std::find(b.fromTakes.begin(), b.fromTakes.end(), numberOf(c->ref)) == b.fromTakes.end())
                b.fromTakes.push_back(numberOf(c->ref));
        std::sort(b.fromTakes.begin(), b.fromTakes.end());
        candidate = std::move(b);
    }
};

// Whether, in some take, a copy of the block lies after a copy of before and ahead of a copy
// of after (when there is one): the block's place on that take's clock.
bool liesBetween(const MergedBlock& block, const MergedBlock& before, const MergedBlock* after,
                 const std::vector<std::vector<Block>>& takes)
{
    auto copyIn = [&](const MergedBlock& m, size_t position) -> const Block* {
        for (const TakeCopy& c : m.copies)
            if (c.position == position)
                return &takes[position][c.index];
        return nullptr;
    };
    for (const TakeCopy& c : block.copies) {
        const Block& b = takes[c.position][c.index];
        const Block* first = copyIn(before, c.position);
        const Block* last = after ? copyIn(*after, c.position) : nullptr;
        if (first && first->end <= b.start && (!after || (last && b.end <= last->start)))
            return true;
    }
    return false;
}

// Blocks no copy restores, repaired from the header the good blocks around them foretell.
void predictFromNeighbours(MergedTape& tape, const std::vector<std::unique_ptr<Block>>& candidates,
                           const std::vector<std::vector<Block>>& takes, const Options& o)
{
    tape::RepairSettings settings;
    settings.weakBelow = o.weakBelow;
    settings.listSize = o.listSize;
    settings.llrPerUnit = 1;
    for (size_t i = 0; i < tape.blocks.size(); ++i) {
        MergedBlock& m = tape.blocks[i];
        if (tape::isGood(m.block.state) || m.block.headerOk || !candidates[i])
            continue;
        const MergedBlock* before = nullptr;
        const MergedBlock* after = nullptr;
        for (size_t j = i; j-- > 0 && !before;)
            if (tape::isGood(tape.blocks[j].block.state))
                before = &tape.blocks[j];
        for (size_t j = i + 1; j < tape.blocks.size() && !after; ++j)
            if (tape::isGood(tape.blocks[j].block.state))
                after = &tape.blocks[j];
        if (!before)
            continue;
        const auto predicted = tape::predictHeader(&before->block, after ? &after->block : nullptr);
        if (!predicted)
            continue;
        Block b = *candidates[i];
        if (!tape::repairFromPrediction(b, *predicted, liesBetween(m, *before, after, takes), settings))
            continue;
        if (b.fromTakes.size() > 1) {
            b.state = BlockState::merged;
            ++tape.report.merged;
        } else {
            b.fromTakes.clear();
            ++tape.report.ok;
        }
        --tape.report.damaged;
        m.block = std::move(b);
        m.doubtful.clear();
        m.note += std::string(m.note.empty() ? "" : "; ") + "its header foretold by the blocks around it";
    }
}

// Two takes whose good copies of one block differ, the earlier first.
std::optional<std::pair<int, int>> firstConflict(const std::vector<std::vector<Block>>& takes,
                                                 const detail::Alignment& alignment)
{
    for (const auto& entry : alignment.entries)
        for (size_t i = 0; i < entry.size(); ++i) {
            const Block& a = takes[static_cast<size_t>(entry[i].take)][entry[i].index];
            if (!tape::isGood(a.state))
                continue;
            for (size_t j = i + 1; j < entry.size(); ++j) {
                const Block& b = takes[static_cast<size_t>(entry[j].take)][entry[j].index];
                if (entry[j].take == entry[i].take || !tape::isGood(b.state))
                    continue;
                const auto da = a.data(), db = b.data();
                if (!std::equal(da.begin(), da.end(), db.begin(), db.end()))
                    return std::make_pair(std::min(entry[i].take, entry[j].take), std::max(entry[i].take, entry[j].take));
            }
        }
    return std::nullopt;
}

} // namespace

namespace {

MergedTape mergeAll(const std::vector<std::vector<Block>>& takes, const Options& options,
                    std::vector<std::vector<Block>>* movable)
{
    MergedTape tape;
    tape.takes = static_cast<int>(takes.size());
    // Good copies of one block that differ mean two recordings of different tapes (or of
    // different versions under the same names): the later take is kept apart, and the
    // takes aligned again without it.
    // Each take's number: the one its blocks carry, when every block of it carries the same
    // and no two takes share one; else its place among the takes.
    std::vector<int> numbers(takes.size());
    for (size_t t = 0; t < takes.size(); ++t) {
        numbers[t] = static_cast<int>(t);
        if (!takes[t].empty() && std::all_of(takes[t].begin(), takes[t].end(), [&](const Block& b) {
                return b.take == takes[t].front().take && b.take >= 0;
            }))
            numbers[t] = takes[t].front().take;
    }
    {
        auto sorted = numbers;
        std::sort(sorted.begin(), sorted.end());
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end())
            for (size_t t = 0; t < takes.size(); ++t)
                numbers[t] = static_cast<int>(t);
    }
    std::vector<bool> apart(takes.size(), false);
    std::vector<std::string> conflicts;
    detail::Alignment alignment;
    for (;;) {
        alignment = detail::alignTakes(takes, numbers, options.positionTolerance, apart);
        const auto conflict = firstConflict(takes, alignment);
        if (!conflict)
            break;
        apart[static_cast<size_t>(conflict->second)] = true;
        conflicts.push_back("take " + std::to_string(numbers[static_cast<size_t>(conflict->second)] + 1)
                            + " holds other data than take " + std::to_string(numbers[static_cast<size_t>(conflict->first)] + 1)
                            + " under the same headers: not merged");
    }
    tape.report.warnings = std::move(alignment.warnings);
    tape.report.warnings.insert(tape.report.warnings.end(), conflicts.begin(), conflicts.end());
    EntryMerger merger(takes, numbers, options, tape.report, movable);
    // Held apart from the blocks, for most blocks have none: hours of tape in a few bytes a block.
    std::vector<std::unique_ptr<Block>> candidates;
    tape.blocks.reserve(alignment.entries.size());
    candidates.reserve(alignment.entries.size());
    for (const auto& entry : alignment.entries) {
        tape.blocks.push_back(merger.merge(entry));
        candidates.push_back(merger.candidate ? std::make_unique<Block>(std::move(*merger.candidate)) : nullptr);
        merger.candidate.reset();
    }
    predictFromNeighbours(tape, candidates, takes, options);
    return tape;
}

} // namespace

MergedTape mergeTakes(const std::vector<std::vector<Block>>& takes, const Options& options)
{
    return mergeAll(takes, options, nullptr);
}

MergedTape mergeTakesMovingGood(std::vector<std::vector<Block>>& takes, const Options& options)
{
    return mergeAll(takes, options, &takes);
}

std::vector<Block> blocksOf(const MergedTape& merged)
{
    std::vector<Block> out;
    out.reserve(merged.blocks.size());
    for (const MergedBlock& m : merged.blocks)
        out.push_back(m.block);
    return out;
}

std::string originText(const MergedBlock& b)
{
    const auto& block = b.block;
    const std::string take = std::to_string(block.take + 1);
    switch (block.state) {
    case BlockState::ok: return "ok " + take;
    case BlockState::repaired: return "repaired " + take;
    case BlockState::merged: {
        std::string s = "merged ";
        for (size_t i = 0; i < block.fromTakes.size(); ++i) {
            if (i)
                s += '+';
            s += std::to_string(block.fromTakes[i] + 1);
        }
        if (!block.correctedBits.empty())
            s += " repaired";
        return s;
    }
    default: return "damaged " + take;
    }
}

} // namespace velmorin::takes
