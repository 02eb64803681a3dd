// The whole decoding run over a raw recording of arbitrary bytes, with saving, catalogue and
// disc image switched on: it must end at the end of the input with status 0, whatever the
// bytes decode to.
#include "driver/options.h"
#include "driver/run.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>

using namespace velmorin;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::clearScratchDir();
    // Longer than any tape name, so no host file can take the recording's place.
    fuzzing::writeInput("recording-input.raw", data, size);

    RunOptions options;
    options.source = SourceKind::RawFile;
    options.sampleName = "recording-input.raw";
    options.output.saveFiles = true;
    options.output.writeCatalog = true;
    options.output.imageName = "image.ssd";
    fuzzing::require(decodeRecording(options) == 0, "a raw file that exists did not decode to its end");
    return 0;
}
