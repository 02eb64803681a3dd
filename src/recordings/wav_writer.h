// A WAV file written while the sound card captures, so that a take can be decoded again
// later: mono samples as the card gave them, the header's sizes brought up to date
// whenever asked and on close, so that the file as it stands is always a whole WAV.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace velmorin::recordings {

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter() { close(); }
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or empties) path for mono samples at rate: sampleBytes 1 is unsigned 8 bits,
    // 2 signed 16 bits in the machine's byte order. False with the reason.
    bool open(const std::string& path, int32_t rate, int32_t sampleBytes, std::string& reason);
    // Appends count samples. Once a write fails or the file is full (a WAV holds 4 GiB),
    // nothing more is written; error() says why.
    void write(const uint8_t* samples, size_t count);
    // Writes the sizes of what is written so far into the header and hands the file to the
    // system. False once a write has failed.
    bool updateHeader();
    // Brings the header up to date and closes the file; false when a write failed.
    bool close();

    bool isOpen() const { return file != nullptr; }
    // Why writing failed or stopped (the file is full); empty while all is well.
    const std::string& error() const { return why; }
    uint64_t dataBytes() const { return data; }

    // The most sample bytes a WAV's 32-bit sizes can count.
    static constexpr uint64_t maxDataBytes = 0xFFFFFFFFu - 36 - 1;

private:
    void fail(const std::string& reason);
    bool writeSizes(bool padded);

    std::FILE* file = nullptr;
    std::string path;
    int32_t sampleBytes = 1;
    uint64_t data = 0;
    std::string why;
    bool broken = false; // a write failed: the file is left as it is
    bool full = false;   // samples past the 4 GiB are not kept, the header still is
};

} // namespace velmorin::recordings
