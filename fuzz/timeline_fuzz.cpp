// The timeline filled as a decoder fills it, stretch by stretch, from arbitrary bytes read as
// a list of steps; then its blocks found, and the tape written as a UEF and a CSW. Nothing may
// crash or hang; every stretch starts where the one before ends; a good block's CRCs hold;
// the UEF written reads back as the same tape with the same blocks.
#include "fuzz_support.h"
#include "tape/compare.h"
#include "tape/timeline.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// Input bytes serve as a small program: the test pulls them through Steps, the value of each
// operation byte modulo 10 picks a Timeline call, and the bytes after it supply the arguments. The
// finished timeline is then checked for stretch order, for its blocks, for a round trip through
// UEF and, when short enough, for writing as a CSW. These checks share the one timeline, so the
// step loop must finish before the first of them runs.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::enterScratchDir();
    return 0;
}

namespace {

// A cursor over the borrowed input. Past the end next() gives 0 without advancing, so a step cut
// short still gets all its arguments and the loop over more() ends.
class Steps {
public:
    Steps(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool more() const { return at < size; }
    uint8_t next() { return at < size ? data[at++] : 0; }
    uint32_t next16() { return next() | static_cast<uint32_t>(next()) << 8; }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

using velmorin::tape::Framing;
using velmorin::tape::Parity;

// Folds any byte into 5 to 8 data bits, parity 0 to 2 and 1 or 2 stop bits. For example, 30 gives
// 7 data bits, parity 1, 1 stop bit and no extra wave.
Framing framing(uint8_t b)
{
    Framing f;
    f.dataBits = static_cast<uint8_t>(5 + b % 4);
    f.parity = static_cast<Parity>(b / 4 % 3);
    f.stopBits = static_cast<uint8_t>(1 + b / 12 % 2);
    f.extraWave = b & 0x80;
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    velmorin::tape::Timeline t;
    Steps steps(data, size);
    const int bauds[] = {1200, 300, 600, 2400};
    while (steps.more()) {
        const uint8_t op = steps.next();
        // The top bits of op double as flags within a case: 130 is case 0 with 0x80 set, so that
        // tone reads a second 16-bit value.
        switch (op % 10) {
        case 0: {
            const uint32_t cycles = steps.next16();
            // A value read here is 0 to 65535, so it cannot be mistaken for the -1 passed without
            // one.
            t.addTone(cycles, op & 0x80 ? static_cast<int32_t>(steps.next16()) : -1);
            break;
        }
        case 1: t.addSilence(steps.next() / 16.0); break;
        case 2: {
            std::vector<uint8_t> bytes(steps.next() % 32);
            for (uint8_t& b : bytes)
                b = steps.next();
            t.addBytes(bytes, framing(steps.next()));
            break;
        }
        case 3: {
            std::vector<uint8_t> bits(steps.next() % 64);
            std::vector<float> soft;
            // One byte gives both the bit and its soft value, which may disagree in sign: 0xFF is
            // bit 1 with soft -0.25. Without the flag soft stays empty.
            for (uint8_t& b : bits) {
                const uint8_t v = steps.next();
                b = v & 1;
                if (op & 0x80)
                    soft.push_back(static_cast<float>(static_cast<int8_t>(v)) / 4);
            }
            t.addBits(bits, soft);
            break;
        }
        case 4: t.addCycle(op & 0x40, op & 0x80); break;
        case 5: {
            std::vector<uint8_t> packed(steps.next() % 16);
            for (uint8_t& b : packed)
                b = steps.next();
            // The count, 0 to 129, is drawn independently of how many packed bytes there are.
            t.addCycles(packed, steps.next() % 130, op & 0x40, op & 0x80);
            break;
        }
        case 6: t.setBaud(bauds[op / 16 % 4]); break;
        case 7: t.setBase(static_cast<float>(1000 + steps.next() * 2)); break;
        case 8: t.setPhase(steps.next()); break;
        case 9: {
            const Framing f = framing(steps.next());
            // The length is a whole number of frames, 0 to 7, under the framing just drawn.
            std::vector<uint8_t> bits(static_cast<size_t>(f.bitsPerByte()) * (steps.next() % 8));
            for (uint8_t& b : bits)
                b = steps.next() & 1;
            t.addFramedBits(bits, f);
            break;
        }
        }
    }
    // The comparison is exact, with no tolerance for rounding between neighbouring stretches.
    for (size_t i = 1; i < t.size(); ++i)
        fuzzing::require(t[i].start == t[i - 1].end() && t[i].seconds >= 0, "stretches out of time order");

    const velmorin::tape::FoundBlocks found = velmorin::tape::findBlocks(t);
    fuzzing::require(found.places.size() == found.blocks.size(), "a block without its place");
    for (const velmorin::tape::Block& block : found.blocks)
        if (velmorin::tape::isGood(block.state))
            fuzzing::require(velmorin::tape::parseBlock(block.bytes).state == velmorin::tape::BlockState::ok,
                             "a good block whose CRCs do not hold");

    std::string error;
    const std::vector<uint8_t> uef = velmorin::tapeimage::uefBytes(t, {"fuzz", size % 2 == 1}, error);
    fuzzing::require(error.empty(), "writing the UEF failed");
    const velmorin::tapeimage::UefImage back = velmorin::tapeimage::readUef(uef);
    fuzzing::require(back.error.empty() && back.failure.empty(), "a written UEF reads as damaged");
    const std::string difference =
        velmorin::tape::differences(velmorin::tape::tapeBits(t), velmorin::tape::tapeBits(back.timeline));
    fuzzing::require(difference.empty(), "a tape changed on the way through its UEF");
    fuzzing::require(back.blocks.size() == found.blocks.size(), "a written UEF gives other blocks");

    // The limit bounds the work, as the rate passed can reach 88000.
    if (t.seconds() < 60) {
        const std::vector<uint8_t> csw = velmorin::tapeimage::cswBytes(t, 8000 + size % 3 * 40000, "fuzz", error);
        fuzzing::require(error.empty() && velmorin::tapeimage::hasCswMagic(csw), "writing the CSW failed");
    }
    return 0;
}
