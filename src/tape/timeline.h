// The tape as the machine hears it, below blocks: its stretches in time order. A tone is
// high-tone cycles (the lead, maybe with a dummy byte in it), a silence its length, data the
// bits at a baud and base frequency (framed into bytes wherever a framing holds, with soft
// values where a decoder kept them), and cycles the whole and half cycles of the two tones
// for what frames as nothing. Every reader appends to one (push-based: a stretch grows while
// the next thing heard is of its kind); blocks are found in it by one function and point back
// into it; the UEF and CSW writers write it as it stands.
//
// Compact for hours of tape: bits are packed 64 to a word in one store, soft values kept as
// one signed byte each (only where a reader gave them and the timeline keeps them), and a
// stretch is a few dozen bytes however long it is.
#pragma once

#include "tape/tape.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmorin::tape {

enum class Parity : uint8_t { none, even, odd };

// How bits make a byte on tape: a start bit 0, the data bits least significant first, the
// parity bit if any, the stop bits 1; extraWave adds a short wave after them (UEF 0x0104
// with a negative stop-bit count).
struct Framing {
    uint8_t dataBits = 8;   // 5 to 8
    Parity parity = Parity::none;
    uint8_t stopBits = 1;   // 1 to 4
    bool extraWave = false;
    int bitsPerByte() const { return 1 + dataBits + (parity == Parity::none ? 0 : 1) + stopBits; }
    // 8N1: the operating system's bytes.
    bool standard() const { return dataBits == 8 && parity == Parity::none && stopBits == 1 && !extraWave; }
    bool operator==(const Framing&) const = default;
};

// The parity bit of value's low dataBits for a parity (0 for none).
int parityBit(uint8_t value, int dataBits, Parity parity);

enum class StretchKind : uint8_t { tone, silence, data, cycles };

struct Stretch {
    StretchKind kind = StretchKind::silence;
    bool framed = false;      // data: its bits are whole bytes in framing; else bits as they came
    bool firstHalf = false;   // cycles: the first is a single pulse (half a cycle)
    bool lastHalf = false;    // cycles: the last is
    Framing framing;          // data, when framed
    uint16_t baud = 1200;     // the baud in force (data, and the dummy byte in a tone)
    int16_t phase = -1;       // a phase change at its start, degrees; -1 none
    float base = 1200;        // base frequency: the low tone; the high tone is twice it
    int32_t dummyAt = -1;     // tone: the high-tone cycles before its dummy byte 0xAA; -1 none
    uint64_t count = 0;       // tone: high-tone cycles; data: bits; cycles: cycles, halves included
    uint64_t firstBit = 0;    // data, cycles: where its bits start in the timeline's store
    int64_t firstSoft = -1;   // data: where its soft values start; -1 none kept
    double start = 0;         // seconds from the start of the tape
    double seconds = 0;       // its length (nominal from its contents unless measured)
    double end() const { return start + seconds; }
    bool hasSoft() const { return firstSoft >= 0; }
};

// One bit's place: a data or cycles stretch and the bit in it.
struct Place {
    size_t stretch = 0;
    uint64_t bit = 0;
};

class Timeline {
public:
    // ---- filled in time order
    // The baud and base frequency from here on (a tape starts at 1200 and 1200 Hz); a phase
    // change before the next stretch.
    void setBaud(int baud);
    void setBase(float frequency);
    void setPhase(int degrees);
    int baud() const { return currentBaud; }
    float base() const { return currentBase; }
    // Soft values given from here on are kept (as by default) or not: only a merge of
    // several takes' timelines reads them, so a take merged with no other needs none.
    void keepSoft(bool keep) { softKept = keep; }

    // High-tone cycles; dummyAt: the cycles before a dummy byte 0xAA (-1 none); seconds < 0:
    // the nominal length. Joins the last stretch when it is tone without a dummy byte.
    void addTone(uint64_t cycles, int32_t dummyAt = -1, double seconds = -1);
    void addSilence(double seconds);
    // Bytes in a framing, their bits as the framing makes them.
    void addBytes(std::span<const uint8_t> bytes, const Framing& framing = {});
    // Bits as they came, not framed; soft values (one per bit, or none) kept quantised.
    void addBits(std::span<const uint8_t> bits, std::span<const float> soft = {});
    void addBit(int bit, float soft);
    // Bits in an explicit framing (a decoder's framed byte), with their soft values.
    void addFramedBits(std::span<const uint8_t> bits, const Framing& framing, std::span<const float> soft = {});
    // One cycle of the high (true) or low tone; half: a single pulse, only first or last in a
    // stretch (a half after whole cycles ends the stretch).
    void addCycle(bool high, bool half = false);
    // 0x0114-like: count cycles, one bit each, most significant first in each byte.
    void addCycles(std::span<const uint8_t> packed, uint64_t count, bool firstHalf, bool lastHalf);
    // The last stretch's length as measured (a decoder's clock rather than the nominal one).
    void measured(double seconds);

    // ---- read
    std::span<const Stretch> stretches() const { return all; }
    size_t size() const { return all.size(); }
    bool empty() const { return all.empty(); }
    const Stretch& operator[](size_t i) const { return all[i]; }
    double seconds() const { return all.empty() ? 0 : all.back().end(); }

    // Data: bit i (0 or 1); cycles: 1 for a high-tone cycle, 0 for a low one.
    int bit(const Stretch& s, uint64_t i) const { return bitAt(s.firstBit + i); }
    // Its soft value ('1' positive), 0 where none was kept.
    float soft(const Stretch& s, uint64_t i) const;
    // Framed data: its bytes.
    size_t byteCount(const Stretch& s) const;
    uint8_t byte(const Stretch& s, size_t i) const;
    std::vector<uint8_t> bytes(const Stretch& s) const;
    // The bytes' stop bits hold (and start bit, and parity for the framing given).
    bool frames(const Stretch& s, size_t i, Parity parity) const;

    // Memory held, in bytes (for the benches).
    size_t memoryBytes() const;

    // Soft values are kept to this resolution, within +-softLimit.
    static constexpr float softStep = 1.0f / 8;
    static constexpr float softLimit = 127 * softStep;

private:
    Stretch& open(StretchKind kind);
    // The last stretch when it is data in this framing that may be joined, else a new one.
    Stretch& framedStretch(const Framing& framing);
    void pushBit(int bit);
    int bitAt(uint64_t i) const { return static_cast<int>(store[i / 64] >> (i % 64) & 1); }
    void pushSoft(Stretch& s, float value);

    std::vector<Stretch> all;
    std::vector<uint64_t> store;   // every data and cycles bit, 64 to a word
    uint64_t bitsStored = 0;
    std::vector<int8_t> softStore;
    bool softKept = true;
    int currentBaud = 1200;
    float currentBase = 1200;
    int pendingPhase = -1;
};

// Nominal lengths, seconds.
double bitSeconds(const Stretch& s);          // one data bit
double cycleSeconds(bool high, float base);   // one whole cycle

// A cycles stretch (timeline[index]) as bits at its baud: a '1' two high-tone cycles per
// base-frequency cycle of a bit, a '0' one low-tone cycle; each run of one tone gives as many
// whole bits as it holds (what is left over is a glitch between tones). out gets each bit,
// its start and length in seconds, the index of its first cycle and the number of its cycles.
void cycleBits(const Timeline& timeline, size_t index,
               const std::function<void(int bit, double start, double length, uint64_t cycle, uint64_t cycles)>& out);

// ---- blocks in a timeline

// Where a block lay: its sync byte's start bit, and the bit after its last byte.
struct BlockPlace {
    Place begin;
    Place end;
};

struct FoundBlocks {
    std::vector<Block> blocks;       // states from their CRCs; start, end, leadSeconds, gapBefore, baud
    std::vector<BlockPlace> places;  // one per block
    uint64_t strayBytes = 0;         // framed bytes that are in no block
    double firstStray = 0;           // the first one's time
    bool full = false;               // stopped at maxBlocks
};

// The tape blocks in a timeline, as the machine's tape filing system finds them: a sync byte
// 0x2A after the lead, a name and header, the data; bytes in any framing of eight data bits,
// bits as they came and cycles of data are framed as 8N1 where they hold. A lead tone or
// silence inside a block breaks it off (idle stop bits shorter than a tenth of a second are
// read through); a block whose header CRC fails keeps every byte up to the tone after it.
FoundBlocks findBlocks(const Timeline& timeline, size_t maxBlocks = 200000);

// ---- a timeline from blocks (a decoder that gave blocks only)

struct FromBlocksOptions {
    double firstLeadSeconds = 5.0;  // lead before a file's first block when none was measured
    double leadSeconds = 0.9;       // lead before its other blocks when none was measured
    double shortestLead = 0.25;     // never less, so that a block cut short stays apart
    double trailerSeconds = 1;      // tone after the last block
};

// Each block's silence before, its lead tone, its bytes as read (8N1, at its baud), and the
// time between blocks of one take that neither accounts for as silence. places, when given,
// gets where each block's bytes lie in it.
Timeline timelineFromBlocks(std::span<const Block> blocks, const FromBlocksOptions& options = {},
                            std::vector<BlockPlace>* places = nullptr);

} // namespace velmorin::tape
