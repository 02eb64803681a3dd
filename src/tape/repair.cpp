#include "tape/repair.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace velmorin::tape {

namespace {

constexpr double minusInfinity = -std::numeric_limits<double>::infinity();

// A wrong fix passes a 16-bit CRC by chance once in 65,536 tries. A fix is kept only when it
// is this many times likelier than every error pattern left untried passing by chance.
constexpr double requiredOdds = 1e5;
constexpr double log2e16 = 16 * 0.69314718055994530942;

double logAdd(double a, double b)
{
    if (a == minusInfinity)
        return b;
    if (b == minusInfinity)
        return a;
    const double high = std::max(a, b);
    return high + std::log1p(std::exp(std::min(a, b) - high));
}

// Parses the flipped bytes and tells whether both CRCs hold over exactly what was read.
bool fits(const std::vector<uint8_t>& bytes, Block& candidate)
{
    candidate = parseBlock(bytes);
    return candidate.state == BlockState::ok && candidate.bytes.size() == bytes.size();
}

void take(Block& block, Block&& candidate, const std::vector<int>& flipped)
{
    block.header = candidate.header;
    block.bytes = std::move(candidate.bytes);
    block.headerOk = true;
    block.dataOk = true;
    block.dataCrc = candidate.dataCrc;
    block.state = BlockState::repaired;
    block.correctedBits = flipped;
}

void flip(std::vector<uint8_t>& bytes, int bit)
{
    bytes[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
}

} // namespace

// The soft values say how likely each bit is wrong. With s the soft value, m the mean
// magnitude and v the variance of the magnitudes, a bit's odds of being wrong are
// exp(-2 m |s| / v), as for Gaussian noise on two levels +m and -m. A flip set F is as likely
// as the product of its bits' odds; the error patterns left untried (a wrong bit outside the
// candidates, or three and more among them) pass the CRC by chance with 1/65,536 of their
// total odds U. A fix is taken only when its odds exceed that by requiredOdds, so a block
// with many doubtful bits (where the real errors may be anywhere) is left as it is.
bool repairBlock(Block& block, float weakBelow, int maxCandidates)
{
    if (isGood(block.state) || block.state == BlockState::cutShort)
        return false;
    const size_t bits = std::min(block.soft.size(), block.bytes.size() * 8);
    if (bits <= 8)
        return false;

    double sum = 0, squares = 0;
    for (size_t i = 8; i < bits; ++i) {
        const double a = std::fabs(static_cast<double>(block.soft[i]));
        sum += a;
        squares += a * a;
    }
    const double count = static_cast<double>(bits - 8);
    const double mean = sum / count;
    const double variance = std::max(squares / count - mean * mean, mean * mean * 1e-6);
    if (!(mean > 0) || !std::isfinite(variance))
        return false;
    const double scale = 2 * mean / variance;  // log odds of a bit per unit of |soft|
    auto logOdds = [&](int bit) { return -scale * std::fabs(static_cast<double>(block.soft[static_cast<size_t>(bit)])); };

    // The sync byte (bits 0 to 7) is not a candidate: the block would not have been found.
    std::vector<int> candidates;
    for (size_t i = 8; i < bits; ++i)
        if (std::fabs(block.soft[i]) < weakBelow)
            candidates.push_back(static_cast<int>(i));
    std::sort(candidates.begin(), candidates.end(), [&](int a, int b) {
        return std::fabs(block.soft[static_cast<size_t>(a)]) < std::fabs(block.soft[static_cast<size_t>(b)]);
    });
    if (candidates.size() > static_cast<size_t>(std::max(maxCandidates, 0)))
        candidates.resize(static_cast<size_t>(std::max(maxCandidates, 0)));
    if (candidates.empty())
        return false;

    // U: the odds of the untried patterns. Outside the candidates: the product of (1 + odds)
    // less one; among them: every set of three or more (elementary symmetric sums).
    std::vector<char> isCandidate(bits, 0);
    for (int c : candidates)
        isCandidate[static_cast<size_t>(c)] = 1;
    double outsideLog1p = 0, outsideLogSum = minusInfinity;
    for (size_t i = 8; i < bits; ++i) {
        if (isCandidate[i])
            continue;
        const double lo = logOdds(static_cast<int>(i));
        outsideLog1p += std::log1p(std::exp(lo));
        outsideLogSum = logAdd(outsideLogSum, lo);
    }
    const double logOutside = outsideLog1p < 1e-3 ? outsideLogSum : std::log(std::expm1(outsideLog1p));
    double insideLog1p = 0;
    std::vector<double> symmetric(candidates.size() + 1, minusInfinity);  // log e_k
    symmetric[0] = 0;
    for (size_t j = 0; j < candidates.size(); ++j) {
        const double lo = logOdds(candidates[j]);
        insideLog1p += std::log1p(std::exp(lo));
        for (size_t k = j + 1; k >= 1; --k)
            symmetric[k] = logAdd(symmetric[k], lo + symmetric[k - 1]);
    }
    double logHigher = minusInfinity;
    for (size_t k = 3; k < symmetric.size(); ++k)
        logHigher = logAdd(logHigher, symmetric[k]);
    const double logUntried = logAdd(insideLog1p + logOutside, logHigher);
    const double threshold = std::log(requiredOdds) - log2e16 + logUntried;

    std::vector<uint8_t> bytes = block.bytes;
    Block candidate;
    std::vector<int> best;
    Block bestBlock;
    double bestOdds = minusInfinity;
    int passing = 0;
    auto consider = [&](std::vector<int> flipped, double odds) {
        if (odds < threshold || !fits(bytes, candidate))
            return;
        ++passing;
        if (odds > bestOdds) {
            bestOdds = odds;
            best = std::move(flipped);
            bestBlock = std::move(candidate);
        }
    };
    for (size_t i = 0; i < candidates.size(); ++i) {
        flip(bytes, candidates[i]);
        consider({candidates[i]}, logOdds(candidates[i]));
        flip(bytes, candidates[i]);
    }
    for (size_t i = 0; i < candidates.size(); ++i) {
        flip(bytes, candidates[i]);
        for (size_t j = i + 1; j < candidates.size(); ++j) {
            const double odds = logOdds(candidates[i]) + logOdds(candidates[j]);
            if (odds < threshold)
                continue;
            flip(bytes, candidates[j]);
            consider({candidates[i], candidates[j]}, odds);
            flip(bytes, candidates[j]);
        }
        flip(bytes, candidates[i]);
    }
    // Two different fixes that both hold: the CRC cannot tell which, so neither is taken.
    if (passing != 1)
        return false;
    take(block, std::move(bestBlock), best);
    return true;
}

} // namespace velmorin::tape
