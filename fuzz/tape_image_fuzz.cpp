// UEF and CSW readers on arbitrary bytes: a UEF is read, written and read again; a CSW is
// opened and read to its end. Neither may crash, hang, read outside what it owns, or report
// a block as good whose CRCs do not hold.
#include "fuzz_support.h"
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
        // What was read, written and read again gives the same blocks.
        std::string error;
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
