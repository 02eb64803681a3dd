// Converters from other people's tape transcriptions (CSW pulse recordings, UEF tape images) to
// our unsigned 8-bit samples, and the file handling the command-line tools share.
#pragma once

#include "tapegen.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tapegen {

// Bad input to a converter: the message says what is wrong with the file.
struct ConvertError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A converter refuses to produce more than this many samples (over six hours at 44,100),
// so a damaged length field cannot eat the machine's memory.
constexpr size_t maxConvertedSamples = size_t(1) << 30;

// The whole file, or ConvertError when it cannot be read.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path);

// Inflates a zlib or gzip stream (told apart by its header). Refuses a damaged or truncated
// stream and one that would inflate beyond maxBytes.
std::vector<uint8_t> inflateAll(const uint8_t* data, size_t size, size_t maxBytes);

// Writes samples as .raw or .wav (by the extension; 8-bit mono WAV at the given rate) without
// ever leaving a half-written file under the final name: the samples go to a temporary file
// beside it, which is renamed over the target once complete.
void writeSamplesFile(const std::filesystem::path& path, const std::vector<uint8_t>& samples, const WavLayout& layout);

// True when the extension is one writeSamplesFile understands.
bool knownSamplesExtension(const std::filesystem::path& path);

// ---- CSW: Compressed Square Wave, a list of pulse lengths in samples

struct CswInfo {
    int majorVersion = 0;
    int minorVersion = 0;
    uint32_t sampleRate = 0;
    uint32_t headerPulses = 0;   // the pulse count the header claims (version 2 only)
    uint64_t pulses = 0;         // pulses actually read
    bool initialHigh = false;
    int compression = 0;         // 1 plain run lengths, 2 zlib-compressed run lengths
    std::string encoder;         // version 2: the encoding application's description
};

struct CswLevels {
    uint8_t low = 0x30;
    uint8_t high = 0xD0;
};

// The square wave the pulses describe, at the file's own sample rate: each pulse holds one
// level for its length, levels alternating. Throws ConvertError for a file that is not a CSW
// file of version 1 or 2, uses an unknown compression, or whose pulse data is damaged.
std::vector<uint8_t> cswToSamples(const std::vector<uint8_t>& file, CswInfo& info, const CswLevels& levels = {});

// ---- UEF: tape images in chunks (tape bytes, carrier tone, gaps, ...)

struct UefInfo {
    int majorVersion = 0;
    int minorVersion = 0;
    bool compressed = false;
    std::map<uint16_t, int> rendered;  // chunk id -> how many were rendered
    std::map<uint16_t, int> skipped;   // chunk id -> how many were skipped (not tape signal, or not supported)
    bool truncated = false;            // the last chunk was cut short and is not rendered
};

// Renders the tape chunks through a SignalWriter with the given settings. Tape bytes follow
// the current baud rate (1200, or 300 after a baud-rate chunk). Throws ConvertError for a file
// that is not a UEF image (plain or gzip-compressed) or would render too many samples.
std::vector<uint8_t> uefToSamples(const std::vector<uint8_t>& file, const SignalSettings& settings, UefInfo& info);

} // namespace tapegen
