/*
 * Builds two fixed UEF tape images in memory. Each function fills its own Chunks object, which
 * writes the file header when constructed and then appends every chunk to out, so the order of the
 * calls is the order on the tape. Standard blocks come from BlockImage, directly or through
 * splitIntoBlocks, and their contents from pattern with a fixed seed, so repeated calls give the
 * same bytes.
 */
#include "protected.h"

#include "tapegen.h"

#include <cstring>
#include <string>

namespace tapegen {

namespace {

// Shifting puts the low byte first whatever the host's own order; bits beyond count bytes are
// dropped.
void putLittle(std::vector<uint8_t>& out, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

class Chunks {
public:
    Chunks()
    {
        // The array's size includes the closing zero, which belongs to the UEF signature. The
        // minor version follows before the major one.
        const char magic[] = "UEF File!";
        out.assign(magic, magic + sizeof magic);
        out.push_back(10);
        out.push_back(0);
    }

    void chunk(uint16_t id, const std::vector<uint8_t>& body)
    {
        putLittle(out, id, 2);
        putLittle(out, static_cast<uint32_t>(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
    }
    // The length before a body counts the body alone: number(0x0112, 2400, 2) appends 12 01, 02 00
    // 00 00, 60 09.
    void number(uint16_t id, uint32_t value, int count)
    {
        std::vector<uint8_t> body;
        putLittle(body, value, count);
        chunk(id, body);
    }
    void real(uint16_t id, float value)
    {
        // Copies the float's bit pattern; a plain conversion would cut 0.5 down to 0.
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        number(id, bits, 4);
    }
    void carrier(uint32_t cycles) { number(0x0110, cycles, 2); }
    // The second count sits in the upper half so that it is written last: 900 and 1100 give 84 03
    // 4C 04.
    void dummyCarrier(uint16_t before, uint16_t after) { number(0x0111, uint32_t(after) << 16 | before, 4); }
    void bytes(const std::vector<uint8_t>& values) { chunk(0x0100, values); }
    void defined(uint8_t dataBits, char parity, int8_t stop, const std::vector<uint8_t>& values)
    {
        // A negative stop count asks for the short wave after each byte; -2 is stored as FE.
        std::vector<uint8_t> body = {dataBits, static_cast<uint8_t>(parity), static_cast<uint8_t>(stop)};
        body.insert(body.end(), values.begin(), values.end());
        chunk(0x0104, body);
    }
    // Cycles one bit each (1 the high tone), most significant first.
    void cycles(const std::vector<int>& bits, char first, char last)
    {
        std::vector<uint8_t> body;
        putLittle(body, static_cast<uint32_t>(bits.size()), 3);
        body.push_back(static_cast<uint8_t>(first));
        body.push_back(static_cast<uint8_t>(last));
        // Five bytes precede the bits: three of count and the two end markers. 14 cycles need two
        // more bytes, and the count keeps the two spare bits from being read as cycles.
        body.resize(5 + (bits.size() + 7) / 8, 0);
        for (size_t i = 0; i < bits.size(); ++i)
            if (bits[i])
                body[5 + i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
        chunk(0x0114, body);
    }

    std::vector<uint8_t> out;
};

std::vector<uint8_t> pattern(size_t length, uint32_t seed)
{
    std::vector<uint8_t> data(length);
    uint32_t state = seed;
    for (uint8_t& b : data) {
        // A linear congruential step. The byte is taken from bits 16 to 23 because the lowest bits
        // of such a generator repeat after very few steps.
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return data;
}

// A byte's cycles at 1200 baud: start bit, eight data bits, stop bit; '0' one low cycle, '1'
// two high ones.
void byteCycles(std::vector<int>& out, uint8_t value)
{
    // A byte's length depends on its ones, from 11 cycles for 0x00 to 19 for 0xFF; 0x2A takes 14.
    auto bit = [&out](int b) { out.insert(out.end(), b ? 2 : 1, b); };
    bit(0);
    for (int i = 0; i < 8; ++i)
        bit(value >> i & 1);
    bit(1);
}

} // namespace

std::vector<uint8_t> protectedTapeUef()
{
    Chunks tape;
    const std::string origin = "velmorin-tapegen protected tape";
    tape.chunk(0x0000, std::vector<uint8_t>(origin.begin(), origin.end() + 1));

    // The loader, a standard file, with bytes between its blocks and no tone before them.
    const auto loader = splitIntoBlocks({"LOADER", 0xFFFF1900, 0xFFFF8023, pattern(600, 1), false});
    // The 600 bytes make three blocks of 256, 256 and 88. A carrier is counted in 2400 Hz cycles,
    // so this one lasts five seconds.
    tape.carrier(12000);
    for (size_t i = 0; i < loader.size(); ++i) {
        if (i > 0)
            tape.carrier(2100);
        tape.bytes(loader[i].bytes());
        tape.bytes({0x55, 0x2A, 0x00, 0x13, 0x37});
    }
    tape.number(0x0112, 2400, 2);  // one second of silence in half cycles of 1200 Hz

    // The loader's own stream: a carrier with a dummy byte, then 3000 bytes without a tone.
    tape.chunk(0x0111, {0x40, 0x06, 0x58, 0x02});  // 1600 cycles, 0xAA, 600 cycles
    std::vector<uint8_t> stream = pattern(3000, 7);
    // Plants a sync byte, and a zero three bytes on, at eight places from 100 to 2879, so the
    // stream holds what could pass for the start of a block with a two-letter name. The bound
    // keeps at + 3 inside the stream.
    for (size_t at = 100; at + 20 < stream.size(); at += 397) {
        stream[at] = 0x2A;
        stream[at + 3] = 0;
    }
    tape.bytes(stream);
    tape.defined(8, 'E', 1, pattern(200, 3));
    tape.defined(7, 'O', -2, pattern(50, 4));
    tape.real(0x0116, 0.7531f);

    // A block that switches between 300 and 1200 baud byte by byte.
    const auto mixed = splitIntoBlocks({"MIXED", 0x3000, 0x3000, pattern(40, 5), false});
    const std::vector<uint8_t> mixedBytes = mixed[0].bytes();
    tape.carrier(2400);
    for (size_t i = 0; i < mixedBytes.size(); ++i) {
        tape.number(0x0117, i % 2 ? 300 : 1200, 2);
        tape.bytes({mixedBytes[i]});
    }
    // The rate holds until the next such chunk. The block's 68th and last byte went out at 300,
    // and without this the later bytes would too.
    tape.number(0x0117, 1200, 2);

    // A block on a slow tape: the base frequency follows it, and back.
    const auto slow = splitIntoBlocks({"SLOW", 0x2000, 0x2000, pattern(100, 6), false});
    tape.real(0x0113, 1190.5f);
    tape.carrier(2000);
    tape.bytes(slow[0].bytes());
    tape.real(0x0113, 1200.0f);
    tape.number(0x0115, 180, 2);

    // Security cycles: single pulses at either end, then a block's bytes as cycles.
    tape.cycles({1}, 'P', 'W');
    // A 'P' makes the cycle at that end a single pulse; a 'W' leaves it whole.
    tape.cycles({1, 1, 0, 1, 1, 0, 0, 1}, 'W', 'P');
    // The block's lead and trailer are in the same chunk as its bytes: 400 high cycles before, a
    // sixth of a second, and 200 after.
    std::vector<int> cycles(400, 1);
    for (uint8_t b : splitIntoBlocks({"CYCLES", 0x1100, 0x1100, pattern(30, 8), false})[0].bytes())
        byteCycles(cycles, b);
    cycles.insert(cycles.end(), 200, 1);
    tape.cycles(cycles, 'W', 'W');
    tape.cycles({0, 1, 1, 0}, 'P', 'P');
    tape.carrier(1200);
    return tape.out;
}

std::vector<uint8_t> loaderTapeUef()
{
    Chunks tape;
    const std::string origin = "velmorin-tapegen loader tape";
    tape.chunk(0x0000, std::vector<uint8_t>(origin.begin(), origin.end() + 1));
    tape.real(0x0116, 0.5f);
    tape.cycles({0}, 'P', 'W');
    tape.carrier(4800);
    // Built directly because splitIntoBlocks would set the last-block flag 0x80; this block has
    // flag 0, while GAME below is given 0x80.
    BlockImage loader{"LOADER", 0x1900, 0x1900, 0, 0, {}, pattern(256, 11)};
    std::vector<uint8_t> bytes = loader.bytes();
    const std::vector<uint8_t> after = pattern(40, 12);
    bytes.insert(bytes.end(), after.begin(), after.end());
    tape.bytes(bytes);
    tape.carrier(1200);
    tape.dummyCarrier(900, 1100);
    tape.defined(8, 'E', 1, pattern(60, 13));
    tape.defined(8, 'O', 1, pattern(30, 14));
    // Only 25 ms of tone.
    tape.carrier(60);
    tape.bytes(pattern(20, 15));
    tape.carrier(2400);
    // A lone cycle is both first and last: here the second marker makes it a pulse, at the start
    // of the tape the first did.
    tape.cycles({0}, 'W', 'P');
    tape.real(0x0116, 0.6f);
    tape.cycles({1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1}, 'W', 'W');
    tape.carrier(4800);
    // Read from its first cycle, this gives start bit 0, data bits 0 1 0 1 1 0 0 1, and then a 0
    // where a stop bit has to be 1.
    tape.cycles({0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0}, 'W', 'W');
    tape.carrier(2400);
    tape.bytes(BlockImage{"GAME", 0x1900, 0x1900, 0, 0x80, {}, pattern(100, 16)}.bytes());
    tape.carrier(2400);
    tape.cycles({0}, 'W', 'P');
    tape.real(0x0116, 0.3f);
    tape.cycles({0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0}, 'W', 'W');
    tape.real(0x0116, 0.2f);
    tape.cycles({1, 0}, 'W', 'W');
    tape.real(0x0116, 0.2f);
    tape.cycles({0}, 'P', 'W');
    tape.carrier(1500);
    return tape.out;
}

} // namespace tapegen
