// A damaged header's length: taken only from a fix that leaves one reading of the header,
// never from a fix that makes the name run on past its zero.
#include "robust/header.h"
#include "tape/format.h"
#include "tape/tape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace velmorin;
namespace format = tape::format;

namespace {

// A header as read, from the sync byte to its CRC: the name's zero at nameAt + name.size(),
// the data length given, every field else as a recorder writes it.
std::vector<uint8_t> headerOf(const std::string& name, uint16_t length)
{
    const size_t zero = format::nameAt + name.size();
    std::vector<uint8_t> bytes(format::dataAt(zero), 0);
    bytes[0] = format::syncByte;
    for (size_t i = 0; i < name.size(); ++i)
        bytes[format::nameAt + i] = static_cast<uint8_t>(name[i]);
    const size_t fields = format::fieldsAt(zero);
    const uint8_t load[] = {0x00, 0x0E, 0xFF, 0xFF}, exec[] = {0x23, 0x80, 0xFF, 0xFF};
    for (size_t i = 0; i < format::addressBytes; ++i) {
        bytes[fields + format::loadAt + i] = load[i];
        bytes[fields + format::execAt + i] = exec[i];
    }
    bytes[fields + format::lengthAt] = static_cast<uint8_t>(length);
    bytes[fields + format::lengthAt + 1] = static_cast<uint8_t>(length >> 8);
    bytes[fields + format::flagAt] = format::lastBlockFlag;
    return bytes;
}

// Writes at crcAt the CRC of bytes [nameAt, crcAt), most significant byte first.
void writeCrc(std::vector<uint8_t>& bytes, size_t crcAt)
{
    const uint16_t crc = tape::tapeCrc(std::span<const uint8_t>(bytes).subspan(format::nameAt, crcAt - format::nameAt));
    bytes[crcAt] = static_cast<uint8_t>(crc >> 8);
    bytes[crcAt + 1] = static_cast<uint8_t>(crc);
}

// Soft values of bytes read surely (0.7 to 1.3), but for the bits named, read weakly.
std::vector<float> softOf(const std::vector<uint8_t>& bytes, const std::vector<size_t>& weak)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> sure(0.7f, 1.3f);
    std::vector<float> soft(bytes.size() * 8);
    for (size_t i = 0; i < soft.size(); ++i) {
        const bool one = bytes[i / 8] >> (i % 8) & 1;
        float magnitude = sure(random);
        for (size_t w : weak)
            if (w == i)
                magnitude = 0.1f;
        soft[i] = one ? magnitude : -magnitude;
    }
    return soft;
}

size_t bitOf(size_t byte, int bit)
{
    return byte * 8 + static_cast<size_t>(bit);
}

} // namespace

TEST(HeaderLength, AFixMustLeaveOneLayoutOfTheHeader)
{
    const robust::Tuning tuning;
    const std::string name = "AB CD";  // the space is one set bit: read weakly, it may be the zero
    const size_t zero = format::nameAt + name.size();
    const size_t space = format::nameAt + 2;
    const uint16_t length = 100;

    struct Case {
        const char* what;
        bool spaceWeak;      // the space's set bit read weakly
        bool spaceFits;      // the spare bytes hold what the header ending at the space needs
        bool lengthKnown;    // what must come of it
    };
    const Case cases[] = {
        // The reading of the header that ends at the space has a fix too (its CRC falls in
        // the spare bytes and holds once the space is cleared): which is meant, nothing says.
        {"two layouts fit", true, true, false},
        // The same header with the space read surely, or the spare bytes not fitting: one
        // layout alone has a fix, and its length is known.
        {"the space read surely", false, true, true},
        {"the other layout's CRC fails", true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = headerOf(name, length);
        if (c.spaceFits) {
            // The header ending at the space: its fields from the byte after it, its CRC over
            // the name before it and those fields, in what are the spare bytes here.
            std::vector<uint8_t> shorter = bytes;
            shorter[space] = 0;
            const size_t otherCrc = format::headerCrcAt(space);
            ASSERT_GE(otherCrc, format::fieldsAt(zero) + format::spareAt);
            ASSERT_LT(otherCrc + 1, format::headerCrcAt(zero));
            writeCrc(shorter, otherCrc);
            bytes[otherCrc] = shorter[otherCrc];
            bytes[otherCrc + 1] = shorter[otherCrc + 1];
        }
        writeCrc(bytes, format::headerCrcAt(zero));
        // Its length in that layout is what the bytes there say: at most a block's, so only
        // the number of layouts that fit can refuse it.
        ASSERT_LE(format::little(bytes, format::fieldsAt(space) + format::lengthAt, format::lengthBytes),
                  tuning.maxBadHeaderLength);
        // One bit of the load address read wrong, weakly: the header's CRC fails, and the flip
        // of that bit is the fix of either layout.
        const size_t wrong = bitOf(format::fieldsAt(zero) + format::loadAt, 0);
        bytes[wrong / 8] ^= static_cast<uint8_t>(1u << (wrong % 8));
        std::vector<size_t> weak = {wrong};
        if (c.spaceWeak)
            weak.push_back(bitOf(space, 5));
        const std::vector<float> soft = softOf(bytes, weak);

        const robust::HeaderLength read = robust::readHeaderLength(bytes, soft, zero, tuning);
        EXPECT_EQ(read.known, c.lengthKnown);
        if (c.lengthKnown) {
            EXPECT_EQ(read.length, length);
            EXPECT_EQ(read.nameEnd, zero);
        } else {
            EXPECT_EQ(read.length, tuning.maxBadHeaderLength);
        }
    }
}

TEST(HeaderLength, AFixThatSetsTheNamesZeroIsRefused)
{
    // The header's CRC fails; its only weak bits are one of the name's zero and one of its
    // length, and flipping both makes the CRC hold: the name then runs on past its zero, so
    // the fields are not where this layout reads them and the length the fix gives is nobody's.
    const robust::Tuning tuning;
    const std::string name = "GAME";
    const size_t zero = format::nameAt + name.size();
    const uint16_t length = 100;
    const size_t zeroBit = bitOf(zero, 3);
    const size_t lengthBit = bitOf(format::fieldsAt(zero) + format::lengthAt, 2);

    for (const bool zeroWeak : {true, false}) {
        SCOPED_TRACE(zeroWeak ? "the zero's bit read weakly" : "only the length's bit weak: no fix");
        std::vector<uint8_t> bytes = headerOf(name, length);
        std::vector<uint8_t> fixed = bytes;
        for (size_t bit : {zeroBit, lengthBit})
            fixed[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
        writeCrc(fixed, format::headerCrcAt(zero));
        for (size_t i = format::headerCrcAt(zero); i < bytes.size(); ++i)
            bytes[i] = fixed[i];
        std::vector<size_t> weak = {lengthBit};
        if (zeroWeak)
            weak.push_back(zeroBit);
        const std::vector<float> soft = softOf(bytes, weak);

        const robust::HeaderLength read = robust::readHeaderLength(bytes, soft, zero, tuning);
        EXPECT_FALSE(read.known);
        EXPECT_EQ(read.length, tuning.maxBadHeaderLength);
    }
}
