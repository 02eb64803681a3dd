/*
 * Runs zlib over whole spans or piece by piece, passing output through a 64 KiB buffer into a
 * growing vector. Both directions share feedInput, whose offset counts the bytes handed to zlib,
 * so a loop can tell whether more is to come. ZlibWriter keeps its stream between calls: add as
 * often as needed, then finish once.
 */
#include "tapeimage/zlib_stream.h"

#include <zlib.h>

#include <algorithm>

namespace velmorin::tapeimage {

namespace {

// zlib takes at most a uInt of input at a time: hands it the next piece once it has used the last.
void feedInput(z_stream& stream, std::span<const uint8_t> data, size_t& offset)
{
    if (stream.avail_in != 0 || offset >= data.size())
        return;
    // 1 GiB fits a 32-bit uInt: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    const size_t piece = std::min<size_t>(data.size() - offset, size_t(1) << 30);
    stream.next_in = const_cast<Bytef*>(data.data() + offset);
    stream.avail_in = static_cast<uInt>(piece);
    offset += piece;
}

} // namespace

Inflated inflateBounded(std::span<const uint8_t> data, size_t maxBytes)
{
    Inflated result;
    z_stream stream{};
    // 15 + 32: the largest window, and either a zlib or a gzip header.
    if (inflateInit2(&stream, 15 + 32) != Z_OK) {
        result.error = "cannot start inflating";
        return result;
    }
    uint8_t buffer[65536];
    size_t offset = 0;
    int status = Z_OK;
    const bool gzip = data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B;
    while (true) {
        if (status == Z_STREAM_END) {
            // gzip files of several members are read as one, as gzip -d reads them.
            const size_t at = offset - stream.avail_in;
            const std::span<const uint8_t> rest = data.subspan(at);
            // inflateReset keeps next_in and avail_in, so the next member is read on from here.
            if (gzip && rest.size() >= 2 && rest[0] == 0x1F && rest[1] == 0x8B && inflateReset(&stream) == Z_OK) {
                status = Z_OK;
                continue;
            }
            result.trailingBytes = rest.size();
            result.trailingZeros = std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
            break;
        }
        feedInput(stream, data, offset);
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        const size_t produced = sizeof buffer - stream.avail_out;
        // Cannot underflow, as at most room bytes are inserted. With maxBytes 100000, passes
        // giving 65536 and 40000 keep 65536 and 34464, then stop; an exact fit is within the
        // bound.
        const size_t room = maxBytes - result.bytes.size();
        result.bytes.insert(result.bytes.end(), buffer, buffer + std::min(produced, room));
        if (produced > room) {
            result.overLimit = true;
            result.error = "inflates beyond " + std::to_string(maxBytes) + " bytes";
            break;
        }
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR) {
            result.error = "compressed data is damaged";
            break;
        }
        // All input is handed over and the stream's end was not reached; empty input ends here
        // too.
        if (status == Z_BUF_ERROR || (status == Z_OK && produced == 0 && stream.avail_in == 0 && offset >= data.size())) {
            result.error = "compressed data ends early";
            break;
        }
    }
    inflateEnd(&stream);
    return result;
}

// error is written only on failure, so uefBytes clears it before calling.
std::vector<uint8_t> gzipBytes(std::span<const uint8_t> data, std::string& error)
{
    z_stream stream{};
    // 15 + 16: the largest window with a gzip header and trailer.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        error = "cannot start compressing";
        return {};
    }
    std::vector<uint8_t> out;
    uint8_t buffer[65536];
    size_t offset = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        feedInput(stream, data, offset);
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        // Once given, Z_FINISH must be repeated until Z_STREAM_END; offset never goes back, so it
        // is. Empty data finishes at once.
        status = deflate(&stream, offset >= data.size() ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) {
            deflateEnd(&stream);
            error = "compression failed";
            return {};
        }
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    }
    deflateEnd(&stream);
    return out;
}

struct ZlibWriter::State {
    z_stream stream{};
    // True while stream holds state that deflateEnd must still free.
    bool open = false;
};

ZlibWriter::ZlibWriter() : state(std::make_unique<State>())
{
    if (deflateInit(&state->stream, Z_BEST_COMPRESSION) == Z_OK)
        state->open = true;
    else
        problem = "cannot start compressing";
}

ZlibWriter::~ZlibWriter()
{
    if (state->open)
        deflateEnd(&state->stream);
}

bool ZlibWriter::run(std::span<const uint8_t> data, bool last)
{
    if (!state->open)
        return false;
    z_stream& stream = state->stream;
    size_t offset = 0;
    uint8_t buffer[65536];
    int status = Z_OK;
    // Input is used up before returning, as next_in points into the caller's memory. A full buffer
    // means another pass, since zlib may hold more output.
    do {
        feedInput(stream, data, offset);
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = deflate(&stream, last && offset >= data.size() ? Z_FINISH : Z_NO_FLUSH);
        if (status == Z_STREAM_ERROR) {
            problem = "compression failed";
            deflateEnd(&stream);
            // Keeps the destructor from ending the stream again and makes later calls return
            // false.
            state->open = false;
            return false;
        }
        out.insert(out.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    } while (stream.avail_in > 0 || offset < data.size() || stream.avail_out == 0 || (last && status != Z_STREAM_END));
    return true;
}

// zlib may hold input back, so bytes() can lag behind until finish.
bool ZlibWriter::add(std::span<const uint8_t> data)
{
    return run(data, false);
}

bool ZlibWriter::finish()
{
    if (!run({}, true))
        return false;
    deflateEnd(&state->stream);
    state->open = false;
    return true;
}

} // namespace velmorin::tapeimage
