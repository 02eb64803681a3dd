// Opening and reading a WAV file made of arbitrary bytes: refused or read to its end, it
// must keep the sample-source contract and never read outside what it owns.
#include "fuzz_support.h"
#include "sources/wav_file_source.h"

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
    fuzzing::writeInput("input.wav", data, size);
    WavFileSource source;
    if (source.open("input.wav")) {
        // Every frame takes at least one byte of the file, so a finished file cannot hand
        // out more samples than it has bytes.
        size_t handedOut = 0;
        while (!source.atEnd()) {
            const int32_t sample = source.nextSample();
            ++handedOut;
            fuzzing::require(handedOut <= size, "more samples than the file has bytes");
            fuzzing::require(sample >= 0 && sample <= 255, "a sample outside 0..255");
        }
        for (int i = 0; i < 3; ++i) {
            fuzzing::require(source.nextSample() == -1, "a sample after the end");
            fuzzing::require(source.atEnd(), "the end did not last");
        }
        source.close();
    }
    source.close(); // a second close, as the destructor makes one, must be harmless
    return 0;
}
