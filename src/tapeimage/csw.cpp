// CSW: a header, then the length of every half-wave ("pulse") in samples, one byte each, or a
// 0 byte followed by a 32-bit length for the long ones; version 2 may deflate them.
#include "tapeimage/csw.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace velmorin::tapeimage {

namespace {

// Opens a CSW recording and turns its pulse lengths into a square wave of floats, a piece at a
// time. open checks the header, readies the byte source and sets the two length caps; after that
// read does the work. It fills the caller's buffer from the current pulse and asks nextPulse for
// another when that is used up. nextPulse takes its bytes from nextByte, which refills a fixed
// buffer from the source, or inflates into a second one. The end travels back up as false, with
// problem set when it was not a clean one.
constexpr char signature[] = "Compressed Square Wave\x1A";
// Leaves out the literal's own terminating zero, so 23 bytes are compared and the major version
// follows them at 0x17.
constexpr size_t signatureSize = sizeof signature - 1;
constexpr size_t bufferSize = 65536;
constexpr float highLevel = 0.5f;

// Goes from the highest byte down, shifting as it goes: 44 AC gives 0xAC, then 0xAC44 = 44100.
// count may be at most 4.
uint32_t little(const uint8_t* at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

// A file on disk, read in order.
class FileBytes final : public CswReader::Bytes {
public:
    // Takes over the open file, which must not be null; the destructor closes it.
    explicit FileBytes(std::FILE* file) : file(file) {}
    ~FileBytes() override { std::fclose(file); }
    size_t read(uint8_t* into, size_t max) override { return std::fread(into, 1, max, file); }
    bool failed() const override { return std::ferror(file) != 0; }

private:
    std::FILE* file;
};

} // namespace

struct CswReader::Stream {
    std::unique_ptr<Bytes> bytes;
    // Decides which buffer at and filled refer to: output when set, else input.
    bool deflated = false;
    z_stream zlib{};
    bool zlibOpen = false;
    bool zlibEnded = false;
    std::vector<uint8_t> input = std::vector<uint8_t>(bufferSize);
    std::vector<uint8_t> output;  // inflated bytes, for Z-RLE
    size_t at = 0;                // next byte in the buffer the pulses come from
    size_t filled = 0;
    // Kept apart from zlibEnded, since zlib may still have bytes to give after the last of the
    // file was read.
    bool fileEnded = false;

    ~Stream()
    {
        // inflateEnd may only follow a successful inflateInit, and open can give up before that.
        if (zlibOpen)
            inflateEnd(&zlib);
    }

    // As many as there are up to max, short only at the end or a read error.
    size_t readSome(uint8_t* into, size_t max)
    {
        size_t got = 0;
        // A pipe may hand over less than asked for before its end. Callers take a short count as
        // the end, so the loop goes on until a read gives 0.
        while (got < max) {
            const size_t n = bytes->read(into + got, max - got);
            if (n == 0)
                break;
            got += n;
        }
        return got;
    }
};

bool hasCswMagic(std::span<const uint8_t> bytes)
{
    return bytes.size() >= signatureSize && std::memcmp(bytes.data(), signature, signatureSize) == 0;
}

CswReader::CswReader() : stream(std::make_unique<Stream>()) {}
CswReader::~CswReader() = default;

std::unique_ptr<CswReader> CswReader::open(const std::string& path, std::string& error)
{
    std::error_code ec;
    // The error code overload does not throw; a path that cannot be examined counts as no folder,
    // and fopen then gives the reason.
    if (std::filesystem::is_directory(path, ec)) {
        error = "is a folder";
        return nullptr;
    }
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    return open(std::make_unique<FileBytes>(file), error);
}

std::unique_ptr<CswReader> CswReader::open(std::unique_ptr<Bytes> bytes, std::string& error)
{
    std::unique_ptr<CswReader> reader(new CswReader());
    Stream& s = *reader->stream;
    s.bytes = std::move(bytes);
    // Room for the longest extension, whose length is a single byte.
    uint8_t head[0x34 + 255];
    // The version is not known yet, so the longer version 2 header is asked for; a version 1 file
    // may be shorter than that.
    const size_t got = s.readSome(head, 0x34);
    if (!hasCswMagic({head, got})) {
        error = "not a CSW file";
        return nullptr;
    }
    if (got < 0x20) {
        error = "CSW file ends inside its header";
        return nullptr;
    }
    CswInfo& info = reader->header;
    info.major = head[0x17];
    info.minor = head[0x18];
    if (info.major == 1) {
        info.rate = little(&head[0x19], 2);
        info.compression = head[0x1B];
        info.startsHigh = head[0x1C] & 1;
        if (info.compression != 1) {
            error = "CSW version 1 with unknown compression " + std::to_string(info.compression);
            return nullptr;
        }
        // The pulses begin inside what was read for a longer header.
        s.filled = got - 0x20;
        // At most 20 pulse bytes (0x34 - 0x20) were read too far; they become the first content of
        // input, with at still 0. The length check above keeps got - 0x20 from going below zero.
        std::copy(head + 0x20, head + got, s.input.begin());
        s.fileEnded = got < 0x34;
    } else if (info.major == 2) {
        if (got < 0x34) {
            error = "CSW file ends inside its header";
            return nullptr;
        }
        info.rate = little(&head[0x19], 4);
        info.headerPulses = little(&head[0x1D], 4);
        info.compression = head[0x21];
        info.startsHigh = head[0x22] & 1;
        const size_t extension = head[0x23];
        const char* encoder = reinterpret_cast<const char*>(&head[0x24]);
        // A name that fills all 16 bytes has no zero after it, so the search is bounded.
        info.encoder.assign(encoder, strnlen(encoder, 16));
        if (info.compression != 1 && info.compression != 2) {
            error = "CSW with unknown compression " + std::to_string(info.compression);
            return nullptr;
        }
        // The extension is read only to move the source on to the first pulse byte.
        if (s.readSome(head + 0x34, extension) != extension) {
            error = "CSW file ends inside its header extension";
            return nullptr;
        }
    } else {
        error = "CSW version " + std::to_string(info.major) + "." + std::to_string(info.minor) + " is not read";
        return nullptr;
    }
    if (info.rate == 0) {
        error = "CSW sample rate is 0";
        return nullptr;
    }
    if (info.compression == 2) {
        s.deflated = true;
        s.output.resize(bufferSize);
        // The zeroed z_stream selects zlib's own allocator and has no input, so the first nextByte
        // reads some.
        if (inflateInit(&s.zlib) != Z_OK) {
            error = "cannot start inflating";
            return nullptr;
        }
        s.zlibOpen = true;
    }
    reader->high = info.startsHigh;
    // Both caps are in samples: at 44100 Hz a pulse may last 441000 and the signal 952560000.
    reader->pulseCap = static_cast<uint64_t>(maxPulseSeconds * info.rate);
    reader->totalCap = static_cast<uint64_t>(maxSeconds * info.rate);
    return reader;
}

bool CswReader::nextByte(uint8_t& value)
{
    Stream& s = *stream;
    // Loops because one inflate call may take input without giving output. The buffer is refilled
    // only when used up, so no unread byte is overwritten.
    while (s.at == s.filled) {
        if (!s.deflated) {
            if (s.fileEnded)
                return false;
            s.filled = s.readSome(s.input.data(), s.input.size());
            s.at = 0;
            if (s.filled < s.input.size()) {
                // The bytes of a short read are still handed out; the next refill then returns
                // false.
                s.fileEnded = true;
                if (s.bytes->failed())
                    problem = "CSW file cannot be read to its end";
            }
            if (s.filled == 0)
                return false;
            continue;
        }
        if (s.zlibEnded)
            return false;
        // next_in points into input, so that may be overwritten only once zlib has taken all of
        // it.
        if (s.zlib.avail_in == 0 && !s.fileEnded) {
            const size_t got = s.readSome(s.input.data(), s.input.size());
            if (got < s.input.size())
                s.fileEnded = true;
            s.zlib.next_in = s.input.data();
            s.zlib.avail_in = static_cast<uInt>(got);
        }
        s.zlib.next_out = s.output.data();
        s.zlib.avail_out = static_cast<uInt>(s.output.size());
        const int status = inflate(&s.zlib, Z_NO_FLUSH);
        s.at = 0;
        // Bytes that came out along with the end or an error are still delivered before nextByte
        // returns false.
        s.filled = s.output.size() - s.zlib.avail_out;
        if (status == Z_STREAM_END) {
            s.zlibEnded = true;
        } else if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR) {
            s.zlibEnded = true;
            // Z_BUF_ERROR is not among these: it only means no progress was possible, and the next
            // branch decides whether the data has run out.
            problem = "CSW compressed pulse data is damaged";
        } else if (s.filled == 0 && s.zlib.avail_in == 0 && s.fileEnded) {
            s.zlibEnded = true;
            problem = "CSW compressed pulse data ends early";
        }
    }
    value = s.deflated ? s.output[s.at++] : s.input[s.at++];
    return true;
}

bool CswReader::nextPulse()
{
    uint8_t b;
    // Running out here, between two pulses, adds no problem: this is the clean end.
    if (!nextByte(b))
        return false;
    uint64_t length = b;
    // The byte 64 (hex) is 100 samples; 00 2C 01 00 00 is 300.
    if (length == 0) {
        uint8_t four[4];
        for (uint8_t& part : four)
            if (!nextByte(part)) {
                // A reason already set by nextByte, such as damaged data, says more and is kept.
                if (problem.empty())
                    problem = "CSW pulse data ends inside a long pulse";
                return false;
            }
        length = little(four, 4);
    }
    // The first pulse keeps the level open took from the header.
    if (!firstPulse)
        high = !high;
    firstPulse = false;
    // What exceeds the cap is dropped, but the level still flips at the next pulse.
    remaining = std::min(length, pulseCap);
    return true;
}

size_t CswReader::read(float* out, size_t max)
{
    // A pulse may span several calls, with remaining carrying the rest over, and one call may hold
    // many pulses.
    size_t n = 0;
    while (n < max && !ended) {
        if (remaining == 0) {
            if (!nextPulse()) {
                ended = true;
                break;
            }
            // Back to the test, as a long form may state a length of 0: it flips the level and
            // gives no samples.
            continue;
        }
        // Reached only with samples still to give, so a signal that ends exactly at the cap is no
        // failure.
        if (produced >= totalCap) {
            ended = true;
            problem = "CSW signal longer than " + std::to_string(static_cast<int>(maxSeconds / 3600)) +
                      " hours: the rest is not read";
            break;
        }
        // None of the three is 0 here, so each pass moves on.
        const size_t count = static_cast<size_t>(std::min<uint64_t>({remaining, max - n, totalCap - produced}));
        std::fill(out + n, out + n + count, high ? highLevel : -highLevel);
        n += count;
        remaining -= count;
        produced += count;
    }
    return n;
}

} // namespace velmorin::tapeimage
