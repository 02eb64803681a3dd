// Offsets in a WAV file go past 2 GiB: 64-bit fseeko/ftello even on 32-bit hosts.
#define _FILE_OFFSET_BITS 64

#include "sources/wav_file_source.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <stdio.h>
#include <sys/types.h>
#include <unistd.h>

namespace velmorin {

static_assert(sizeof(off_t) >= 8, "WAV offsets need a 64-bit off_t");

namespace {

const char* const notWav = "doesn't appear to be a valid wav file";
const char* const notPcm = "wav file uses unsupported data format";
const char* const badChannels = "wav file neither stereo nor mono";
const char* const badBits = "wav file neither 8 nor 16 bit";
const char* const noFormat = "wav file has no fmt chunk";
const char* const noData = "wav file has no data chunk";
const char* const notSeekable = "wav file cannot be searched for its chunks";
const char* const dataUnreachable = "wav file data cannot be reached";
const char* const noMemory = "out of memory for the sample buffers";

// Where in a frame the byte that becomes the sample lies.
struct FrameLayout {
    uint16_t bits;
    uint16_t channels;
    int32_t frameStride;
    int32_t sampleOffset;
};

constexpr FrameLayout frameLayouts[] = {
    {8, 1, 1, 0},   // the sample
    {8, 2, 2, 0},   // the first channel's sample
    {16, 1, 2, 1},  // the high byte of the little-endian sample
    {16, 2, 4, 1},  // the high byte of the first channel's sample
};

const FrameLayout* findLayout(uint16_t bits, uint16_t channels)
{
    for (const FrameLayout& layout : frameLayouts)
        if (layout.bits == bits && layout.channels == channels)
            return &layout;
    return nullptr;
}

uint16_t littleEndian16(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t littleEndian32(const uint8_t* bytes)
{
    return static_cast<uint32_t>(littleEndian16(bytes)) | static_cast<uint32_t>(littleEndian16(bytes + 2)) << 16;
}

bool readWhole(std::FILE* stream, uint8_t* into, size_t count)
{
    return std::fread(into, 1, count, stream) == count;
}

// Moves the stream from position to target. A short step forward is read rather than
// sought, so that a file of a great many small chunks is walked at the pace of reading.
bool stepTo(std::FILE* stream, off_t position, off_t target)
{
    uint8_t skipped[256];
    const off_t distance = target - position;
    if (distance == 0)
        return true;
    if (distance > 0 && distance <= static_cast<off_t>(sizeof skipped))
        return readWhole(stream, skipped, static_cast<size_t>(distance));
    return fseeko(stream, target, SEEK_SET) == 0;
}

// The byte at offset of each frame of stride bytes, xor flip, into to: sixteen frames a
// step where the vector unit allows, the rest one by one. The vector steps store past the
// caches where to is aligned for it, as the decoder's buffers are (see ReadAhead).
void pickSamples(const uint8_t* from, size_t frames, int32_t stride, int32_t offset, uint8_t flip, uint8_t* to)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i flipBits = _mm_set1_epi8(static_cast<char>(flip));
    const __m128i shift = _mm_cvtsi32_si128(offset * 8);
    const auto load = [from](size_t at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    };
    const bool aligned = reinterpret_cast<uintptr_t>(to) % 16 == 0;
    const auto store = [to, aligned](size_t at, __m128i v) {
        if (aligned)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), v);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), v);
    };
    if (stride == 1) {
        for (; i + 16 <= frames; i += 16)
            store(i, _mm_xor_si128(load(i), flipBits));
    } else if (stride == 2) {
        // Each frame's byte is shifted to the bottom of its 16- or 32-bit lane and masked; two
        // (or four) registers of lanes pack down to sixteen bytes. The lanes hold 0..255, so
        // neither the signed nor the unsigned pack saturates.
        const __m128i mask = _mm_set1_epi16(0x00FF);
        const auto lanes = [&](size_t at) { return _mm_and_si128(_mm_srl_epi16(load(at), shift), mask); };
        for (; i + 16 <= frames; i += 16)
            store(i, _mm_xor_si128(_mm_packus_epi16(lanes(2 * i), lanes(2 * i + 16)), flipBits));
    } else if (stride == 4) {
        const __m128i mask = _mm_set1_epi32(0x000000FF);
        const auto lanes = [&](size_t at) { return _mm_and_si128(_mm_srl_epi32(load(at), shift), mask); };
        for (; i + 16 <= frames; i += 16) {
            const __m128i low = _mm_packs_epi32(lanes(4 * i), lanes(4 * i + 16));
            const __m128i high = _mm_packs_epi32(lanes(4 * i + 32), lanes(4 * i + 48));
            store(i, _mm_xor_si128(_mm_packus_epi16(low, high), flipBits));
        }
    }
#endif
    const size_t step = static_cast<size_t>(stride);
    for (; i < frames; ++i)
        to[i] = static_cast<uint8_t>(from[i * step + static_cast<size_t>(offset)] ^ flip);
}

} // namespace

bool WavFileSource::open(const char* name)
{
    close();
    reason = "";
    stream = std::fopen(name, "rb");
    if (!stream)
        return false; // "Sample file not found." says it all; no reason to add

    uint8_t fileHeader[12];
    if (!readWhole(stream, fileHeader, sizeof fileHeader) || std::memcmp(fileHeader, "RIFF", 4) != 0 ||
        std::memcmp(fileHeader + 8, "WAVE", 4) != 0)
        return refuse(notWav);

    // Chunk sizes are checked against the length of the file, so it must be known.
    off_t fileSize = -1;
    if (fseeko(stream, 0, SEEK_END) == 0)
        fileSize = ftello(stream);
    if (fileSize < 0 || fseeko(stream, sizeof fileHeader, SEEK_SET) != 0)
        return refuse(notSeekable);

    // Walk every chunk to the end of the file: the last "fmt " and the last "data" count.
    const FrameLayout* layout = nullptr;
    off_t dataStart = -1;
    off_t chunkStart = sizeof fileHeader;
    for (;;) {
        // No room for a whole chunk header, at the end of the file or short of it: the walk
        // is over either way.
        uint8_t chunkHeader[8];
        if (!readWhole(stream, chunkHeader, sizeof chunkHeader))
            break;
        const off_t bodyStart = chunkStart + static_cast<off_t>(sizeof chunkHeader);
        const uint32_t size = littleEndian32(chunkHeader + 4);
        off_t position = bodyStart;

        if (std::memcmp(chunkHeader, "fmt ", 4) == 0) {
            // The 16 bytes of the format are read whatever the chunk's size claims; a file
            // that ends inside them is no WAV file rather than a format made up of garbage.
            uint8_t format[16];
            if (!readWhole(stream, format, sizeof format))
                return refuse(notWav);
            position += static_cast<off_t>(sizeof format);
            if (littleEndian16(format) != 1)
                return refuse(notPcm);
            const uint16_t channels = littleEndian16(format + 2);
            if (channels != 1 && channels != 2)
                return refuse(badChannels);
            // The sample rate (offset 4) plays no part: calibration measures the tape's own timing.
            const uint16_t bits = littleEndian16(format + 14);
            if (bits != 8 && bits != 16)
                return refuse(badBits);
            layout = findLayout(bits, channels);
            // 16-bit samples are signed: inverting the top bit of the high byte puts
            // silence at 128.
            pick.flip = bits == 16 ? 0x80 : 0x00;
        } else if (std::memcmp(chunkHeader, "data", 4) == 0) {
            dataStart = bodyStart;
        }

        // A body that runs past the end of the file leaves no room for another chunk.
        // Compared before anything is added, so a size near 4 GiB cannot wrap.
        if (static_cast<off_t>(size) > fileSize - bodyStart)
            break;
        const off_t nextChunk = bodyStart + static_cast<off_t>(size) + static_cast<off_t>(size & 1);
        if (!stepTo(stream, position, nextChunk))
            break;
        chunkStart = nextChunk;
    }

    if (!layout)
        return refuse(noFormat);
    if (dataStart < 0)
        return refuse(noData);
    pick.stride = layout->frameStride;
    pick.offset = layout->sampleOffset;

    // Nothing before the data may reach the decoder: a failed move refuses the file. The
    // frames are read from the descriptor, past the stream's buffer, so it is moved itself.
    if (lseek(fileno(stream), dataStart, SEEK_SET) != dataStart)
        return refuse(dataUnreachable);
    if (!reader.start(fileno(stream), static_cast<size_t>(pick.stride) * framesPerFill, &WavFileSource::pickFill,
                      &pick, framesPerFill))
        return refuse(noMemory);
    endSeen = false;
    fillBuffer();
    return true;
}

bool WavFileSource::refuse(const char* why)
{
    close();
    reason = why;
    return false;
}

size_t WavFileSource::pickFill(const void* how, const uint8_t* frames, size_t length, uint8_t* samples)
{
    const FramePick& p = *static_cast<const FramePick*>(how);
    const size_t count = length / static_cast<size_t>(p.stride); // a partial last frame yields nothing
    pickSamples(frames, count, p.stride, p.offset, p.flip, samples);
    return count;
}

void WavFileSource::fillBuffer()
{
    direct = {};
    if (endSeen)
        return;
    const ReadAhead::Fill fill = reader.take();
    // The end is a short fill; a read error is not told apart from it.
    endSeen = fill.last;
    if (fill.length == 0) {
        endSeen = true;
        return;
    }
    direct.next = fill.data;
    fillEnd = fill.data + fill.length;
    direct.end = fillEnd - 1;
}

int32_t WavFileSource::nextSample()
{
    if (atEnd())
        return -1;
    const int32_t sample = *direct.next++;
    if (direct.next == fillEnd)
        fillBuffer();
    return sample;
}

bool WavFileSource::close()
{
    reader.stop(); // before the file it reads is closed
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
    }
    endSeen = true;
    direct = {};
    return true;
}

} // namespace velmorin
