// UEF and CSW readers on arbitrary bytes: a UEF is read, its timeline written as a UEF and
// read again (the same tape, the same blocks), its blocks alone written too, and a short tape
// written as a CSW and read back; a CSW is opened and read to its end. None may crash, hang,
// read outside what it owns, or report a block as good whose CRCs do not hold.
#include "fuzz_support.h"
#include "tape/compare.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::enterScratchDir();
    return 0;
}

namespace {

void checkBlocks(const velmorin::tapeimage::UefImage& image)
{
    double last = 0;
    for (const velmorin::tape::Block& block : image.blocks) {
        fuzzing::require(!block.bytes.empty() && block.bytes[0] == 0x2A, "a block that does not start with its sync byte");
        fuzzing::require(std::isfinite(block.start) && std::isfinite(block.end) && block.start >= last &&
                             block.end >= block.start,
                         "block times out of order");
        fuzzing::require(block.leadSeconds >= 0 && block.gapBefore >= 0, "a negative lead or gap");
        last = block.end;
        if (velmorin::tape::isGood(block.state))
            fuzzing::require(velmorin::tape::parseBlock(block.bytes).state == velmorin::tape::BlockState::ok,
                             "a good block whose CRCs do not hold");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    if (!velmorin::tapeimage::hasCswMagic(bytes)) {
        // Small bounds keep a gzip input from inflating for long.
        const velmorin::tapeimage::UefImage image = velmorin::tapeimage::readUef(bytes, size_t(16) << 20);
        if (!image.error.empty()) {
            fuzzing::require(image.blocks.empty(), "blocks from a refused image");
            return 0;
        }
        checkBlocks(image);
        // The whole tape written and read again is the same tape, with the same blocks.
        std::string error;
        const std::vector<uint8_t> whole = velmorin::tapeimage::uefBytes(image.timeline, {"fuzz", size % 8 == 2}, error);
        fuzzing::require(error.empty(), "writing the timeline failed");
        const velmorin::tapeimage::UefImage back = velmorin::tapeimage::readUef(whole, size_t(64) << 20);
        fuzzing::require(back.error.empty() && back.failure.empty(), "a written timeline reads as damaged");
        fuzzing::require(velmorin::tape::differences(velmorin::tape::tapeBits(image.timeline),
                                                     velmorin::tape::tapeBits(back.timeline))
                             .empty(),
                         "a tape changed on the way through a written image");
        fuzzing::require(back.blocks.size() == image.blocks.size(), "a written timeline gives other blocks");
        for (size_t i = 0; i < image.blocks.size(); ++i)
            fuzzing::require(back.blocks[i].bytes == image.blocks[i].bytes, "a block changed in a written timeline");
        // A short tape as a square wave, read back: pulses of the file's rate, to its end.
        if (image.timeline.seconds() < 30) {
            const std::vector<uint8_t> csw = velmorin::tapeimage::cswBytes(image.timeline, 8000 + (size % 4) * 20000, "fuzz", error);
            fuzzing::require(error.empty() && velmorin::tapeimage::hasCswMagic(csw), "writing a CSW failed");
            fuzzing::writeInput("written.csw", csw.data(), csw.size());
            auto reader = velmorin::tapeimage::CswReader::open("written.csw", error);
            fuzzing::require(reader != nullptr, "a written CSW cannot be opened");
            std::vector<float> buffer(65536);
            while (reader->read(buffer.data(), buffer.size()) > 0) {
            }
            fuzzing::require(reader->failure().empty(), "a written CSW reads as damaged");
        }
        // The blocks alone, written and read again, give the same blocks.
        const std::vector<uint8_t> written = velmorin::tapeimage::uefBytes(image.blocks, {"fuzz", size % 8 == 1}, error);
        fuzzing::require(error.empty(), "writing failed");
        const velmorin::tapeimage::UefImage again = velmorin::tapeimage::readUef(written);
        fuzzing::require(again.error.empty() && again.blocks.size() == image.blocks.size(), "a written image reads differently");
        for (size_t i = 0; i < image.blocks.size(); ++i)
            fuzzing::require(again.blocks[i].bytes == image.blocks[i].bytes && again.blocks[i].state == image.blocks[i].state,
                             "a block changed on the way through a written image");
        return 0;
    }
    fuzzing::writeInput("input.csw", data, size);
    std::string error;
    auto reader = velmorin::tapeimage::CswReader::open("input.csw", error);
    if (!reader) {
        fuzzing::require(!error.empty(), "refused without a reason");
        return 0;
    }
    // Enough to pass every bound of a small file at a low rate, never an hour at a high one.
    std::vector<float> buffer(65536);
    size_t total = 0;
    while (total < (size_t(1) << 18)) {
        const size_t n = reader->read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        for (size_t i = 0; i < n; ++i)
            fuzzing::require(buffer[i] == 0.5f || buffer[i] == -0.5f, "a level other than the square wave's");
        total += n;
    }
    return 0;
}
