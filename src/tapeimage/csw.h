// CSW recordings (Compressed Square Wave, versions 1 and 2, plain or zlib run lengths): the
// pulses as a square wave of floats at the file's own rate, read a piece at a time so that a
// recording of any length takes the same small memory.
#pragma once

#include "tape/timeline.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>
#include <span>
#include <string>

namespace velmorin::tapeimage {

struct CswInfo {
    int major = 0;
    int minor = 0;
    uint32_t rate = 0;           // samples per second
    int compression = 0;         // 1 run lengths, 2 run lengths through zlib (Z-RLE)
    bool startsHigh = false;     // the level of the first pulse
    uint32_t headerPulses = 0;   // the pulse count the header states (version 2; not relied on)
    std::string encoder;         // version 2: the encoding application's name
};

// "Compressed Square Wave" and 0x1A at the start.
bool hasCswMagic(std::span<const uint8_t> bytes);

// The square wave: +0.5 while a pulse is high, -0.5 while low, the level flipping after
// every pulse. A single pulse longer than maxPulseSeconds is shortened to that (it is
// silence either way), and the signal ends after maxSeconds with a failure.
class CswReader {
public:
    // Where the bytes of a CSW file come from, in order from its first: up to max of them,
    // fewer only at its end or when it cannot be read further (then failed() is true).
    class Bytes {
    public:
        virtual ~Bytes() = default;
        virtual size_t read(uint8_t* into, size_t max) = 0;
        virtual bool failed() const = 0;
    };

    static constexpr double maxPulseSeconds = 10;
    static constexpr double maxSeconds = 6 * 3600;

    // Opens and checks the header; nullptr with error set when the file is not a CSW file
    // of version 1 or 2, names an unknown compression, or cannot be read.
    static std::unique_ptr<CswReader> open(const std::string& path, std::string& error);
    // The same from bytes read in order, from a pipe as well as a file.
    static std::unique_ptr<CswReader> open(std::unique_ptr<Bytes> bytes, std::string& error);
    ~CswReader();
    CswReader(const CswReader&) = delete;
    CswReader& operator=(const CswReader&) = delete;

    const CswInfo& info() const { return header; }
    double rate() const { return header.rate; }
    // Up to max samples; 0 at the end.
    size_t read(float* out, size_t max);
    // After read gave 0: empty at a clean end, else why the signal ended early.
    std::string failure() const { return problem; }

private:
    struct Stream;
    CswReader();
    bool nextByte(uint8_t& value);
    bool nextPulse();

    CswInfo header;
    std::unique_ptr<Stream> stream;
    uint64_t remaining = 0;   // samples left in the current pulse
    uint64_t produced = 0;
    uint64_t pulseCap = 0;
    uint64_t totalCap = 0;
    bool high = false;
    bool firstPulse = true;
    bool ended = false;
    std::string problem;
};

// ---- writing

// The timeline as a CSW 2.0 recording with Z-RLE pulses at rate samples a second: each
// stretch as the square wave its tape gives (a tone's cycles, a bit's cycles at its baud and
// base frequency, half cycles as single pulses, a silence as one long pulse), the first pulse
// low. encoder names the program in the header (15 characters at most are kept). error is
// set (and the result empty) only when compressing fails.
std::vector<uint8_t> cswBytes(const tape::Timeline& timeline, uint32_t rate, const std::string& encoder,
                              std::string& error);
// Written through a temporary file beside path, renamed over it once whole. Returns an error
// message, empty on success.
std::string writeCswFile(const std::string& path, const tape::Timeline& timeline, uint32_t rate,
                         const std::string& encoder);

} // namespace velmorin::tapeimage
