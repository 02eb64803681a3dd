// Takes made up from a tape's blocks, as a decoder might have read them: soft values for
// every bit, weak garbage where a dropout was, confident wrong bits, copies cut short,
// blocks missing or read twice, takes at other speeds.
#pragma once

#include "tape/tape.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace takes_test {

using velmorin::tape::Block;
using velmorin::tape::BlockHeader;

// A block as it was written on the tape: what every take's copy of it is read from.
struct WrittenBlock {
    BlockHeader header;
    std::vector<uint8_t> data;
    std::vector<uint8_t> bytes;  // as on tape
    double start = 0;            // seconds from the start of the tape
};

// Files of several blocks each, 256 bytes but for the last; a lead tone before every block.
inline std::vector<WrittenBlock> makeTape(const std::vector<std::string>& names, int blocksPerFile, uint32_t seed,
                                       uint16_t lastLength = 100)
{
    std::mt19937 random(seed);
    std::vector<WrittenBlock> tape;
    double time = 5.0;
    for (size_t f = 0; f < names.size(); ++f) {
        for (int n = 0; n < blocksPerFile; ++n) {
            WrittenBlock b;
            b.header.name = names[f];
            b.header.load = 0xFFFF0E00 + static_cast<uint32_t>(f) * 0x100;
            b.header.exec = 0xFFFF8023;
            b.header.number = static_cast<uint16_t>(n);
            b.header.flag = n + 1 == blocksPerFile ? 0x80 : 0;
            b.data.resize(n + 1 == blocksPerFile ? lastLength : 256);
            for (auto& byte : b.data)
                byte = static_cast<uint8_t>(random());
            b.bytes = velmorin::tape::blockBytes(b.header, b.data);
            b.start = time;
            time += static_cast<double>(b.bytes.size()) * 10 / 1200 + 0.9;
            tape.push_back(std::move(b));
        }
        time += 3.0;
    }
    return tape;
}

struct Damage {
    enum Kind {
        weak,       // a dropout: bytes read as junk, every bit weak
        confident,  // the bits of mask flipped and read as sure
        burst,      // bytes read as junk, and sure of it (a click, a crackle)
        cut,        // the copy ends at offset
        missing,    // the take has no copy at all
        twice,      // the block read a second time, right after, undamaged
    };
    size_t block;
    Kind kind;
    size_t offset = 0;  // into the block's bytes from the sync byte
    size_t count = 1;
    uint8_t mask = 0x01;
};

struct TakePlan {
    std::vector<Damage> damage;
    double startsAt = 0;   // tape seconds where the recording begins
    double speed = 1.0;    // the take's clock: tape seconds per take second
    bool soft = true;      // soft values kept (the robust decoder) or not (classic, UEF)
    float softScale = 1;   // the decoder's unit for soft values
    uint32_t seed = 7;
};

inline Block readCopy(const WrittenBlock& t, const std::vector<Damage>& damage, const TakePlan& plan,
                      std::mt19937& random)
{
    std::uniform_real_distribution<float> sure(0.6f, 1.4f), doubt(0.02f, 0.3f);
    std::vector<uint8_t> bytes = t.bytes;
    std::vector<float> mag(bytes.size() * 8);
    for (auto& m : mag)
        m = sure(random);
    size_t cutAt = bytes.size();
    for (const Damage& d : damage) {
        if (d.kind == Damage::weak) {
            for (size_t i = d.offset; i < d.offset + d.count && i < bytes.size(); ++i) {
                bytes[i] = static_cast<uint8_t>(random());
                for (size_t k = 0; k < 8; ++k)
                    mag[i * 8 + k] = doubt(random);
            }
        } else if (d.kind == Damage::burst) {
            for (size_t i = d.offset; i < d.offset + d.count && i < bytes.size(); ++i)
                bytes[i] = static_cast<uint8_t>(random());
        } else if (d.kind == Damage::confident) {
            for (size_t i = d.offset; i < d.offset + d.count && i < bytes.size(); ++i)
                bytes[i] ^= d.mask;
        } else if (d.kind == Damage::cut) {
            cutAt = std::min(cutAt, d.offset);
        }
    }
    bytes.resize(cutAt);
    Block b = velmorin::tape::parseBlock(bytes);
    if (plan.soft) {
        b.soft.resize(b.bytes.size() * 8);
        for (size_t i = 0; i < b.soft.size(); ++i)
            b.soft[i] = ((b.bytes[i / 8] >> (i % 8)) & 1 ? mag[i] : -mag[i]) * plan.softScale;
    }
    return b;
}

inline std::vector<Block> makeTake(const std::vector<WrittenBlock>& tape, const TakePlan& plan, int takeNumber = 0)
{
    std::mt19937 random(plan.seed);
    std::vector<Block> take;
    double replayed = 0;  // take seconds spent reading blocks again
    auto place = [&](Block& b, double tapeTime) {
        b.take = takeNumber;
        b.start = (tapeTime - plan.startsAt) / plan.speed + replayed;
        b.end = b.start + static_cast<double>(b.bytes.size()) * 10 / 1200 / plan.speed;
        b.startSample = static_cast<int64_t>(b.start * 44100);
        b.endSample = static_cast<int64_t>(b.end * 44100);
    };
    for (size_t i = 0; i < tape.size(); ++i) {
        if (tape[i].start < plan.startsAt)
            continue;
        std::vector<Damage> here;
        bool missing = false, twice = false;
        for (const Damage& d : plan.damage)
            if (d.block == i) {
                here.push_back(d);
                missing = missing || d.kind == Damage::missing;
                twice = twice || d.kind == Damage::twice;
            }
        if (missing)
            continue;
        Block b = readCopy(tape[i], here, plan, random);
        place(b, tape[i].start);
        take.push_back(std::move(b));
        if (twice) {
            // Wound back over the block and read it again.
            const double back = i + 1 < tape.size() ? (tape[i + 1].start - tape[i].start) / plan.speed : 3.0;
            replayed += back;
            Block again = readCopy(tape[i], {}, plan, random);
            place(again, tape[i].start);
            take.push_back(std::move(again));
        }
    }
    return take;
}

} // namespace takes_test
