// Writing a UEF image from blocks: each block's lead tone, its bytes as read, and the gaps
// and baud-rate changes between them.
#include "tapeimage/uef.h"
#include "tapeimage/zlib_stream.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmorin::tapeimage {

namespace {

constexpr double highTone = 2400;   // carrier cycles per second at the base frequency 1200
constexpr uint32_t maxCycles = 65535;
constexpr double trailerSeconds = 1;
// Never less lead than this: a reader must see where one block's bytes end and the next
// block's begin, also after a block that was cut short.
constexpr double shortestLead = 0.25;

void putLittle(std::vector<uint8_t>& out, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void chunk(std::vector<uint8_t>& out, uint16_t id, std::span<const uint8_t> body)
{
    putLittle(out, id, 2);
    putLittle(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
}

void littleChunk(std::vector<uint8_t>& out, uint16_t id, uint32_t value, int count)
{
    std::vector<uint8_t> body;
    putLittle(body, value, count);
    chunk(out, id, body);
}

void floatChunk(std::vector<uint8_t>& out, uint16_t id, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    littleChunk(out, id, bits, 4);
}

// A file's first block: the first of all, block 0, or the one after a last block.
bool startsFile(const std::vector<tape::Block>& blocks, size_t i)
{
    return i == 0 || blocks[i].header.number == 0 || blocks[i - 1].header.lastBlock();
}

} // namespace

std::vector<uint8_t> uefBytes(const std::vector<tape::Block>& blocks, const UefWriteOptions& options,
                              std::string& error)
{
    error.clear();
    const std::string magic = "UEF File!";
    std::vector<uint8_t> out(magic.begin(), magic.end());
    out.push_back(0);
    out.push_back(10);  // minor version
    out.push_back(0);   // major version
    std::string origin = "velmorin-rescue " + options.version;
    std::vector<uint8_t> originBody(origin.begin(), origin.end());
    originBody.push_back(0);
    chunk(out, 0x0000, originBody);

    int baud = 1200;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const tape::Block& block = blocks[i];
        const int blockBaud = block.baud > 0 && block.baud <= 65535 ? block.baud : 1200;
        if (blockBaud != baud) {
            littleChunk(out, 0x0117, static_cast<uint32_t>(blockBaud), 2);
            baud = blockBaud;
        }
        if (block.gapBefore > 0 && std::isfinite(block.gapBefore))
            floatChunk(out, 0x0116, static_cast<float>(block.gapBefore));
        double lead = block.leadSeconds > 0 && std::isfinite(block.leadSeconds)
                          ? block.leadSeconds
                          : (startsFile(blocks, i) ? options.firstLeadSeconds : options.leadSeconds);
        lead = std::clamp(lead, shortestLead, 3600.0);
        uint64_t cycles = static_cast<uint64_t>(std::llround(lead * highTone));
        while (cycles > 0) {
            const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(cycles, maxCycles));
            littleChunk(out, 0x0110, piece, 2);
            cycles -= piece;
        }
        if (!block.bytes.empty())
            chunk(out, 0x0100, block.bytes);
    }
    // Tone after the last block, as a tape has, so that its last byte is read to the end.
    if (!blocks.empty())
        littleChunk(out, 0x0110, static_cast<uint32_t>(trailerSeconds * highTone), 2);
    if (!options.gzip)
        return out;
    std::vector<uint8_t> packed = gzipBytes(out, error);
    return error.empty() ? packed : std::vector<uint8_t>{};
}

std::string writeUefFile(const std::string& path, const std::vector<tape::Block>& blocks,
                         const UefWriteOptions& options)
{
    std::string error;
    const std::vector<uint8_t> bytes = uefBytes(blocks, options, error);
    if (!error.empty())
        return path + ": " + error;

    // Beside the target, so that the rename stays within one file system.
    const std::string partial = path + ".writing";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return path + ": cannot write: " + std::strerror(errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int savedErrno = written ? 0 : errno;
    if (std::fflush(file) != 0 && savedErrno == 0)
        savedErrno = errno ? errno : EIO;
    if (std::fclose(file) != 0 && savedErrno == 0)
        savedErrno = errno ? errno : EIO;
    if (!written && savedErrno == 0)
        savedErrno = EIO;
    std::error_code removeError;
    if (savedErrno != 0) {
        std::filesystem::remove(partial, removeError);
        return path + ": cannot write: " + std::strerror(savedErrno);
    }
    std::error_code renameError;
    std::filesystem::rename(partial, path, renameError);
    if (renameError) {
        std::filesystem::remove(partial, removeError);
        return path + ": cannot write: " + renameError.message();
    }
    return {};
}

} // namespace velmorin::tapeimage
