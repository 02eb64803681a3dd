// The fast path changes nothing: a recording read through the sources' spans lists, logs and
// ends exactly as it does read sample by sample through nextSample and atEnd, also when its
// end falls on or next to the edge of a span or a buffer.
#include "blocks/classic_decoding.h"
#include "blocks/listing.h"
#include "decode/decoder.h"
#include "sources/memory_source.h"
#include "sources/pair_only_source.h"
#include "sources/raw_file_source.h"
#include "sources/wav_file_source.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace velmorin;

namespace {

using PairOnly = PairOnlySource; // its span is never seen

struct Outcome {
    int32_t end = 0;
    std::string listing;
    std::string errors;
    std::string debug;
};

Outcome decode(SampleSource& source, const std::filesystem::path& log)
{
    ClassicDecoder decoder(source);
    decoder.debugLog.open(log);
    std::ostringstream out, errors;
    TextListing listing(out, errors);
    Outcome outcome;
    tape::BlockList blocks;
    outcome.end = decodeBlocks(decoder, listing, blocks);
    decoder.debugLog.close();
    outcome.listing = out.str();
    outcome.errors = errors.str();
    outcome.debug = readFile(log);
    return outcome;
}

// Four blocks of a file at 22,050 samples a second: some 240,000 samples, so that cuts
// at the first three buffer edges land in the lead tone, in calibration and in blocks.
const std::vector<uint8_t>& recording()
{
    static const std::vector<uint8_t> samples = [] {
        tapegen::SignalSettings settings;
        settings.sampleRate = 22050;
        tapegen::TapeWriter tape(settings);
        tapegen::TapeFile file;
        file.name = "EDGES";
        file.load = 0x1900;
        file.exec = 0x8023;
        for (int i = 0; i < 1000; ++i)
            file.data.push_back(static_cast<uint8_t>(i * 37 + 5));
        tape.addFile(file);
        return tape.samples();
    }();
    return samples;
}

TEST(FastPath, EndsListsAndLogsAsThePairAloneAtEveryEdge)
{
    const std::vector<uint8_t>& whole = recording();
    ASSERT_GT(whole.size(), 196610u);
    constexpr size_t buffer = RawFileSource::bufferSize;
    static_assert(RawFileSource::bufferSize == WavFileSource::framesPerFill);
    const size_t lengths[] = {0,          1,          2,          3,          buffer - 1,     buffer,
                              buffer + 1, buffer + 2, 2 * buffer - 1, 2 * buffer, 2 * buffer + 1, 3 * buffer - 1,
                              3 * buffer, 3 * buffer + 1, whole.size() - 1, whole.size()};
    ScratchDir dir;
    for (const size_t length : lengths) {
        SCOPED_TRACE("a recording of " + std::to_string(length) + " samples");
        const std::vector<uint8_t> samples(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const std::filesystem::path raw = dir / "tape.raw", wav = dir / "tape.wav";
        tapegen::writeRaw(raw, samples);
        tapegen::WavLayout layout;
        layout.bitsPerSample = 16;
        layout.channels = 2;
        layout.sampleRate = 22050;
        tapegen::writeWav(wav, samples, layout);

        MemorySource reference(samples);
        PairOnly pairOnly(reference);
        const Outcome expected = decode(pairOnly, dir / "pair.txt");
        if (length == whole.size()) {
            EXPECT_NE(expected.listing.find("EDGES"), std::string::npos) << expected.listing;
            EXPECT_EQ(expected.listing.find("Bad block"), std::string::npos) << expected.listing;
        }

        struct Reader {
            const char* name;
            std::function<std::unique_ptr<SampleSource>()> open;
        };
        const Reader readers[] = {
            {"memory", [&] { return std::make_unique<MemorySource>(samples); }},
            {"raw file",
             [&] {
                 auto source = std::make_unique<RawFileSource>();
                 EXPECT_TRUE(source->open(raw.c_str()));
                 return std::unique_ptr<SampleSource>(std::move(source));
             }},
            {"WAV file",
             [&] {
                 auto source = std::make_unique<WavFileSource>();
                 EXPECT_TRUE(source->open(wav.c_str()));
                 return std::unique_ptr<SampleSource>(std::move(source));
             }},
        };
        for (const Reader& reader : readers) {
            SCOPED_TRACE(reader.name);
            const std::unique_ptr<SampleSource> source = reader.open();
            const Outcome got = decode(*source, dir / "fast.txt");
            EXPECT_EQ(got.end, expected.end);
            EXPECT_EQ(got.listing, expected.listing);
            EXPECT_EQ(got.errors, expected.errors);
            EXPECT_EQ(got.debug, expected.debug);
        }
        // The raw file through the pair alone ends where the memory does: the reference
        // holds the file sources' end rule.
        RawFileSource rawFile;
        ASSERT_TRUE(rawFile.open(raw.c_str()));
        PairOnly rawPairOnly(rawFile);
        EXPECT_EQ(decode(rawPairOnly, dir / "rawpair.txt").end, expected.end);
    }
}

} // namespace
