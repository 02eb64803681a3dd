// Sample files the source tests build in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testfiles {

// A 16-bit stereo WAV at 44,100 frames a second whose first channel's high byte, top bit
// inverted, is each sample; the low bytes and the second channel carry other values, which
// must not leak into the samples.
inline std::vector<uint8_t> wavStereo16(const std::vector<uint8_t>& samples)
{
    const auto dataSize = static_cast<uint32_t>(samples.size() * 4);
    std::vector<uint8_t> file;
    const auto text = [&](const char* four) {
        for (int i = 0; i < 4; ++i)
            file.push_back(static_cast<uint8_t>(four[i]));
    };
    const auto le = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    text("RIFF");
    le(36 + dataSize, 4);
    text("WAVE");
    text("fmt ");
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(44100, 4);
    le(44100 * 4, 4);
    le(4, 2);
    le(16, 2);
    text("data");
    le(dataSize, 4);
    for (size_t i = 0; i < samples.size(); ++i) {
        file.push_back(static_cast<uint8_t>(i * 7)); // the low byte, never looked at
        file.push_back(static_cast<uint8_t>(samples[i] ^ 0x80));
        file.push_back(static_cast<uint8_t>(~samples[i])); // the second channel
        file.push_back(static_cast<uint8_t>(i * 3));
    }
    return file;
}

} // namespace testfiles
