/*
 * Walks the chunk list of a WAVE or AIFF header to find where the audio lies and how long the
 * header says it is. The first twelve bytes settle the container and its byte order, then each
 * chunk is read by its id and size until the audio chunk returns the result. Frame size and the
 * 64-bit length are picked up on the way, so they count only when their chunks precede the audio.
 * Other containers, and lists that end without audio, give all zeros.
 */
#include "recordings/audio_extent.h"

#include <cstring>

namespace velmorin::recordings {

namespace {

uint32_t word(const uint8_t* at, int count, bool big)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = big ? value << 8 | at[i] : value | static_cast<uint32_t>(at[i]) << (8 * i);
    return value;
}

} // namespace

AudioExtent audioExtent(Input& input)
{
    uint8_t head[12];
    if (input.read(0, head, sizeof head) != sizeof head)
        return {};
    const bool riff = (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0 ||
                       std::memcmp(head, "RF64", 4) == 0) &&
                      std::memcmp(head + 8, "WAVE", 4) == 0;
    const bool aiff = std::memcmp(head, "FORM", 4) == 0 &&
                      (std::memcmp(head + 8, "AIFF", 4) == 0 || std::memcmp(head + 8, "AIFC", 4) == 0);
    if (!riff && !aiff)
        return {};
    const bool big = aiff || std::memcmp(head, "RIFX", 4) == 0;
    // The chunks before the audio's are few and small in any file a recorder writes.
    constexpr int mostChunks = 1000;
    uint64_t at = sizeof head;
    uint64_t longData = 0;  // RF64: the audio's length from its "ds64" chunk
    uint32_t frameBytes = 0;
    for (int chunk = 0; chunk < mostChunks; ++chunk) {
        uint8_t header[8 + 16];
        // One read covers the chunk's id and size plus up to 16 bytes of body; near the end of the
        // input it may come back short, hence the checks on inBody.
        const size_t got = input.read(at, header, sizeof header);
        if (got < 8)
            return {};
        const uint32_t size = word(header + 4, 4, big);
        const uint8_t* body = header + 8;
        const size_t inBody = got - 8;
        const uint64_t bodyAt = at + 8;
        if (riff && std::memcmp(header, "fmt ", 4) == 0 && inBody >= 14)
            frameBytes = word(body + 12, 2, big);
        else if (riff && std::memcmp(header, "ds64", 4) == 0 && inBody >= 16)
            longData = word(body + 8, 4, false) | static_cast<uint64_t>(word(body + 12, 4, false)) << 32;
        else if (aiff && std::memcmp(header, "COMM", 4) == 0 && inBody >= 8)
            frameBytes = word(body, 2, true) * ((word(body + 6, 2, true) + 7) / 8);
        else if (riff && std::memcmp(header, "data", 4) == 0) {
            const uint64_t bytes = size == 0xFFFFFFFF ? longData : size;
            // 0 and all ones are what a writer that cannot seek back leaves: a length not known.
            if (bytes == 0 || bytes == 0xFFFFFFFF)
                return {bodyAt, 0, 0, frameBytes, false};
            return {bodyAt, bodyAt + bytes, bytes, frameBytes, false};
        } else if (aiff && std::memcmp(header, "SSND", 4) == 0) {
            if (size < 8 || size == 0xFFFFFFFF || inBody < 4)
                return {bodyAt, 0, 0, frameBytes, false};
            // The sound chunk's body opens with an offset and a block size, four bytes each: size
            // 1008 with offset 0 leaves 1000 bytes of audio.
            const uint64_t skipped = 8 + static_cast<uint64_t>(word(body, 4, true));
            return {bodyAt, bodyAt + size, size > skipped ? size - skipped : 0, frameBytes, false};
        }
        // Reading just the last byte shows whether the chunk fits in the input; an empty chunk has
        // none to test.
        uint8_t last = 0;
        if (size > 0 && input.read(bodyAt + size - 1, &last, 1) == 0)
            return {0, 0, 0, 0, true};
        // Chunks are padded to an even length: a body of 5 bytes at 20 puts the next header at 26.
        at = bodyAt + size + (size & 1);
    }
    return {};
}

} // namespace velmorin::recordings
