// Generated tapes through the robust decoder, scored against what was recorded: the tests and
// the SNR sweep (bench/robust_sweep) share this.
#pragma once

#include "robust/robust.h"
#include "tape/tape.h"
#include "tapegen/tapegen.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace trials {

using velmorin::tape::Block;
using velmorin::tape::BlockState;

// A few files of pseudo-random bytes, of lengths that give full, partial and single blocks.
inline std::vector<tapegen::TapeFile> someFiles(uint32_t seed, int count = 3)
{
    std::vector<tapegen::TapeFile> files;
    uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    const size_t lengths[] = {700, 256, 95, 1300, 1};
    for (int i = 0; i < count; ++i) {
        tapegen::TapeFile f;
        f.name = "FILE" + std::to_string(i) + "S" + std::to_string(seed % 100);
        f.load = 0x1900 + 0x100 * static_cast<uint32_t>(i);
        f.exec = 0x8023;
        f.data.resize(lengths[i % 5]);
        for (uint8_t& b : f.data)
            b = static_cast<uint8_t>(next() >> 24);
        files.push_back(f);
    }
    return files;
}

struct Recording {
    std::vector<float> samples;
    std::vector<uint8_t> unsigned8;  // the same tape as velmorin reads it (before the channel's noise)
    int sampleRate = 44100;
};

// The files on tape at the given signal settings (rate, speed, flutter), through the channel;
// at 1200 baud each block (counted from 0 over the tape) with the damage given for it, if any.
inline Recording record(const std::vector<tapegen::TapeFile>& files, tapegen::SignalSettings settings,
                        const tapegen::Channel& channel, int baud = 1200,
                        const std::function<tapegen::BlockDamage(size_t block)>& damage = {})
{
    size_t blockCount = 0;
    settings.floats = true;
    tapegen::TapeWriter writer(settings);
    writer.signal().silence(0.3);
    for (const auto& f : files) {
        if (baud == 300) {
            // 300 baud: every cycle four times as long a bit.
            for (const auto& block : tapegen::splitIntoBlocks(f)) {
                writer.leadTone(1.0);
                for (uint8_t byte : block.bytes()) {
                    auto bit = [&](int v) {
                        if (v)
                            writer.signal().highCycles(8);
                        else
                            writer.signal().lowCycles(4);
                    };
                    bit(0);
                    for (int k = 0; k < 8; ++k)
                        bit((byte >> k) & 1);
                    bit(1);
                }
                writer.leadTone(0.05);
            }
            writer.gap(0.2);
        } else if (damage) {
            for (const auto& block : tapegen::splitIntoBlocks(f))
                writer.addBlock(block, damage(blockCount++));
            writer.gap(tapegen::TapeLayout{}.gapSeconds);
        } else {
            writer.addFile(f);
        }
    }
    writer.gap(0.3);
    Recording r;
    r.samples = writer.signal().takeFloats();
    r.sampleRate = settings.sampleRate;
    tapegen::applyChannel(r.samples, settings.sampleRate, channel);
    r.unsigned8 = writer.signal().take();
    return r;
}

struct Collect : velmorin::robust::SignalSink {
    std::vector<Block> blocks;
    int toneChanges = 0;
    void block(Block&& b) override { blocks.push_back(std::move(b)); }
    void signal(velmorin::robust::SignalState, int64_t) override { ++toneChanges; }
};

inline std::vector<Block> decode(const std::vector<float>& samples, double rate,
                                 const velmorin::robust::Options& options = {}, size_t pieces = 4096,
                                 const velmorin::robust::Tuning& tuning = {})
{
    Collect sink;
    velmorin::robust::Decoder decoder(rate, options, sink, tuning);
    for (size_t at = 0; at < samples.size(); at += pieces)
        decoder.feed(std::span<const float>(samples).subspan(at, std::min(pieces, samples.size() - at)));
    decoder.finish();
    return std::move(sink.blocks);
}

struct Score {
    int files = 0;
    int recovered = 0;      // complete and byte-exact
    int wrongComplete = 0;  // reported complete with a wrong payload: must never happen
    int goodBlocks = 0;     // blocks reported good (ok or repaired)
    int repaired = 0;
    int falseBlocks = 0;    // blocks reported good whose payload or header is not what was recorded
    int damaged = 0;        // blocks reported with a CRC error or cut short
    int blocks = 0;         // blocks recorded
};

// Scores decoded blocks against the recorded files: a file counts as recovered when every
// block of it came good and its bytes are the recorded ones.
inline Score score(const std::vector<tapegen::TapeFile>& files, const std::vector<Block>& blocks)
{
    Score s;
    std::map<std::pair<std::string, int>, std::vector<uint8_t>> expected;
    std::map<std::string, int> blockCount;
    for (const auto& f : files) {
        ++s.files;
        for (const auto& b : tapegen::splitIntoBlocks(f)) {
            expected[{b.name, b.blockNumber}] = b.bytes();
            ++s.blocks;
            ++blockCount[b.name];
        }
    }
    std::map<std::pair<std::string, int>, bool> good;
    std::map<std::string, bool> wrong;
    for (const Block& b : blocks) {
        if (!velmorin::tape::isGood(b.state)) {
            ++s.damaged;
            continue;
        }
        ++s.goodBlocks;
        if (b.state == BlockState::repaired)
            ++s.repaired;
        auto it = expected.find({b.header.name, b.header.number});
        if (it == expected.end() || it->second != b.bytes) {
            ++s.falseBlocks;
            wrong[b.header.name] = true;
            continue;
        }
        good[{b.header.name, b.header.number}] = true;
    }
    for (const auto& f : files) {
        bool all = true;
        for (int n = 0; n < blockCount[f.name]; ++n)
            all = all && good[{f.name, n}];
        if (all && !wrong[f.name])
            ++s.recovered;
        if (all && wrong[f.name])
            ++s.wrongComplete;
    }
    return s;
}

} // namespace trials
