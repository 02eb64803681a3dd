#include "recordings/wav_writer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace velmorin::recordings {

namespace {

constexpr size_t headerBytes = 44;

void put16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

void put32(uint8_t* at, uint32_t value)
{
    put16(at, value & 0xFFFF);
    put16(at + 2, value >> 16);
}

std::string systemReason()
{
    return std::strerror(errno != 0 ? errno : EIO);
}

} // namespace

bool WavWriter::open(const std::string& name, int32_t rate, int32_t bytes, std::string& reason)
{
    close();
    why.clear();
    broken = full = false;
    data = 0;
    path = name;
    sampleBytes = bytes == 2 ? 2 : 1;
    errno = 0;
    file = std::fopen(name.c_str(), "wb");
    if (!file) {
        reason = "cannot write " + name + ": " + systemReason();
        return false;
    }
    uint8_t header[headerBytes] = {};
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1); // integer PCM
    put16(header + 22, 1); // mono
    put32(header + 24, static_cast<uint32_t>(rate));
    put32(header + 28, static_cast<uint32_t>(rate) * static_cast<uint32_t>(sampleBytes));
    put16(header + 32, static_cast<uint32_t>(sampleBytes));
    put16(header + 34, static_cast<uint32_t>(8 * sampleBytes));
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, 0);
    if (std::fwrite(header, 1, headerBytes, file) != headerBytes || std::fflush(file) != 0) {
        reason = "cannot write " + name + ": " + systemReason();
        std::fclose(file);
        file = nullptr;
        return false;
    }
    return true;
}

void WavWriter::fail(const std::string& reason)
{
    if (why.empty())
        why = reason;
    broken = true;
}

bool WavWriter::writeSizes(bool padded)
{
    // The samples reach the file before the sizes that count them.
    errno = 0;
    uint8_t riff[4], size[4];
    put32(riff, static_cast<uint32_t>(36 + data + (padded ? 1 : 0)));
    put32(size, static_cast<uint32_t>(data));
    const bool ok = std::fflush(file) == 0 && std::fseek(file, 4, SEEK_SET) == 0 && std::fwrite(riff, 1, 4, file) == 4 &&
                    std::fseek(file, 40, SEEK_SET) == 0 && std::fwrite(size, 1, 4, file) == 4 &&
                    std::fseek(file, 0, SEEK_END) == 0 && std::fflush(file) == 0;
    if (!ok)
        fail("cannot write " + path + ": " + systemReason());
    return ok;
}

void WavWriter::write(const uint8_t* samples, size_t count)
{
    if (!file || broken || full)
        return;
    size_t bytes = count * static_cast<size_t>(sampleBytes);
    if (data + bytes > maxDataBytes) {
        bytes = static_cast<size_t>(maxDataBytes - data) / static_cast<size_t>(sampleBytes) * sampleBytes;
        full = true;
        why = path + " is full (a WAV holds 4 GiB): the rest of the capture is not kept";
    }
    errno = 0;
    if (sampleBytes == 2 && std::endian::native == std::endian::big) {
        // A WAV's samples are little-endian.
        uint8_t swapped[512];
        for (size_t at = 0; at < bytes; at += sizeof swapped) {
            const size_t n = std::min(sizeof swapped, bytes - at);
            for (size_t i = 0; i + 1 < n; i += 2) {
                swapped[i] = samples[at + i + 1];
                swapped[i + 1] = samples[at + i];
            }
            if (std::fwrite(swapped, 1, n, file) != n) {
                fail("cannot write " + path + ": " + systemReason());
                return;
            }
            data += n;
        }
        return;
    }
    if (bytes != 0 && std::fwrite(samples, 1, bytes, file) != bytes) {
        fail("cannot write " + path + ": " + systemReason());
        return;
    }
    data += bytes;
}

bool WavWriter::updateHeader()
{
    if (file && !broken)
        writeSizes(false);
    return !broken;
}

bool WavWriter::close()
{
    if (!file)
        return !broken;
    // A chunk of odd length is followed by a pad byte that its size does not count.
    const bool pad = (data & 1) != 0;
    if (!broken && pad && std::fputc(0, file) == EOF)
        fail("cannot write " + path + ": " + systemReason());
    if (!broken)
        writeSizes(pad);
    errno = 0;
    if (std::fclose(file) != 0 && !broken)
        fail("cannot write " + path + ": " + systemReason());
    file = nullptr;
    return !broken;
}

} // namespace velmorin::recordings
