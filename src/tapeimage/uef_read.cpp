// Reading a UEF image: the chunks give the tape's stretches in time order (the timeline); the
// blocks are found in it.
#include "tapeimage/uef.h"
#include "tapeimage/zlib_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace velmorin::tapeimage {

namespace {

// Reads a UEF image, plain or gzip, into a UefImage. readUefFile loads the file and passes its
// bytes to readUef, which inflates them if needed, checks magic and version, and lets Reader walk
// the chunks. Reader adds a stretch to image.timeline for each chunk that carries signal, and only
// then are the blocks searched for in that timeline. Three fields keep the outcomes apart: error
// means the image was refused, failure that it was cut short but read as far as it goes, and notes
// lists what was stepped over.
constexpr char magic[] = "UEF File!";      // with its zero: 10 bytes
constexpr size_t magicSize = sizeof magic;
constexpr size_t headerSize = magicSize + 2;  // then minor, major
constexpr double longestGap = 3600;           // seconds; a gap beyond this is shortened to it

// The caller must have checked that at + count lies within b. The lowest byte comes first: 10 01
// gives 0x0110.
uint32_t little(std::span<const uint8_t> b, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | b[at + static_cast<size_t>(i)];
    return value;
}

float littleFloat(std::span<const uint8_t> b, size_t at)
{
    // The bits are put together first and then copied, so the result does not depend on the
    // machine's byte order: 00 00 80 3F is 1.0. The value may be NaN or infinite, which callers
    // have to test for.
    const uint32_t bits = little(b, at, 4);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string tapeTime(double seconds)
{
    char text[32];
    // Rounded to tenths before it is split, so that 59.96 becomes 600 tenths and prints as 1:00.0,
    // not as 0:60.0.
    const int tenths = static_cast<int>(std::lround(std::max(seconds, 0.0) * 10));
    std::snprintf(text, sizeof text, "%d:%02d.%d", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::string hex4(uint32_t id)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", id);
    return text;
}

// Notes of one kind gathered into one line: how often, and where the first was.
struct Tally {
    size_t count = 0;
    double first = 0;
    void add(double at, size_t n = 1)
    {
        // A count of 0 marks first as not set yet; later calls only add to the count.
        if (count == 0)
            first = at;
        count += n;
    }
};

// The chunks, in order, into the timeline: every tape chunk becomes the stretch it stands for.
class Reader {
public:
    // tape refers to the image's own timeline, so stretches land there directly and the image must
    // outlive the Reader.
    explicit Reader(UefImage& image) : image(image), tape(image.timeline) {}

    void chunks(std::span<const uint8_t> bytes)
    {
        // A chunk is a 2-byte id, a 4-byte size and the body: 10 01 02 00 00 00 and two more bytes
        // make a tone chunk, and at moves on by 8.
        size_t at = headerSize;
        while (at < bytes.size()) {
            if (bytes.size() - at < 6) {
                cut("the file ends inside a chunk header: " + std::to_string(bytes.size() - at) +
                    " byte(s) at the end stepped over");
                break;
            }
            const uint16_t id = static_cast<uint16_t>(little(bytes, at, 2));
            const uint32_t size = little(bytes, at + 2, 4);
            const size_t bodyAt = at + 6;
            const size_t there = bytes.size() - bodyAt;
            // Compared with what is left rather than by adding size to bodyAt, a sum that could
            // wrap where size_t has 32 bits.
            if (size > there) {
                cut("the file ends inside chunk " + hex4(id) + " at byte " + std::to_string(at) + " (" +
                    std::to_string(size) + " bytes claimed, " + std::to_string(there) + " there): read what there is");
                // The shortened body goes through the same length checks as a whole one, so data
                // bytes that are there are kept, and a chunk without its fields is noted.
                chunk(id, bytes.subspan(bodyAt, there));
                break;
            }
            chunk(id, bytes.subspan(bodyAt, size));
            // Moves by the stated size whatever became of the chunk, so an unknown or refused one
            // does not lose the place of the next.
            at = bodyAt + size;
        }
        // Written after the walk, when the counts are final. The maps sort the lines by id and by
        // text, not by place on the tape.
        for (const auto& [id, tally] : unknown)
            image.notes.push_back("unknown chunk " + hex4(id) + " stepped over (" + std::to_string(tally.count) +
                                  " time(s), the first at " + tapeTime(tally.first) + ")");
        for (const auto& [what, tally] : others)
            image.notes.push_back(what + " (" + std::to_string(tally.count) + " time(s), the first at " +
                                  tapeTime(tally.first) + ")");
        image.seconds = tape.seconds();
    }

private:
    double cycle() const { return 1.0 / (2 * tape.base()); }  // one cycle of the high tone

    void cut(const std::string& what)
    {
        // The first reason stays: damaged gzip data, recorded before the walk, is usually why a
        // chunk then ends early.
        if (image.failure.empty())
            image.failure = what;
    }

    // The text is the key, so equal notes add up to one line; a value that varies within it would
    // give each its own. The timeline's length so far serves as the place on the tape.
    void note(const std::string& what) { others[what].add(tape.seconds()); }

    bool tooShort(uint16_t id, std::span<const uint8_t> body, size_t least)
    {
        // Only a lower limit: bytes beyond the fields are no reason to refuse a chunk.
        if (body.size() >= least)
            return false;
        note("chunk " + hex4(id) + " too short for its fields, stepped over");
        return true;
    }

    void chunk(uint16_t id, std::span<const uint8_t> body)
    {
        // Values are checked before the timeline is touched, so a refused chunk leaves it as it
        // was and only adds a note.
        switch (id) {
        case 0x0000:
            // The first origin chunk with text wins; an empty one leaves room for a later one. The
            // text may lack its zero, hence the bounded search.
            if (image.origin.empty()) {
                const auto* text = reinterpret_cast<const char*>(body.data());
                image.origin.assign(text, strnlen(text, body.size()));
            }
            return;
        case 0x0100:
            tape.addBytes(body);
            return;
        case 0x0102:
            explicitBits(body);
            return;
        case 0x0104:
            definedFormat(body);
            return;
        case 0x0110:
            if (tooShort(id, body, 2))
                return;
            tape.addTone(little(body, 0, 2));
            return;
        case 0x0111: {
            if (tooShort(id, body, 4))
                return;
            // Cycles, the dummy byte 0xAA, cycles.
            const uint32_t before = little(body, 0, 2);
            // The timeline takes the whole count and the place of the dummy byte within it: 4
            // cycles before and 6 after become a tone of 10 with the dummy at 4.
            tape.addTone(before + little(body, 2, 2), static_cast<int32_t>(before));
            return;
        }
        case 0x0112:
            if (tooShort(id, body, 2))
                return;
            // The unit is a high-tone cycle at the base frequency in force now: with a base of
            // 1200, a value of 2400 is 2400 / 2400 = 1 second. It is stored as seconds, so a later
            // 0x0113 does not alter it.
            tape.addSilence(little(body, 0, 2) * cycle());
            return;
        case 0x0113: {
            if (tooShort(id, body, 4))
                return;
            const float frequency = littleFloat(body, 0);
            // Written as a negated range so that NaN, for which each comparison is false, is
            // refused too.
            if (!(frequency >= 100 && frequency <= 20000))
                note("base frequency chunk 0x0113 with an unusable frequency, stepped over");
            else
                tape.setBase(frequency);
            return;
        }
        // Five bytes are the fields alone: three of count and the two marks.
        case 0x0114:
            if (tooShort(id, body, 5))
                return;
            // The count, the first and last cycle's marks ('P' a single pulse, 'W' a whole
            // wave), then a bit a cycle, most significant first: 1 the high tone.
            tape.addCycles(body.subspan(5), little(body, 0, 3), body[3] == 'P', body[4] == 'P');
            return;
        case 0x0115:
            if (tooShort(id, body, 2))
                return;
            tape.setPhase(static_cast<int>(little(body, 0, 2)));
            return;
        case 0x0116: {
            if (tooShort(id, body, 4))
                return;
            const float seconds = littleFloat(body, 0);
            // The negation catches NaN along with negative lengths; infinity passes that test and
            // needs its own.
            if (!(seconds >= 0) || std::isinf(seconds)) {
                note("gap chunk 0x0116 with an unusable length, stepped over");
                return;
            }
            // A stated gap of 7200 seconds goes in as 3600, without a note.
            tape.addSilence(std::min<double>(seconds, longestGap));
            return;
        }
        case 0x0117: {
            if (tooShort(id, body, 2))
                return;
            const uint32_t baud = little(body, 0, 2);
            // The range also keeps out 0, since a bit's length is worked out by dividing by the
            // baud.
            if (baud < 75 || baud > 19200) {
                note("baud rate chunk 0x0117 with an unusable rate, stepped over");
                return;
            }
            tape.setBaud(static_cast<int>(baud));
            return;
        }
        // Known chunks without signal, listed so that they are not reported as unknown.
        case 0x0130:  // tape set information
        case 0x0131:  // start of a tape side
            return;
        default:
            unknown[id].add(tape.seconds());
            return;
        }
    }

    // Bits as on tape, least significant first in each byte, kept as they came.
    void explicitBits(std::span<const uint8_t> body)
    {
        if (tooShort(0x0102, body, 1))
            return;
        const uint64_t total = uint64_t(body.size() - 1) * 8;
        // The first byte says how many bits of the data are unused: 4 followed by two data bytes
        // leaves 16 - 4 = 12. Taking no more than total keeps the subtraction from wrapping when
        // that byte claims more bits than there are.
        const uint64_t count = total - std::min<uint64_t>(body[0], total);
        std::vector<uint8_t> bits(count);
        // One element per bit: bit 9 comes from body[2], shifted down by 1.
        for (uint64_t i = 0; i < count; ++i)
            bits[i] = (body[1 + i / 8] >> (i % 8)) & 1;
        tape.addBits(bits);
    }

    // Bytes of a stated framing: data bits, the parity letter, the stop bits (negative: that
    // many and a short wave after them).
    void definedFormat(std::span<const uint8_t> body)
    {
        if (tooShort(0x0104, body, 3))
            return;
        tape::Framing framing;
        const int dataBits = body[0];
        const char letter = static_cast<char>(body[1]);
        // Through int8_t to get the sign back: the byte FF is -1, meaning one stop bit and the
        // short wave.
        const int stop = static_cast<int8_t>(body[2]);
        // Checked while the values are still ints; after this the narrowing casts below cannot
        // change them.
        if (dataBits < 5 || dataBits > 8 || stop == 0 || std::abs(stop) > 4 ||
            (letter != 'N' && letter != 'E' && letter != 'O')) {
            note("chunk 0x0104 with a framing no tape has, stepped over");
            return;
        }
        framing.dataBits = static_cast<uint8_t>(dataBits);
        framing.parity = letter == 'E' ? tape::Parity::even : letter == 'O' ? tape::Parity::odd : tape::Parity::none;
        framing.stopBits = static_cast<uint8_t>(std::abs(stop));
        framing.extraWave = stop < 0;
        // The framing goes with these bytes only; 0x0100 calls addBytes without one.
        tape.addBytes(body.subspan(3), framing);
    }

    UefImage& image;
    tape::Timeline& tape;
    std::map<uint16_t, Tally> unknown;
    std::map<std::string, Tally> others;
};

} // namespace

bool hasUefMagic(std::span<const uint8_t> bytes)
{
    // The size is tested first, so that memcmp does not run past a short input. The terminating
    // zero is part of the comparison.
    return bytes.size() >= magicSize && std::memcmp(bytes.data(), magic, magicSize) == 0;
}

bool hasGzipMagic(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

UefImage readUef(std::span<const uint8_t> file, size_t maxBytes)
{
    UefImage image;
    // Declared out here because bytes becomes a view of its contents and is used until the chunks
    // are read.
    Inflated inflated;
    std::span<const uint8_t> bytes = file;
    if (hasGzipMagic(file)) {
        image.compressed = true;
        inflated = inflateBounded(file, maxBytes);
        if (inflated.overLimit) {
            // A limit under 1 MiB is given in bytes, as the shift would turn it into 0 MiB.
            image.error = "gzip data inflates beyond " +
                          (maxBytes >= (size_t(1) << 20) ? std::to_string(maxBytes >> 20) + " MiB"
                                                         : std::to_string(maxBytes) + " bytes") +
                          ": not a tape image this program reads";
            return image;
        }
        if (!inflated.error.empty()) {
            // A broken gzip stream is refused only if not even the magic came out; otherwise the
            // part that did is read and the damage goes into failure.
            if (!hasUefMagic(inflated.bytes)) {
                image.error = "gzip file: " + inflated.error;
                return image;
            }
            // Set before the chunks are walked, so it takes precedence over a cut found there.
            image.failure = "gzip data: " + inflated.error + "; read what came out";
        } else if (inflated.trailingBytes > 0 && !inflated.trailingZeros) {
            // Zeros after the gzip data are passed over without a note.
            image.notes.push_back(std::to_string(inflated.trailingBytes) +
                                  " byte(s) after the gzip data that are no gzip member, stepped over");
        }
        bytes = inflated.bytes;
    }
    if (!hasUefMagic(bytes)) {
        image.error = image.compressed ? "gzip file that holds no UEF tape image" : "not a UEF tape image";
        return image;
    }
    // The magic may be there with one or both version bytes missing.
    if (bytes.size() < headerSize) {
        image.error = "UEF file ends inside its header";
        return image;
    }
    // The minor version comes first: 0A 00 is version 0.10.
    image.minor = bytes[magicSize];
    image.major = bytes[magicSize + 1];
    if (image.major != 0) {
        image.error = "UEF version " + std::to_string(image.major) + "." + std::to_string(image.minor) +
                      ": only major version 0 is read";
        return image;
    }
    Reader(image).chunks(bytes);
    // Needs the finished timeline. The search stops at the block limit, but the timeline itself
    // stays whole.
    tape::FoundBlocks found = tape::findBlocks(image.timeline, maxUefBlocks);
    image.blocks = std::move(found.blocks);
    image.places = std::move(found.places);
    if (found.full)
        image.notes.push_back("more than " + std::to_string(maxUefBlocks) + " blocks: the rest is not read as blocks");
    if (found.strayBytes > 0)
        image.notes.push_back(std::to_string(found.strayBytes) + " byte(s) outside any block (the first at " +
                              tapeTime(found.firstStray) + ")");
    return image;
}

UefImage readUefFile(const std::string& path)
{
    UefImage image;
    std::error_code error;
    // Tested beforehand because on some systems opening a folder succeeds and only reading from it
    // fails.
    if (std::filesystem::is_directory(path, error)) {
        image.error = path + ": is a folder";
        return image;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        image.error = path + ": cannot open: " + std::generic_category().message(errno);
        return image;
    }
    std::vector<uint8_t> bytes;
    char buffer[65536];
    // The last piece is usually short, which makes read fail although bytes arrived; gcount keeps
    // them from being lost. The loop ends when nothing came.
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
        // Tested after each piece rather than from a size asked for beforehand, so a source that
        // never ends, such as a pipe, is stopped as well.
        if (bytes.size() > maxUefBytes) {
            image.error = path + ": larger than " + std::to_string(maxUefBytes >> 20) +
                          " MiB: not a tape image this program reads";
            return image;
        }
    }
    // Reaching the end sets only the eof and fail bits; bad is left for a real read error.
    if (file.bad()) {
        image.error = path + ": cannot read";
        return image;
    }
    return readUef(bytes);
}

} // namespace velmorin::tapeimage
