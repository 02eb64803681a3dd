// The whole decoding run over a recording of arbitrary bytes held in memory, with saving,
// catalogue and disc image switched on: it must end at the end of the input with status 0, or
// 2 when an output could not be written (a file with an empty name, one too large for a disc),
// whatever the bytes decode to. The same bytes decoded sample by sample, without the sources'
// spans, must list and end exactly as through them.
#include "blocks/classic_decoding.h"
#include "blocks/listing.h"
#include "driver/options.h"
#include "driver/run.h"
#include "fuzz_support.h"
#include "sources/memory_source.h"
#include "sources/pair_only_source.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>

using namespace velmorin;

namespace {

std::string listed(SampleSource& source)
{
    std::ostringstream out, errors;
    TextListing listing(out, errors);
    tape::BlockList blocks;
    const int32_t end = decodeBlocks(source, listing, blocks);
    return out.str() + "\n--\n" + errors.str() + "\n-- end at " + std::to_string(end);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::clearScratchDir();
    MemorySource recording(std::span<const uint8_t>(data, size));
    fuzzing::require(recording.open(nullptr), "a memory source did not open");

    RunOptions options;
    options.output.saveFiles = true;
    options.output.writeCatalog = true;
    options.output.imageName = "image.ssd";
    const int status = decodeRecording(options, recording);
    fuzzing::require(status == 0 || status == 2, "a recording did not decode to its end");
    fuzzing::require(recording.atEnd(), "the run stopped before the end of the recording");

    MemorySource spans(std::span<const uint8_t>(data, size)), inner(std::span<const uint8_t>(data, size));
    PairOnlySource pairs(inner);
    fuzzing::require(listed(spans) == listed(pairs), "the spans and the sample-by-sample path decoded apart");
    return 0;
}
