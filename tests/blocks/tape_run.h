// What the block reader's end-to-end tests share: files to put on tape, rendering with
// known byte positions, and running the built program on a raw recording.
#pragma once

#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <cstdint>
#include <string>
#include <vector>

namespace blocktest {

inline const std::string listingHeader = "name\tload\texec\tblock\tlength\tflag (80=last)\n";

// Bytes that take every value, different for every seed.
inline std::vector<uint8_t> fileData(size_t count, uint32_t seed)
{
    std::vector<uint8_t> data(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& byte : data) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<uint8_t>(state >> 24);
    }
    return data;
}

inline std::string listing(const std::vector<tapegen::BlockImage>& blocks)
{
    std::string text;
    for (const tapegen::BlockImage& block : blocks)
        text += tapegen::listingLine(block);
    return text;
}

inline std::string listing(const tapegen::TapeFile& file)
{
    return listing(tapegen::splitIntoBlocks(file));
}

// A listing line as far as a failure leaves it: without its line feed.
inline std::string partialLine(const tapegen::BlockImage& block)
{
    std::string line = tapegen::listingLine(block);
    line.pop_back();
    return line;
}

// Renders bytes one by one and records, for each, how many samples the recording holds
// once its stop bit has been rendered. On a square wave the decoder ends a byte on the
// sample after that, the first sample of the next cycle: sample number ends[i] + 1.
inline std::vector<size_t> renderBytes(tapegen::SignalWriter& writer, const std::vector<uint8_t>& bytes)
{
    std::vector<size_t> ends;
    for (uint8_t byte : bytes) {
        writer.byte(byte);
        ends.push_back(writer.samples().size());
    }
    return ends;
}

inline std::vector<uint8_t> tail(const std::vector<uint8_t>& bytes, size_t from)
{
    return std::vector<uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end());
}

inline std::vector<uint8_t> head(const std::vector<uint8_t>& bytes, size_t count)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

struct Decoded {
    ProgramResult result;
    size_t samples = 0; // the size of the recording: the end of input comes at this sample
};

// velmorin -r on the samples, in a fresh folder, with extra arguments and settings.
inline Decoded decodeRecording(const std::vector<uint8_t>& samples, const std::vector<std::string>& extra = {},
                               bool withTerminal = false)
{
    ScratchDir dir;
    tapegen::writeRaw(dir / "tape.raw", samples);
    RunSettings settings;
    settings.workDir = dir.path();
    settings.withTerminal = withTerminal;
    std::vector<std::string> args = {"-r", "tape.raw"};
    args.insert(args.end(), extra.begin(), extra.end());
    return {runVelmorin(args, settings), samples.size()};
}

// The lines of a text, each without its line feed.
inline std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace blocktest
