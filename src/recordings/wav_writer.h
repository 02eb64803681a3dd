// A WAV file written while the sound card captures, so that a take can be decoded again
// later: mono samples as the card gave them, written through libsndfile, which brings the
// header's sizes up to date with every write, so that the file as it stands is always a
// whole WAV (a run killed outright still leaves one that reads). The file is opened as every
// output is (safewrite's GrowingFile): a link followed, a device written through and never
// replaced, a block device refused, and a file already there kept until the capture is
// kept whole in its place (a full disc leaves it as it was).
#pragma once

#include "report/sink.h"
#include "safewrite/safe_write.h"

#include <array>
#include <cstdint>
#include <string>

struct sf_private_tag;

namespace velmorin::recordings {

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter() { (void)close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or empties) path for mono samples at rate: sampleBytes 1 is unsigned 8 bits,
    // 2 signed 16 bits in the machine's byte order.
    report::Result open(const std::string& path, int32_t rate, int32_t sampleBytes);
    // Appends count samples, the header brought up to date. Once a write fails or the file
    // is full (a WAV holds 4 GiB), nothing more is written; error() says why.
    void write(const uint8_t* samples, size_t count);
    // Closes the file (a file already there then replaced by it); failed when a write failed,
    // saying where the samples kept so far are when an old file of that name was kept.
    report::Result close();

    bool isOpen() const { return file != nullptr; }
    // Why writing failed or stopped (the file is full); empty while all is well.
    const std::string& error() const { return why; }
    uint64_t dataBytes() const { return data; }
    // After a failed close: that a file already there was kept, and where the samples went.
    const std::string& leftAsItWas() const { return left; }

    // The most sample bytes a WAV's 32-bit sizes can count.
    static constexpr uint64_t maxDataBytes = 0xFFFFFFFFu - 36 - 1;

private:
    void fail(const std::string& reason);

    sf_private_tag* file = nullptr;
    GrowingFile out;
    std::string path;
    int32_t sampleBytes = 1;
    uint64_t data = 0;
    std::string why;
    std::string left;
    bool broken = false; // a write failed: the file is left as it is
    bool full = false;   // samples past the 4 GiB are not kept, the header still is
    std::array<short, 1024> converted{}; // samples on their way to libsndfile, which scales them to the file's
};

} // namespace velmorin::recordings
