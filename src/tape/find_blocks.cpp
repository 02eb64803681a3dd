// Blocks in a timeline: its bytes, taken in time order across stretches, are split into
// blocks at their sync bytes as the tape filing system splits them; bits that came unframed,
// and cycles of the two tones, are framed as 8N1 bytes first.
#include "tape/format.h"
#include "tape/timeline.h"

#include <algorithm>
#include <deque>

namespace velmorin::tape {

namespace {

namespace format = tape::format;

constexpr size_t longestTrustedLength = format::fullBlockBytes;  // longer needs a good header
// Lead tone this long inside a block means the block broke off; shorter runs are idle
// stop bits between its bytes, which the machine reads through.
constexpr double carrierBreak = 0.1;

struct Item {
    uint8_t value;
    double start, end;
    Place begin, after;
};

// Takes framed tape bytes in order, with their times and places, and cuts them into blocks.
class Splitter {
public:
    Splitter(FoundBlocks& found, size_t maxBlocks) : found(found), maxBlocks(maxBlocks) {}

    int baud = 1200;

    void carrier(double seconds)
    {
        if (!current.empty()) {
            if (seconds < carrierBreak)
                return;
            breakOff();
        }
        lead += seconds;
    }

    void silence(double seconds)
    {
        breakOff();
        if (lead > 0) {
            // Silence after a lead tone that led to no block: start the count afresh.
            lead = 0;
            gap = 0;
        }
        gap += seconds;
    }

    void byte(const Item& item)
    {
        queue.push_back(item);
        while (!queue.empty()) {
            const Item next = queue.front();
            queue.pop_front();
            take(next);
        }
    }

    // Ends a block in progress: what follows cannot belong to it.
    void breakOff()
    {
        if (current.empty())
            return;
        if (nameEnd == 0) {
            // No end of a name yet: nothing shows that this was a block.
            stray(first[0].start, current.size());
            clear();
            return;
        }
        emit();
    }

    bool full() const { return found.blocks.size() >= maxBlocks; }

private:
    void stray(double at, size_t n = 1)
    {
        if (found.strayBytes == 0)
            found.firstStray = at;
        found.strayBytes += n;
    }

    void take(const Item& item)
    {
        if (current.empty()) {
            if (item.value == format::dummyByte)
                return;
            if (item.value != format::syncByte) {
                stray(item.start);
                return;
            }
            blockLead = lead;
            blockGap = gap;
            blockBaud = baud;
        }
        current.push_back(item.value);
        last = item;
        if (current.size() <= format::lastZeroAt + 1)
            first.push_back(item);
        const size_t at = current.size() - 1;
        if (nameEnd == 0) {
            if (at >= format::nameAt && item.value == 0) {
                nameEnd = at;
                needed = format::dataAt(nameEnd);
            } else if (at >= format::lastZeroAt) {
                // No zero within ten name bytes: not a header. Look again from the next byte.
                stray(first[0].start);
                std::vector<Item> again(first.begin() + 1, first.end());
                clear();
                queue.insert(queue.begin(), again.begin(), again.end());
            }
            return;
        }
        if (current.size() == format::dataAt(nameEnd)) {
            const size_t crcAt = format::headerCrcAt(nameEnd);
            const uint32_t length = format::little(current, format::fieldsAt(nameEnd) + format::lengthAt, format::lengthBytes);
            const uint16_t crc = format::crcAt(current, crcAt);
            const bool headerOk =
                tapeCrc(std::span<const uint8_t>(current).subspan(format::nameAt, crcAt - format::nameAt)) == crc;
            if (length == 0) {
                emit();
                return;
            }
            // A header that fails its CRC with a length no block has: its bytes run to the
            // tone after it, as far as the longest block goes, rather than being lost.
            needed = format::blockSize(nameEnd, headerOk || length <= longestTrustedLength ? length : longestTrustedLength);
        }
        if (current.size() >= needed)
            emit();
    }

    void emit()
    {
        Block block = parseBlock(current);
        block.start = first.empty() ? last.end : first[0].start;
        block.end = last.end;
        block.leadSeconds = blockLead;
        block.gapBefore = blockGap;
        block.baud = blockBaud;
        if (!full()) {
            found.blocks.push_back(std::move(block));
            found.places.push_back({first.empty() ? last.begin : first[0].begin, last.after});
        } else {
            found.full = true;
        }
        clear();
        lead = 0;
        gap = 0;
    }

    void clear()
    {
        current.clear();
        first.clear();
        nameEnd = 0;
        needed = 0;
    }

    FoundBlocks& found;
    size_t maxBlocks;
    std::deque<Item> queue;
    std::vector<uint8_t> current;  // the block so far, from its sync byte
    std::vector<Item> first;       // its first bytes, to look again if it is none
    Item last{};
    size_t nameEnd = 0;            // index of the name's zero; 0 while not seen
    size_t needed = 0;
    double lead = 0, gap = 0;      // lead tone and silence since the last byte
    double blockLead = 0, blockGap = 0;
    int blockBaud = 1200;
};

// Bits in order to 8N1 bytes as the machine's serial chip finds them: idle ones are lead
// tone, a start bit 0 begins a byte, a stop bit that is not 1 makes it none.
class BitFramer {
public:
    explicit BitFramer(Splitter& out) : out(out) {}

    // place: where the bit starts; after: where the one after it does.
    void bit(int value, double start, double length, Place place, Place after)
    {
        if (held == 0) {
            if (value) {
                idle += length;
                return;
            }
            if (idle > 0)
                out.carrier(idle);
            idle = 0;
            startTime = start;
            startPlace = place;
        }
        bits[held++] = static_cast<uint8_t>(value);
        if (held < 10)
            return;
        held = 0;
        if (!bits[9]) {
            out.breakOff();
            return;
        }
        uint8_t byte = 0;
        for (int b = 0; b < 8; ++b)
            byte |= static_cast<uint8_t>(bits[1 + b] << b);
        out.byte({byte, startTime, start + length, startPlace, after});
    }

    // What is held cannot be finished: a byte cut short breaks the block off.
    void flush()
    {
        if (held > 0)
            out.breakOff();
        held = 0;
        if (idle > 0)
            out.carrier(idle);
        idle = 0;
    }

private:
    Splitter& out;
    uint8_t bits[10] = {};
    int held = 0;
    double idle = 0;
    double startTime = 0;
    Place startPlace;
};

} // namespace

FoundBlocks findBlocks(const Timeline& timeline, size_t maxBlocks)
{
    FoundBlocks found;
    Splitter blocks(found, maxBlocks);
    BitFramer framer(blocks);
    for (size_t index = 0; index < timeline.size() && !found.full; ++index) {
        const Stretch& s = timeline[index];
        if (s.kind == StretchKind::tone || s.kind == StretchKind::silence)
            framer.flush();
        if (s.baud != blocks.baud) {
            // The operating system reads a block at one rate: a change ends it.
            framer.flush();
            blocks.breakOff();
            blocks.baud = s.baud;
        }
        switch (s.kind) {
        case StretchKind::tone:
            blocks.carrier(s.seconds);
            break;
        case StretchKind::silence:
            blocks.silence(s.seconds);
            break;
        case StretchKind::cycles:
            cycleBits(timeline, index, [&](int bit, double start, double length, uint64_t cycle, uint64_t cycles) {
                framer.bit(bit, start, length, {index, cycle}, {index, cycle + cycles});
            });
            break;
        case StretchKind::data: {
            // The stretch's time shared among its bits, so that its last ends with it.
            const double bitLength = s.count > 0 ? s.seconds / static_cast<double>(s.count) : 0;
            auto bitAt = [&](uint64_t i) { return s.start + static_cast<double>(i) * bitLength; };
            auto bitsFrom = [&](uint64_t from, uint64_t to) {
                for (uint64_t i = from; i < to; ++i)
                    framer.bit(timeline.bit(s, i), bitAt(i), bitAt(i + 1) - bitAt(i), {index, i}, {index, i + 1});
            };
            if (!s.framed) {
                bitsFrom(0, s.count);
                break;
            }
            // Bytes that frame in the stretch's framing are bytes: of the tape filing system
            // when they have eight data bits. The bits of any other byte are bits as they came.
            const size_t n = timeline.byteCount(s);
            const uint64_t per = static_cast<uint64_t>(s.framing.bitsPerByte());
            for (size_t i = 0; i < n && !found.full; ++i) {
                if (!timeline.frames(s, i, s.framing.parity)) {
                    bitsFrom(i * per, (i + 1) * per);
                    continue;
                }
                framer.flush();
                if (s.framing.dataBits != 8) {
                    blocks.breakOff();
                    continue;
                }
                blocks.byte({timeline.byte(s, i), bitAt(i * per), bitAt((i + 1) * per), {index, i * per}, {index, (i + 1) * per}});
            }
            bitsFrom(n * per, s.count);
            break;
        }
        }
    }
    framer.flush();
    blocks.breakOff();
    return found;
}

} // namespace velmorin::tape
