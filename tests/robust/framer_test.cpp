// The framer on a clock that slips: a block whose tape loses a bit, or gives one twice, is read
// misframed from there on. The decoder sees that only once the framing fails, or not at all when
// the block ends first; the bytes it hands on from the slip must not be sure, or the repair of
// a merge of takes fits its fix to them.
#include "tape_trials.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

constexpr double quiet = 1e9;  // no noise: every bit read wrong is the slip's

struct SlipCase {
    std::string what;
    size_t fromEnd;  // the byte that slips, counted back from the block's last (its CRC's second byte)
    int bits;        // bits lost there (positive) or read twice (negative)
};

} // namespace

TEST(Framer, BytesReadOnASlippedClockAreNeverSure)
{
    const velmorin::robust::Tuning tuning;
    tapegen::TapeFile file;
    file.name = "SLIP";
    file.load = 0x1900;
    file.exec = 0x8023;
    for (size_t i = 0; i < 256; ++i)
        file.data.push_back(static_cast<uint8_t>(i * 37 + 11));
    const std::vector<uint8_t> truth = tapegen::splitIntoBlocks(file).front().bytes();
    const SlipCase cases[] = {
        // The block ends before the framing fails: the next start bit is read as a stop bit.
        {"a bit lost in the first CRC byte", 1, 1},
        {"a bit lost two bytes before the end", 2, 1},
        {"two bits lost three bytes before the end", 3, 2},
        // The hold begins two or three frames after the slip.
        {"a bit lost inside the data", 100, 1},
        // The tone seems to come back: the frame kept last is the one the clock slipped in.
        {"a bit read twice inside the data", 100, -1},
        {"a bit read twice four bytes before the end", 4, -1},
    };
    for (const SlipCase& c : cases) {
        tapegen::BlockDamage damage;
        damage.slipAt = truth.size() - 1 - c.fromEnd;
        damage.slipBits = c.bits;
        tapegen::Channel channel;
        channel.snrDb = quiet;
        const auto rec = trials::record({file}, {}, channel, 1200, [&](size_t) { return damage; });
        const auto blocks = trials::decode(rec.samples, rec.sampleRate, {}, 4096, tuning);
        ASSERT_EQ(blocks.size(), 1u) << c.what;
        const velmorin::tape::Block& copy = blocks.front();
        EXPECT_FALSE(velmorin::tape::isGood(copy.state)) << c.what;
        ASSERT_EQ(copy.soft.size(), copy.bytes.size() * 8) << c.what;
        ASSERT_LE(copy.bytes.size(), truth.size()) << c.what;
        for (size_t i = 0; i < copy.bytes.size(); ++i) {
            for (int k = 0; k < 8; ++k) {
                if (((copy.bytes[i] ^ truth[i]) >> k) & 1) {
                    EXPECT_LT(std::fabs(copy.soft[i * 8 + static_cast<size_t>(k)]), tuning.weakBit)
                        << c.what << ": byte " << i << " bit " << k << " read wrong, and surely";
                }
            }
        }
    }
}
