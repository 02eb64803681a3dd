#include "robust/framer.h"

#include "robust/header.h"
#include "tape/format.h"
#include "tape/repair.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace velmorin::robust {

namespace {

using tape::format::syncByte;
// Framing bits (start 0, stop 1) read wrong among the last eight that end a block.
constexpr int badFraming = 3;
// Start bits read as 1 in a row that say the lead tone is back.
constexpr int toneBackOnes = 3;
// The trace: the weakest bit's frame and a frame on either side, so that a restorer sees the
// bytes around it; fewer bits where the cleaner keeps fewer (a slower baud).
constexpr int64_t traceBits = 30;
// Bits of the cleaner's history not counted on: its lag behind the clock, and rounding.
constexpr int64_t traceMargin = 2;

} // namespace

Framer::Framer(const Tuning& tuning, double sampleRate, const Cleaner& cleaner, const Correlator& correlator, const BitClock& clock)
    : tuning(tuning), rate(sampleRate), cleaner(cleaner), correlator(correlator), clock(clock)
{
    snapshot.sampleRate = rate;
    snapshot.samples.reserve(cleaner.keptSamples());
    snapshot.bitStarts.reserve(recentBits);
    snapshot.bits.reserve(recentBits);
    snapshot.soft.reserve(recentBits);
    bytes.reserve(512);
    soft.reserve(512 * 8);
}

void Framer::start(const std::array<float, 8>& syncSoft, double start, double lead, double gap, int blockBaud)
{
    // The sync byte as it should be, with the confidence it was read with.
    bytes.clear();
    soft.clear();
    bytes.push_back(syncByte);
    firstRead = 0;
    for (int k = 0; k < 8; ++k) {
        const float v = syncSoft[static_cast<size_t>(k)];
        firstRead |= static_cast<uint8_t>((v > 0 ? 1 : 0) << k);
        soft.push_back(((syncByte >> k) & 1) ? std::fabs(v) : -std::fabs(v));
    }
    blockStart = start;
    leadSeconds = lead;
    gapBefore = gap;
    baud = blockBaud;
    static_assert(traceBits <= static_cast<int64_t>(recentBits));
    const double bitSamples = rate / std::max(baud, 1);
    const auto keptBits = static_cast<int64_t>(static_cast<double>(cleaner.keptSamples()) / bitSamples) - traceMargin;
    const int64_t shown = std::clamp<int64_t>(keptBits, 1, traceBits);
    traceAfter = (shown - 1) / 2;
    traceBefore = shown - 1 - traceAfter;
    frameBit = 0;
    byteValue = 0;
    startBitOnes = 0;
    framing = 0;
    sureFraming = 0;
    framingBits = 0;
    doubtedFrom = 0;
    target = 0;
    nameEnd = 0;
    known = false;
    hold = false;
    bitCount = 0;
    weakest = 1e30f;
    weakestBit = -1;
    weakestData = -1;
    captureAt = -1;
    haveSnapshot = false;
}

Framer::Ending Framer::bit(float value, double start, double end, bool lockHeld)
{
    const int bit = value > 0 ? 1 : 0;
    recent[static_cast<size_t>(bitCount) % recentBits] = {start, value, bit};
    const int64_t thisBit = bitCount++;
    blockEnd = end;
    if (hold && thisBit - holdStart > tuning.maxHoldBits) {
        // The tone stayed away: the block is cut short where it went.
        cutAtHold();
        return Ending::lost;
    }
    if (frameBit == 0) {
        startBitOnes = bit ? startBitOnes + 1 : 0;
        // Noise gives three start bits of 1 often enough: only a tone that holds is taken
        // for the lead tone come back.
        if (startBitOnes >= toneBackOnes && (lockHeld || !known)) {
            // Three frames without a start bit: the tone has come back, the block is over,
            // and the two frames read from the tone are no bytes of it.
            // Before the length a good header gives, the tone does not come back: a bit read
            // twice makes every later start bit the stop bit before it, so the first framing
            // bit read wrong is the start bit after the frame the clock slipped in (or that
            // frame's stop bit, its last data bit, when that reads 0). (A header that cannot be
            // read gives the largest block's length, and a shorter block ends in tone.)
            const bool early = known && bytes.size() < target;
            if (hold) {
                if (early && holdSlippedIn < holdDoubtFrom)
                    weakenFrame(holdSlippedIn);
                cutAtHold();
            } else {
                for (int k = 0; k < toneBackOnes - 1 && bytes.size() > 1; ++k) {
                    bytes.pop_back();
                    soft.resize(soft.size() - 8);
                }
                doubt(inDoubt(false, early));
            }
            return Ending::over;
        }
    } else if (frameBit <= 8) {
        const int k = frameBit - 1;
        byteValue |= bit << k;
        byteSoft[static_cast<size_t>(k)] = value;
        if (std::fabs(value) < weakest) {
            weakest = std::fabs(value);
            weakestBit = thisBit;
            weakestData = static_cast<int>(soft.size()) + k;
            captureAt = thisBit + traceAfter;
        }
    }
    if (frameBit == 0 || frameBit == 9) {
        // Start bits are 0 and stop bits 1: when three of the last eight are not, the clock
        // has slipped or the tone is something else, and the block ends here.
        framing = (framing << 1) | ((frameBit == 0) == (bit == 1) ? 1u : 0u);
        ++framingBits;
        sureFraming = (sureFraming << 1) | ((framing & 1u) && std::fabs(value) >= tuning.weakBit ? 1u : 0u);
        if (hold && lockHeld && (framing & 0xFFu) == 0) {
            hold = false;  // four whole frames in a row with the tone back: the block goes on
        } else if (hold) {
        } else if (std::popcount(framing & 0xFFu) >= badFraming && canHold()) {
            startHold();
        } else if (std::popcount(framing & 0xFFu) >= badFraming) {
            return Ending::misframed;
        }
    }
    if (captureAt >= 0 && thisBit >= captureAt) {
        capture();
        captureAt = -1;
    }
    if (++frameBit < 10)
        return Ending::none;
    frameBit = 0;
    bytes.push_back(static_cast<uint8_t>(byteValue));
    soft.insert(soft.end(), byteSoft.begin(), byteSoft.end());
    byteValue = 0;
    const size_t n = bytes.size();
    if (nameEnd == 0) {
        if (bytes.back() == 0 && n >= 2) {
            nameEnd = n - 1;
        } else if (n > tape::format::lastZeroAt) {
            // No zero where the name can end: the zero read with weak bits set, the one least
            // sure of them, or else no end to the name, a header that cannot be right.
            nameEnd = weakZero();
            if (nameEnd == 0)
                return Ending::full;
        }
    }
    if (nameEnd != 0 && target == 0 && n == tape::format::dataAt(nameEnd)) {
        const HeaderLength header = readHeaderLength(bytes, soft, nameEnd, tuning);
        known = header.known;
        nameEnd = header.nameEnd;
        target = tape::format::blockSize(nameEnd, header.length);
    }
    if (target != 0 && n >= target) {
        // A bit dropped in the last frames misframes them with no time left for the hold:
        // the frame read one bit early takes the next start bit, surely 0, for its stop bit.
        // Noise reads a framing bit wrong weakly as a rule, so only one read wrong surely
        // puts the frames from it in doubt here.
        if (!hold)
            doubt(inDoubt(true));
        if (!known) {
            // A header that cannot be read may have its name's zero read wrong, which puts
            // the end a byte or two late, in the tone after the block: frames read there
            // (start bit 1, all ones) are no bytes of it.
            for (int k = 0; k < startBitOnes && bytes.size() > tape::format::dataAt(nameEnd) && bytes.back() == 0xFF; ++k) {
                bytes.pop_back();
                soft.resize(soft.size() - 8);
            }
        }
        return Ending::full;
    }
    return Ending::none;
}

// Of the bytes where the name's zero may be, the one whose set bits are all weak and least
// sure together; 0 when none is.
size_t Framer::weakZero() const
{
    size_t best = 0;
    float bestSure = 0;
    for (size_t i = tape::format::nameAt; i <= tape::format::lastZeroAt && i < bytes.size(); ++i) {
        float sure = 0;
        bool weak = true;
        for (size_t k = 0; k < 8; ++k) {
            const float v = soft[i * 8 + k];
            if (v > 0) {
                weak = weak && v < tuning.weakBit;
                sure += v;
            }
        }
        if (weak && (best == 0 || sure < bestSure))
            best = i, bestSure = sure;
    }
    return best;
}

// The hold begins: the bytes before it are the block's as far as it is sure of them, less the
// frames read since the framing first went wrong, which are in doubt with it.
void Framer::startHold()
{
    if (hold)
        return;
    holdDoubtFrom = inDoubt(false);
    holdSlippedIn = inDoubt(false, true);
    doubt(holdDoubtFrom);
    hold = true;
    holdStart = bitCount;
    bytesBeforeHold = bytes.size();
    framing = 0xFF;
}

// The first frame with a framing bit read wrong (surely, if asked) among the last eight, the
// frame being read counted, or the frame before it when that bit is its start bit and a bit
// read twice is asked for; past the last frame when none is.
size_t Framer::inDoubt(bool sureOnly, bool readTwice) const
{
    const uint32_t recentFraming = (sureOnly ? sureFraming : framing) & 0xFFu;
    if (recentFraming == 0)
        return bytes.size() + 1;
    // Framing bits come two a frame, start and stop, from the frame after the sync byte on.
    const int64_t oldest = framingBits - 1 - (31 - std::countl_zero(recentFraming));
    const size_t frame = 1 + static_cast<size_t>(oldest / 2);
    return readTwice && oldest % 2 == 0 && frame > 1 ? frame - 1 : frame;
}

// Frames read on a clock that may have slipped are bits of anywhere in the frame: from the
// frame first in doubt on, they keep the hold's share of their confidence, as the bits read
// in the hold do. The frame still being read is weakened with them (the rest of its bits
// come weakened in a hold, or are overwritten), and no frame is weakened twice.
void Framer::doubt(size_t from)
{
    from = std::max(from, doubtedFrom);
    if (from > bytes.size())
        return;
    for (size_t i = from * 8; i < soft.size(); ++i)
        soft[i] *= tuning.holdSoftScale;
    for (float& v : byteSoft)
        v *= tuning.holdSoftScale;
    doubtedFrom = bytes.size() + 1;
}

// One frame read before the framing failed, found to be in doubt after all (never the sync byte).
void Framer::weakenFrame(size_t frame)
{
    if (frame == 0 || frame >= bytes.size())
        return;
    for (size_t k = 0; k < 8; ++k)
        soft[frame * 8 + k] *= tuning.holdSoftScale;
}

// A block that ends in a hold keeps what it read before it, less the bytes at its end that
// were read in the trouble already (their soft values are weak), but all of its header.
void Framer::cutAtHold()
{
    size_t n = std::min(bytes.size(), bytesBeforeHold);
    auto weakByte = [&](size_t i) {
        float sum = 0;
        for (size_t k = 0; k < 8; ++k)
            sum += std::fabs(soft[i * 8 + k]);
        return sum < 8 * tuning.weakByteSoft;
    };
    while (n > tape::format::dataAt(nameEnd) && weakByte(n - 1))
        --n;
    bytes.resize(n);
    soft.resize(n * 8);
}

void Framer::keepBytes(size_t count)
{
    bytes.resize(std::min(bytes.size(), count));
    soft.resize(bytes.size() * 8);
}

// Copies the cleaned signal around the weakest bit so far, while it is still kept.
void Framer::capture()
{
    if (weakestBit < 0)
        return;
    const int64_t first = std::max<int64_t>({weakestBit - traceBefore, bitCount - static_cast<int64_t>(recentBits), 0});
    const int64_t last = bitCount - 1;
    const int64_t cleaned = correlator.samples();
    const double from = recent[static_cast<size_t>(first) % recentBits].start;
    const int64_t fromSample = std::max<int64_t>(static_cast<int64_t>(std::floor(from)), cleaned - static_cast<int64_t>(cleaner.keptSamples()) + 1);
    const int64_t toSample = std::min<int64_t>(static_cast<int64_t>(std::ceil(blockEnd)), cleaned);
    if (toSample <= fromSample)
        return;
    // In units of the tone's amplitude: a whole cycle of it correlates to half its samples.
    const double nominal = rate / 1200.0;
    const double scale = clock.amplitude() > 0 ? nominal / (2 * clock.amplitude()) : 1.0;
    // Sized once and filled (each capture replaces the last; no growth checks per sample).
    snapshot.samples.resize(static_cast<size_t>(toSample - fromSample));
    float* out = snapshot.samples.data();
    for (int64_t k = fromSample; k < toSample; ++k)
        *out++ = static_cast<float>(cleaner.kept(k) * scale);
    snapshot.firstSample = fromSample;
    snapshot.bitStarts.clear();
    snapshot.bits.clear();
    snapshot.soft.clear();
    for (int64_t k = first; k <= last; ++k) {
        const DataBit& d = recent[static_cast<size_t>(k) % recentBits];
        snapshot.bitStarts.push_back(d.start);
        snapshot.bits.push_back(d.bit);
        snapshot.soft.push_back(d.soft);
    }
    snapshot.badBit = static_cast<int>(weakestBit - first);
    snapshot.blockBit = weakestData;
    haveSnapshot = true;
}

std::optional<tape::Block> Framer::finish(bool repair)
{
    if (captureAt >= 0) {
        capture();
        captureAt = -1;
    }
    if (bytes.size() < tuning.minBlockBytes) {
        // A sync frame with hardly anything after it is no block: the stretches of tape
        // that loaders of their own write in other codes throw up many such.
        return std::nullopt;
    }
    tape::Block block = tape::parseBlock(bytes);
    if (block.state == tape::BlockState::headerCrcError) {
        // The header's CRC fails, so the length it reads is not to be trusted either: the
        // bytes are the block's as far as they were read (to the length a fix of the header
        // gave, or as far as the largest block goes), for the repair, the vote of takes and
        // the header its neighbours predict.
        block.bytes.assign(bytes.begin(), bytes.end());
    }
    block.soft.assign(soft.begin(), soft.begin() + static_cast<std::ptrdiff_t>(std::min(soft.size(), block.bytes.size() * 8)));
    block.startSample = static_cast<int64_t>(std::llround(blockStart));
    block.endSample = static_cast<int64_t>(std::llround(blockEnd));
    block.start = blockStart / rate;
    block.end = blockEnd / rate;
    block.leadSeconds = leadSeconds;
    block.gapBefore = gapBefore;
    block.baud = baud;
    if (repair && (block.state == tape::BlockState::dataCrcError || block.state == tape::BlockState::headerCrcError))
        tape::repairBlock(block, tuning.weakBit, tuning.repairCandidates);
    if (block.state != tape::BlockState::ok && haveSnapshot)
        block.trace = snapshot;
    return block;
}

} // namespace velmorin::robust
