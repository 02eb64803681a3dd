// Reading, inflating and safely writing the files the converters and the tape tool handle.
#include "convert.h"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace tapegen {

// Moves whole files between disk and memory and unpacks compressed data. Reading and inflating
// both go through a 64 KB buffer into a growing vector and report failure as ConvertError;
// inflating also holds the total against the caller's limit before each append. Writing takes its
// format from the extension, in lower case only, and works under a temporary name until the final
// rename.
std::vector<uint8_t> readWholeFile(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw ConvertError("cannot open " + path.string());
    std::vector<uint8_t> bytes;
    char buffer[65536];
    // The last read usually comes up short and fails, yet gcount still tells how many bytes
    // arrived: 70,000 bytes come as 65,536 and then 4,464.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
    if (file.bad())
        throw ConvertError("cannot read " + path.string());
    return bytes;
}

std::vector<uint8_t> inflateAll(const uint8_t* data, size_t size, size_t maxBytes)
{
    z_stream stream{};
    // 15 + 32: the largest window, and recognise either a zlib or a gzip header.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        throw ConvertError("cannot start inflating");
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    int status = Z_OK;
    size_t offset = 0;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0 && offset < size) {
            // avail_in is narrower than a 64-bit size_t, so the input is handed over in pieces of
            // at most 1 GiB.
            const size_t piece = std::min<size_t>(size - offset, 1u << 30);
            stream.next_in = const_cast<Bytef*>(data + offset);
            stream.avail_in = static_cast<uInt>(piece);
            offset += piece;
        }
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof buffer - stream.avail_out;
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            // With a fresh output buffer, no progress means that the input has run out.
            if (status == Z_BUF_ERROR)
                throw ConvertError("compressed data ends early");
            throw ConvertError("compressed data is damaged");
        }
        if (out.size() + produced > maxBytes) {
            inflateEnd(&stream);
            throw ConvertError("compressed data inflates beyond " + std::to_string(maxBytes) + " bytes");
        }
        out.insert(out.end(), buffer, buffer + produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0 && offset >= size) {
            inflateEnd(&stream);
            throw ConvertError("compressed data ends early");
        }
        // gzip members back to back are one file, as gzip -d reads them.
        const size_t at = offset - stream.avail_in;
        // Here at is the first byte inflate has not used. The size test comes first so that
        // data[at + 1] stays inside the input, and the reset keeps the unread input for the next
        // member.
        if (status == Z_STREAM_END && size - at >= 2 && data[0] == 0x1F && data[at] == 0x1F && data[at + 1] == 0x8B &&
            inflateReset(&stream) == Z_OK)
            status = Z_OK;
    }
    inflateEnd(&stream);
    return out;
}

bool knownSamplesExtension(const std::filesystem::path& path)
{
    const std::string extension = path.extension().string();
    return extension == ".raw" || extension == ".wav";
}

void writeSamplesFile(const std::filesystem::path& path, const std::vector<uint8_t>& samples, const WavLayout& layout)
{
    if (!knownSamplesExtension(path))
        throw ConvertError("output name must end in .raw or .wav: " + path.string());
    std::filesystem::path partial = path;
    // tape.wav becomes tape.wav.partial, so the format has to be chosen from path and not from
    // partial.
    partial += ".partial";
    try {
        if (path.extension() == ".wav")
            writeWav(partial, samples, layout);
        else
            writeRaw(partial, samples);
        std::filesystem::rename(partial, path);
    } catch (...) {
        // The form of remove that does not throw lets the first exception reach the caller.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

} // namespace tapegen
