// The framer: a block's bits in frames of ten, back to back from the sync byte on, without a
// start-bit hunt (a wrong bit stays a wrong bit and never shifts the bytes after it), until
// its length is reached, the tone comes back as lead, or the framing fails. Once the header
// gives the length, a dropout or a burst of noise does not end the block: the block is held
// on the clock it had, and only a tone gone for more than twelve bytes cuts it short. At the
// end the bytes become a tape block with their soft values, positions and, for a block that
// is not good, a trace of the signal around its weakest bit.
#pragma once

#include "robust/cleaner.h"
#include "robust/correlator.h"
#include "robust/tuning.h"
#include "tape/tape.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmorin::robust {

class Framer {
public:
    // The framer reads the cleaned signal the cleaner keeps, up to the sample the correlator
    // has reached, scaled by the clock's tone amplitude, for its traces.
    Framer(const Tuning& tuning, double sampleRate, const Cleaner& cleaner, const Correlator& correlator, const BitClock& clock);

    // A block begins with the sync byte, whose bits read with these soft values, at sample
    // start; its lead tone and the gap before that lasted these many seconds.
    void start(const std::array<float, 8>& syncSoft, double start, double leadSeconds, double gapBefore, int baud);

    enum class Ending {
        none,     // the block goes on
        lost,     // the tone is lost: the block ended where it went
        misframed,  // before the header was read, the frames stopped holding: the block ended there
        over,     // the lead tone is back: the lead follows
        full,     // the block has all its bytes (or a name with no end): more data may follow
    };
    // A bit of the block, with its soft value, from sample start to end; lockHeld: the lock
    // held over it with a tone that is not weak.
    Ending bit(float value, double start, double end, bool lockHeld);

    // The header has been read, so the block has a length to reach (the header's, or as far
    // as the largest block goes when the header cannot be read): a block that loses its tone
    // is held. A block cut short there still brings its bytes to the vote of takes.
    bool canHold() const { return target != 0; }
    bool holding() const { return hold; }
    // The tone is lost: the block is held, or, before its header was read, it has ended.
    void startHold();

    // The block ends after its first count bytes (the sync byte's included): the frames after
    // them were in another code.
    void keepBytes(size_t count);

    // The block as it ends, repaired if asked and its CRCs fail; nothing for a fragment too
    // short to be a block.
    std::optional<tape::Block> finish(bool repair);
    // The bytes as read from the sync byte, and their data bits' soft values (8 a byte), of
    // the block that finish() ended, until the next start(); the sample it began at.
    std::span<const uint8_t> readBytes() const { return bytes; }
    std::span<const float> readSoft() const { return soft; }
    double startedAt() const { return blockStart; }
    // The first byte as its frame read (the sync hunt may take a frame a bit off 0x2A).
    uint8_t firstAsRead() const { return firstRead; }

private:
    void cutAtHold();
    size_t inDoubt(bool sureOnly, bool readTwice = false) const;
    void doubt(size_t from);
    void weakenFrame(size_t frame);
    void capture();
    size_t weakZero() const;

    struct DataBit {
        double start;
        float soft;
        int bit;
    };
    static constexpr size_t recentBits = 32;  // at least the trace's bits

    const Tuning& tuning;
    double rate;
    const Cleaner& cleaner;
    const Correlator& correlator;
    const BitClock& clock;

    std::vector<uint8_t> bytes;
    std::vector<float> soft;
    int frameBit = 0;
    int byteValue = 0;
    std::array<float, 8> byteSoft{};
    int startBitOnes = 0;
    uint32_t framing = 0;   // framing bits read wrong, newest lowest
    uint32_t sureFraming = 0;  // of them, those read wrong with a soft value that is not weak
    int64_t framingBits = 0;  // framing bits read since the sync byte
    size_t doubtedFrom = 0;   // frames from this one on are not weakened as read in doubt yet
    size_t target = 0;      // bytes the block has, once its header says so; 0 while unknown
    size_t nameEnd = 0;     // index of the name's zero
    bool known = false;     // the header's CRC holds (or one fix of its weak bits makes it)
    bool hold = false;      // riding out a dropout on the clock
    int64_t holdStart = 0;  // bitCount when the hold began
    size_t bytesBeforeHold = 0;
    size_t holdDoubtFrom = 0;  // the first frame the hold put in doubt
    size_t holdSlippedIn = 0;  // the frame a bit read twice went in, if the hold was that
    double blockStart = 0;
    uint8_t firstRead = 0;
    double blockEnd = 0;
    double leadSeconds = 0;
    double gapBefore = 0;
    int baud = 1200;
    int64_t bitCount = 0;
    std::array<DataBit, recentBits> recent{};
    float weakest = 0;
    int64_t weakestBit = -1;  // bitCount index of the weakest data bit
    int weakestData = -1;     // its index into soft
    int64_t captureAt = -1;
    int64_t traceBefore = 0;  // the trace: from this many bits before the weakest one,
    int64_t traceAfter = 0;   // taken this many bits after it
    tape::SignalTrace snapshot;
    bool haveSnapshot = false;
};

} // namespace velmorin::robust
