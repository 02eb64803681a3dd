/*
 * Computes CRC-32 through zlib and SHA-256 with one of two compression routines, and writes both
 * as lower-case hex. A Sha256 settles its kernel once, at construction; update compresses whole
 * 64-byte chunks straight from the input and holds the rest in pending; hex feeds the padding
 * through that same update and prints the state. sha256 and sha256OfFile each drive one hash from
 * start to finish, the file in 64 KiB reads.
 */
#include "checksum/checksum.h"
#include "checksum/sha256_blocks.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <fstream>
#include <vector>

namespace velmorin::checksum {

namespace {

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
constexpr std::array<uint32_t, 8> initialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

} // namespace

uint32_t crc32(std::span<const uint8_t> bytes)
{
    // With Z_NULL zlib returns its starting value, 0, which is also the result for an empty span.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: a large span goes in pieces.
    constexpr size_t piece = 1u << 30;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        crc = ::crc32(crc, bytes.data() + at, static_cast<uInt>(n));
    }
    return static_cast<uint32_t>(crc);
}

bool sha256KernelAvailable(Sha256Kernel kernel)
{
    switch (kernel) {
    case Sha256Kernel::scalar:
    case Sha256Kernel::best: return true;
    case Sha256Kernel::shaNi: return shaInstructionsPresent();
    }
    return false;
}

Sha256Kernel sha256KernelChosen(Sha256Kernel kernel)
{
    if (kernel == Sha256Kernel::best)
        return sha256KernelAvailable(Sha256Kernel::shaNi) ? Sha256Kernel::shaNi : Sha256Kernel::scalar;
    // Falls back to scalar, so compress can rely on chosen without asking the processor again.
    return sha256KernelAvailable(kernel) ? kernel : Sha256Kernel::scalar;
}

Sha256::Sha256(Sha256Kernel kernel) : chosen(sha256KernelChosen(kernel)), state(initialState) {}

void Sha256::compress(const uint8_t* chunks, size_t count)
{
    if (chosen == Sha256Kernel::shaNi) {
        compressWithShaInstructions(state, chunks, count);
        return;
    }
    for (size_t c = 0; c < count; ++c)
        compressScalar(state, chunks + 64 * c);
}

void compressScalar(std::array<uint32_t, 8>& state, const uint8_t* chunk)
{
    std::array<uint32_t, 64> w;
    for (size_t i = 0; i < 16; ++i)
        w[i] = static_cast<uint32_t>(chunk[4 * i]) << 24 | static_cast<uint32_t>(chunk[4 * i + 1]) << 16 |
               static_cast<uint32_t>(chunk[4 * i + 2]) << 8 | chunk[4 * i + 3];
    for (size_t i = 16; i < 64; ++i) {
        const uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::array<uint32_t, 8> v = state;
    for (size_t i = 0; i < 64; ++i) {
        const uint32_t s1 = std::rotr(v[4], 6) ^ std::rotr(v[4], 11) ^ std::rotr(v[4], 25);
        const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
        const uint32_t t1 = v[7] + s1 + choice + sha256RoundConstants[i] + w[i];
        const uint32_t s0 = std::rotr(v[0], 2) ^ std::rotr(v[0], 13) ^ std::rotr(v[0], 22);
        const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
        const uint32_t t2 = s0 + majority;
        // The right side is built whole from the old v before the assignment, so the shift needs
        // no temporaries.
        v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (size_t i = 0; i < 8; ++i)
        state[i] += v[i];
}

void Sha256::update(std::span<const uint8_t> bytes)
{
    length += bytes.size();
    size_t at = 0;
    while (at < bytes.size()) {
        // Input may be compressed directly only when nothing is held, or bytes would be hashed out
        // of order. On a fresh hash, 100 bytes compress one chunk here and leave 36 in pending.
        if (held == 0 && bytes.size() - at >= pending.size()) {
            const size_t whole = (bytes.size() - at) / pending.size();
            compress(bytes.data() + at, whole);
            at += whole * pending.size();
            continue;
        }
        const size_t n = std::min(pending.size() - held, bytes.size() - at);
        std::copy_n(bytes.data() + at, n, pending.data() + held);
        held += n;
        at += n;
        if (held == pending.size()) {
            compress(pending.data(), 1);
            held = 0;
        }
    }
}

std::string Sha256::hex()
{
    const uint64_t bits = length * CHAR_BIT;
    // Padding is at most 64 bytes (held 56) and the length takes 8, hence 72; held 55 needs only
    // the 0x80 byte.
    std::array<uint8_t, 72> tail{};
    tail[0] = 0x80;
    // Padding to 56 bytes past a whole chunk, then the length in bits, big-endian.
    const size_t padding = (held < 56 ? 56 - held : 120 - held);
    for (size_t i = 0; i < 8; ++i)
        tail[padding + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    // update counts the padding too, so length is put back; state is not, which is why nothing
    // more can be fed.
    const uint64_t fed = length;
    // Held bytes, padding and length add up to 64 or 128, so the last chunk is compressed and none
    // is left in pending.
    update(std::span(tail.data(), padding + 8));
    length = fed;
    std::string out;
    for (uint32_t word : state) {
        char digits[9];
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(word));
        out += digits;
    }
    return out;
}

std::string sha256(std::span<const uint8_t> bytes)
{
    Sha256 hash;
    hash.update(bytes);
    return hash.hex();
}

std::string sha256OfFile(const std::filesystem::path& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return {};
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    Sha256 hash;
    std::vector<char> buffer(1 << 16);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually comes up short and sets eof and fail, so its bytes are hashed
        // before the loop tests the stream.
        const std::streamsize n = in.gcount();
        if (n > 0)
            hash.update(std::span(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(n)));
    }
    // End of file is the normal way out of the loop; bad means a read error, and a digest of part
    // of the file must not be returned.
    if (in.bad())
        return {};
    return hash.hex();
}

std::string crcHex(uint32_t crc)
{
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(crc));
    return digits;
}

} // namespace velmorin::checksum
