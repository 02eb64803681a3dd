// Reading a UEF image: the chunks give tape bytes and the time they take; the bytes, taken in
// order across chunks, are split into blocks at their sync bytes.
#include "tapeimage/uef.h"
#include "tapeimage/zlib_stream.h"
#include "tape/format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

namespace velmorin::tapeimage {

namespace {

namespace format = tape::format;

constexpr char magic[] = "UEF File!";      // with its zero: 10 bytes
constexpr size_t magicSize = sizeof magic;
constexpr size_t headerSize = magicSize + 2;  // then minor, major
constexpr size_t longestTrustedLength = 256;  // a block longer than this needs a good header
constexpr double longestGap = 3600;           // seconds; a gap beyond this is shortened to it
// Lead tone this long inside a block means the block broke off; shorter runs are idle
// stop bits between its bytes, which the machine reads through.
constexpr double carrierBreak = 0.1;

uint32_t little(std::span<const uint8_t> b, size_t at, int count)
{
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | b[at + static_cast<size_t>(i)];
    return value;
}

float littleFloat(std::span<const uint8_t> b, size_t at)
{
    const uint32_t bits = little(b, at, 4);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string tapeTime(double seconds)
{
    char text[32];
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
        if (count == 0)
            first = at;
        count += n;
    }
};

// Takes framed tape bytes in order, with their times, and cuts them into blocks.
class Splitter {
public:
    explicit Splitter(UefImage& image) : image(image) {}

    int baud = 1200;

    void carrier(double seconds)
    {
        if (!current.empty()) {
            if (seconds < carrierBreak)
                return;
            breakOff();
        }
        lead += seconds;
    }

    void silence(double seconds)
    {
        breakOff();
        if (lead > 0) {
            // Silence after a lead tone that led to no block: start the count afresh.
            lead = 0;
            gap = 0;
        }
        gap += seconds;
    }

    void byte(uint8_t value, double start, double end)
    {
        queue.push_back({value, start, end});
        while (!queue.empty()) {
            const Item item = queue.front();
            queue.pop_front();
            take(item);
        }
    }

    // Ends a block in progress: what follows cannot belong to it.
    void breakOff()
    {
        if (current.empty())
            return;
        if (nameEnd == 0) {
            // No end of a name yet: nothing shows that this was a block.
            stray.add(first[0].start, current.size());
            clear();
            return;
        }
        emit();
    }

    void finish()
    {
        breakOff();
        if (stray.count > 0)
            image.notes.push_back(std::to_string(stray.count) + " byte(s) outside any block stepped over (the first at " +
                                  tapeTime(stray.first) + ")");
    }

    bool full() const { return image.blocks.size() >= maxUefBlocks; }

private:
    struct Item {
        uint8_t value;
        double start, end;
    };

    void take(const Item& item)
    {
        if (current.empty()) {
            if (item.value == format::dummyByte)
                return;
            if (item.value != format::syncByte) {
                stray.add(item.start);
                return;
            }
            blockLead = lead;
            blockGap = gap;
            blockBaud = baud;
        }
        current.push_back(item.value);
        lastEnd = item.end;
        if (current.size() <= format::lastZeroAt + 1)
            first.push_back(item);
        const size_t at = current.size() - 1;
        if (nameEnd == 0) {
            if (at >= format::nameAt && item.value == 0) {
                nameEnd = at;
                needed = format::dataAt(nameEnd);
            } else if (at >= format::lastZeroAt) {
                // No zero within ten name bytes: not a header. Look again from the next byte.
                stray.add(first[0].start);
                std::vector<Item> again(first.begin() + 1, first.end());
                clear();
                queue.insert(queue.begin(), again.begin(), again.end());
            }
            return;
        }
        if (current.size() == format::dataAt(nameEnd)) {
            const size_t crcAt = format::headerCrcAt(nameEnd);
            const uint32_t length = format::little(current, format::fieldsAt(nameEnd) + format::lengthAt, format::lengthBytes);
            const uint16_t crc = format::crcAt(current, crcAt);
            const bool headerOk =
                tape::tapeCrc(std::span<const uint8_t>(current).subspan(format::nameAt, crcAt - format::nameAt)) == crc;
            if (length == 0 || (!headerOk && length > longestTrustedLength)) {
                emit();
                return;
            }
            needed = format::blockSize(nameEnd, length);
        }
        if (current.size() >= needed)
            emit();
    }

    void emit()
    {
        tape::Block block = tape::parseBlock(current);
        block.start = first.empty() ? lastEnd : first[0].start;
        block.end = lastEnd;
        block.leadSeconds = blockLead;
        block.gapBefore = blockGap;
        block.baud = blockBaud;
        if (!full())
            image.blocks.push_back(std::move(block));
        clear();
        lead = 0;
        gap = 0;
    }

    void clear()
    {
        current.clear();
        first.clear();
        nameEnd = 0;
        needed = 0;
    }

    UefImage& image;
    std::deque<Item> queue;
    std::vector<uint8_t> current;  // the block so far, from its sync byte
    std::vector<Item> first;       // its first bytes with their times, to look again if it is none
    size_t nameEnd = 0;            // index of the name's zero; 0 while not seen
    size_t needed = 0;
    double lastEnd = 0;
    double lead = 0, gap = 0;      // lead tone and silence since the last byte
    double blockLead = 0, blockGap = 0;
    int blockBaud = 1200;
    Tally stray;
};

class Reader {
public:
    explicit Reader(UefImage& image) : image(image), blocks(image) {}

    void chunks(std::span<const uint8_t> bytes)
    {
        size_t at = headerSize;
        while (at < bytes.size() && !blocks.full()) {
            if (bytes.size() - at < 6) {
                image.notes.push_back("the file ends inside a chunk header: " + std::to_string(bytes.size() - at) +
                                      " byte(s) at the end stepped over");
                break;
            }
            const uint16_t id = static_cast<uint16_t>(little(bytes, at, 2));
            const uint32_t size = little(bytes, at + 2, 4);
            const size_t bodyAt = at + 6;
            const size_t there = bytes.size() - bodyAt;
            if (size > there) {
                image.notes.push_back("the file ends inside chunk " + hex4(id) + " at byte " + std::to_string(at) + " (" +
                                      std::to_string(size) + " bytes claimed, " + std::to_string(there) +
                                      " there): read what there is");
                chunk(id, bytes.subspan(bodyAt, there));
                break;
            }
            chunk(id, bytes.subspan(bodyAt, size));
            at = bodyAt + size;
        }
        if (blocks.full())
            image.notes.push_back("more than " + std::to_string(maxUefBlocks) + " blocks: the rest is not read");
        blocks.finish();
        for (const auto& [id, tally] : unknown)
            image.notes.push_back("unknown chunk " + hex4(id) + " stepped over (" + std::to_string(tally.count) +
                                  " time(s), the first at " + tapeTime(tally.first) + ")");
        for (const auto& [what, tally] : others)
            image.notes.push_back(what + " (" + std::to_string(tally.count) + " time(s), the first at " +
                                  tapeTime(tally.first) + ")");
        image.seconds = time;
    }

private:
    double cycle() const { return 1.0 / (2 * baseFrequency); }  // one cycle of the high tone
    double bitTime() const { return 1.0 / blocks.baud; }

    void note(const std::string& what) { others[what].add(time); }

    bool tooShort(uint16_t id, std::span<const uint8_t> body, size_t least)
    {
        if (body.size() >= least)
            return false;
        note("chunk " + hex4(id) + " too short for its fields, stepped over");
        return true;
    }

    void standardByte(uint8_t value, int stopBits = 1)
    {
        const double start = time;
        time += (9 + stopBits) * bitTime();
        blocks.byte(value, start, time);
    }

    void chunk(uint16_t id, std::span<const uint8_t> body)
    {
        switch (id) {
        case 0x0000:
            if (image.origin.empty()) {
                const auto* text = reinterpret_cast<const char*>(body.data());
                image.origin.assign(text, strnlen(text, body.size()));
            }
            return;
        case 0x0100:
            for (uint8_t value : body)
                standardByte(value);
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
            carrier(little(body, 0, 2));
            return;
        case 0x0111:
            if (tooShort(id, body, 4))
                return;
            // Cycles, the dummy byte 0xAA, cycles: all of it is lead tone to a block.
            carrier(little(body, 0, 2));
            carrierSeconds(10 * bitTime());
            carrier(little(body, 2, 2));
            return;
        case 0x0112:
            if (tooShort(id, body, 2))
                return;
            silence(little(body, 0, 2) * cycle());
            return;
        case 0x0113: {
            if (tooShort(id, body, 4))
                return;
            const float frequency = littleFloat(body, 0);
            if (!(frequency >= 100 && frequency <= 20000))
                note("base frequency chunk 0x0113 with an unusable frequency, stepped over");
            else
                baseFrequency = frequency;
            return;
        }
        case 0x0114:
            securityCycles(body);
            return;
        case 0x0116: {
            if (tooShort(id, body, 4))
                return;
            const float seconds = littleFloat(body, 0);
            if (!(seconds >= 0) || std::isinf(seconds)) {
                note("gap chunk 0x0116 with an unusable length, stepped over");
                return;
            }
            silence(std::min<double>(seconds, longestGap));
            return;
        }
        case 0x0117: {
            if (tooShort(id, body, 2))
                return;
            const uint32_t baud = little(body, 0, 2);
            if (baud < 75 || baud > 19200) {
                note("baud rate chunk 0x0117 with an unusable rate, stepped over");
                return;
            }
            if (static_cast<int>(baud) != blocks.baud)
                blocks.breakOff();
            blocks.baud = static_cast<int>(baud);
            return;
        }
        case 0x0115:  // phase: the bytes do not depend on it
        case 0x0130:  // tape set information
        case 0x0131:  // start of a tape side
            return;
        default:
            unknown[id].add(time);
            return;
        }
    }

    void carrier(uint32_t cycles) { carrierSeconds(cycles * cycle()); }

    void carrierSeconds(double seconds)
    {
        time += seconds;
        blocks.carrier(seconds);
    }

    void silence(double seconds)
    {
        time += seconds;
        blocks.silence(seconds);
    }

    // Bits as on tape, least significant first in each byte; framed bytes are found in them
    // as the machine finds them: a start bit 0, eight data bits, a stop bit 1.
    void explicitBits(std::span<const uint8_t> body)
    {
        if (tooShort(0x0102, body, 1))
            return;
        const uint64_t total = uint64_t(body.size() - 1) * 8;
        const uint64_t count = total - std::min<uint64_t>(body[0], total);
        uint64_t i = 0;
        double idle = 0;
        while (i < count) {
            auto bit = [&](uint64_t k) { return (body[1 + k / 8] >> (k % 8)) & 1; };
            if (bit(i)) {
                idle += bitTime();
                ++i;
                continue;
            }
            if (idle > 0) {
                carrierSeconds(idle);
                idle = 0;
            }
            if (count - i < 10) {
                time += (count - i) * bitTime();
                blocks.breakOff();
                note("explicit bits (0x0102) that end inside a byte");
                i = count;
                break;
            }
            uint8_t value = 0;
            for (int b = 0; b < 8; ++b)
                value |= static_cast<uint8_t>(bit(i + 1 + static_cast<uint64_t>(b)) << b);
            if (!bit(i + 9)) {
                time += 10 * bitTime();
                blocks.breakOff();
                note("explicit bits (0x0102) with a framing error: not read as tape bytes");
                i += 10;
                continue;
            }
            standardByte(value);
            i += 10;
        }
        if (idle > 0)
            carrierSeconds(idle);
    }

    // Bytes of a stated framing. Eight data bits without parity are tape bytes (extra stop
    // bits are idle time); any other framing is not the tape format and is only timed.
    void definedFormat(std::span<const uint8_t> body)
    {
        if (tooShort(0x0104, body, 3))
            return;
        const int dataBits = body[0];
        const char parity = static_cast<char>(body[1]);
        const int stop = static_cast<int8_t>(body[2]);
        const int stopBits = std::clamp(std::abs(stop), 1, 8);
        const bool withParity = parity == 'E' || parity == 'O';
        const auto bytes = body.subspan(3);
        if (dataBits == 8 && !withParity) {
            for (uint8_t value : bytes)
                standardByte(value, stopBits);
            return;
        }
        blocks.breakOff();
        note("bytes in a framing other than the tape's (0x0104) not read as blocks");
        time += static_cast<double>(bytes.size()) * (1 + std::clamp(dataBits, 1, 8) + (withParity ? 1 : 0) + stopBits) *
                bitTime();
    }

    // Copy protection: cycles of either tone, one bit each. Timed, never read as bytes.
    void securityCycles(std::span<const uint8_t> body)
    {
        if (tooShort(0x0114, body, 5))
            return;
        blocks.breakOff();
        note("security cycles (0x0114, copy protection) stepped over");
        const uint64_t count = std::min<uint64_t>(little(body, 0, 3), uint64_t(body.size() - 5) * 8);
        for (uint64_t i = 0; i < count; ++i)
            time += ((body[5 + i / 8] >> (7 - i % 8)) & 1) ? cycle() : 2 * cycle();
    }

    UefImage& image;
    Splitter blocks;
    double time = 0;
    double baseFrequency = 1200;
    std::map<uint16_t, Tally> unknown;
    std::map<std::string, Tally> others;
};

} // namespace

bool hasUefMagic(std::span<const uint8_t> bytes)
{
    return bytes.size() >= magicSize && std::memcmp(bytes.data(), magic, magicSize) == 0;
}

bool hasGzipMagic(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

UefImage readUef(std::span<const uint8_t> file, size_t maxBytes)
{
    UefImage image;
    Inflated inflated;
    std::span<const uint8_t> bytes = file;
    if (hasGzipMagic(file)) {
        image.compressed = true;
        inflated = inflateBounded(file, maxBytes);
        if (inflated.overLimit) {
            image.error = "gzip data inflates beyond " +
                          (maxBytes >= (size_t(1) << 20) ? std::to_string(maxBytes >> 20) + " MiB"
                                                         : std::to_string(maxBytes) + " bytes") +
                          ": not a tape image this program reads";
            return image;
        }
        if (!inflated.error.empty()) {
            if (!hasUefMagic(inflated.bytes)) {
                image.error = "gzip file: " + inflated.error;
                return image;
            }
            image.notes.push_back("gzip data: " + inflated.error + "; read what came out");
        }
        bytes = inflated.bytes;
    }
    if (!hasUefMagic(bytes)) {
        image.error = image.compressed ? "gzip file that holds no UEF tape image" : "not a UEF tape image";
        return image;
    }
    if (bytes.size() < headerSize) {
        image.error = "UEF file ends inside its header";
        return image;
    }
    image.minor = bytes[magicSize];
    image.major = bytes[magicSize + 1];
    if (image.major != 0) {
        image.error = "UEF version " + std::to_string(image.major) + "." + std::to_string(image.minor) +
                      ": only major version 0 is read";
        return image;
    }
    Reader(image).chunks(bytes);
    return image;
}

UefImage readUefFile(const std::string& path)
{
    UefImage image;
    std::error_code error;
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
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        bytes.insert(bytes.end(), buffer, buffer + file.gcount());
        if (bytes.size() > maxUefBytes) {
            image.error = path + ": larger than " + std::to_string(maxUefBytes >> 20) +
                          " MiB: not a tape image this program reads";
            return image;
        }
    }
    if (file.bad()) {
        image.error = path + ": cannot read";
        return image;
    }
    return readUef(bytes);
}

} // namespace velmorin::tapeimage
