// Tapes made up for the report's tests: blocks with positions and states, and traces of
// a tape signal (a cycle of 1200 Hz for a 0, two of 2400 Hz for a 1) around a bad bit.
#pragma once

#include "htmlreport/html_report.h"
#include "tape/files.h"

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

namespace reportfixture {

using velmorin::tape::Block;
using velmorin::tape::BlockState;
using velmorin::tape::SignalTrace;

inline constexpr double rate = 44100;
inline constexpr double samplesPerBit = rate / 1200;

// bitCount bits of signal from the given second of the take, the bad one with a dropout
// (a tenth of the level) and a soft value near zero.
inline SignalTrace trace(double atSeconds, int bitCount, int badBit)
{
    SignalTrace t;
    t.sampleRate = rate;
    t.firstSample = static_cast<int64_t>(atSeconds * rate);
    const auto total = static_cast<size_t>(bitCount * samplesPerBit) + 1;
    t.samples.resize(total);
    for (int i = 0; i < bitCount; ++i) {
        const int bit = (i * 7 + 3) % 5 < 2 ? 0 : 1;
        t.bits.push_back(bit);
        t.bitStarts.push_back(static_cast<double>(t.firstSample) + i * samplesPerBit);
        t.soft.push_back((bit ? 1.0f : -1.0f) * (i == badBit ? 0.04f : 0.6f + 0.05f * static_cast<float>(i % 7)));
    }
    for (size_t n = 0; n < total; ++n) {
        const double inBits = static_cast<double>(n) / samplesPerBit;
        const auto bitIndex = std::min(static_cast<size_t>(inBits), t.bits.size() - 1);
        const double cycles = t.bits[bitIndex] ? 2 : 1;
        const double level = static_cast<int>(bitIndex) == badBit ? 0.1 : 0.8;
        t.samples[n] = static_cast<float>(level * std::sin(2 * std::numbers::pi * cycles * (inBits - static_cast<double>(bitIndex))));
    }
    t.badBit = badBit;
    return t;
}

inline Block block(const std::string& name, uint16_t number, BlockState state, int take, double start,
                   double seconds = 2.3)
{
    Block b;
    b.header.name = name;
    b.header.number = number;
    b.header.length = 256;
    b.header.load = 0xFFFF1900;
    b.header.exec = 0xFFFF8023;
    b.state = state;
    b.take = take;
    b.start = start;
    b.end = start + seconds;
    // Odd tapes give NaN, infinite or huge times; their sample numbers stay 0.
    if (std::fabs(b.start * rate) < 9e18 && std::fabs(b.end * rate) < 9e18) {
        b.startSample = static_cast<int64_t>(start * rate);
        b.endSample = static_cast<int64_t>(b.end * rate);
    }
    b.headerOk = state != BlockState::headerCrcError;
    b.dataOk = velmorin::tape::isGood(state);
    return b;
}

// Two takes of a small tape: four files, one with damaged blocks and one with a block
// missing, and a block of every state; every block that was not read cleanly has a trace
// but one, read from a tape image.
struct SampleTape {
    std::vector<velmorin::htmlreport::Take> takes;
    std::vector<Block> blocks;
    std::vector<velmorin::tape::TapeFile> files;
    velmorin::htmlreport::Report report() const
    {
        velmorin::htmlreport::Report r;
        r.title = "side-a.wav, side-a-again.flac";
        r.generator = "velmorin-rescue 1.01";
        r.takes = takes;
        r.blocks = blocks;
        r.files = files;
        return r;
    }
};

inline SampleTape sampleTape()
{
    SampleTape t;
    t.takes = {{"side-a.wav", "WAV, 16-bit, 44100 Hz, mono", 95},
               {"side-a-again.flac", "FLAC, 24-bit, 48000 Hz, right channel", 100}};
    double at = 5;
    const auto add = [&](const std::string& name, uint16_t number, BlockState state, int take, bool last = false) {
        Block b = block(name, number, state, take, at);
        if (last)
            b.header.flag = 0x80;
        if (state != BlockState::ok)
            b.trace = trace(at + 1, 40, 17);
        t.blocks.push_back(b);
        at += 3.2;
    };
    for (uint16_t n = 0; n < 6; ++n)
        add("LOADER", n, n == 2 ? BlockState::repaired : BlockState::ok, 0, n == 5);
    t.blocks[2].correctedBits = {8 * 40 + 3};
    at += 5;
    for (uint16_t n = 0; n < 8; ++n)
        add("GAME", n, n == 3 ? BlockState::merged : BlockState::ok, n == 5 ? 1 : 0, n == 7);
    t.blocks[9].fromTakes = {0, 1};
    at += 5;
    add("SCREEN", 0, BlockState::dataCrcError, 1);
    add("SCREEN", 1, BlockState::headerCrcError, 1);
    add("SCREEN", 2, BlockState::cutShort, 1);
    add("SCREEN", 3, BlockState::dataCrcError, 1, true);
    t.blocks.back().trace = {};
    at += 5;
    add("LEVELS", 0, BlockState::ok, 1);
    add("LEVELS", 1, BlockState::ok, 1);
    at += 3.2;  // block 2 is not on the tape
    add("LEVELS", 3, BlockState::ok, 1, true);
    t.files = velmorin::tape::assembleFiles(t.blocks);
    return t;
}

// Occurrences of needle in text.
inline size_t count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace reportfixture
