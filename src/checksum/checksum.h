// Checksums by which a rescued file or a recording can be held against known dumps: CRC-32
// (as zip and the archives list it) and SHA-256, both written as lower-case hexadecimal.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace velmorin::checksum {

// CRC-32 of zip, PNG and the tape archives' lists (reflected polynomial 0xEDB88320).
uint32_t crc32(std::span<const uint8_t> bytes);

// How SHA-256 compresses its chunks: one word at a time in plain C++, or with the processor's
// SHA instructions (x86 SHA extensions) where it has them. Both give the same digest; best is
// the fastest the processor has, chosen when a hash is made.
enum class Sha256Kernel { scalar, shaNi, best };

bool sha256KernelAvailable(Sha256Kernel kernel);
// The kernel that runs when this one is asked for: best made concrete, one the processor lacks
// made scalar.
Sha256Kernel sha256KernelChosen(Sha256Kernel kernel);

// SHA-256 fed piece by piece, so that a recording of any length is hashed in bounded memory.
class Sha256 {
public:
    explicit Sha256(Sha256Kernel kernel = Sha256Kernel::best);
    void update(std::span<const uint8_t> bytes);
    // The digest as 64 lower-case hexadecimal digits; the hash is finished by it.
    std::string hex();
    Sha256Kernel kernel() const { return chosen; }

private:
    // Whole 64-byte chunks, as many as are given, into the state.
    void compress(const uint8_t* chunks, size_t count);
    Sha256Kernel chosen;
    std::array<uint32_t, 8> state;
    std::array<uint8_t, 64> pending{};
    size_t held = 0;
    uint64_t length = 0;  // bytes fed
};

std::string sha256(std::span<const uint8_t> bytes);

// The SHA-256 of a file's bytes as they are on disc; empty when it cannot be read whole (what
// is not a regular file, such as a pipe, is not read: it could not be read twice).
std::string sha256OfFile(const std::filesystem::path& path);

// Eight lower-case hexadecimal digits.
std::string crcHex(uint32_t crc);

} // namespace velmorin::checksum
