// The sources' fast path: samples taken from the span and through the pair, mixed in any
// way, come out in order, each once, and the end is met by the pair on the last sample.
#include "sources/memory_source.h"
#include "sources/raw_file_source.h"
#include "sources/wav_file_source.h"
#include "support/run_program.h"
#include "support/sample_files.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace velmorin;

namespace {

std::vector<uint8_t> pattern(size_t count)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>((i * 11 + i / 251) & 0xFF);
    return bytes;
}

using testfiles::wavStereo16;

// Drains the source, taking up to run samples from the span and then one through the
// pair, over and over; the samples that counted, and how many pair calls met the end.
std::vector<uint8_t> drain(SampleSource& source, size_t run)
{
    std::vector<uint8_t> got;
    for (;;) {
        for (size_t i = 0; i < run && source.direct.next != source.direct.end; ++i)
            got.push_back(*source.direct.next++);
        const int32_t sample = source.nextSample();
        if (source.atEnd())
            return got;
        EXPECT_GE(sample, 0);
        got.push_back(static_cast<uint8_t>(sample));
    }
}

TEST(DirectSpan, MixedWithThePairEverySampleOnceAndTheEndOnTheLast)
{
    ScratchDir dir;
    const size_t buffer = RawFileSource::bufferSize;
    for (const size_t length : {size_t(0), size_t(1), size_t(2), buffer - 1, buffer, buffer + 1, 2 * buffer,
                                2 * buffer + 1}) {
        const std::vector<uint8_t> samples = pattern(length);
        // The last sample is handed out with the end: it never counts.
        std::vector<uint8_t> counted = samples;
        if (!counted.empty())
            counted.pop_back();
        writeFile(dir / "tape.raw", samples);
        writeFile(dir / "tape.wav", wavStereo16(samples));

        const std::function<std::unique_ptr<SampleSource>()> sources[] = {
            [&] { return std::make_unique<MemorySource>(samples); },
            [&] {
                auto s = std::make_unique<RawFileSource>();
                EXPECT_TRUE(s->open((dir / "tape.raw").c_str()));
                return std::unique_ptr<SampleSource>(std::move(s));
            },
            [&] {
                auto s = std::make_unique<WavFileSource>();
                EXPECT_TRUE(s->open((dir / "tape.wav").c_str()));
                return std::unique_ptr<SampleSource>(std::move(s));
            },
        };
        const char* const names[] = {"memory", "raw", "WAV"};
        for (size_t which = 0; which < std::size(sources); ++which) {
            for (const size_t run : {size_t(0), size_t(1), size_t(1000), buffer}) {
                SCOPED_TRACE(std::string(names[which]) + ", " + std::to_string(length) + " samples, runs of " +
                             std::to_string(run));
                const std::unique_ptr<SampleSource> source = sources[which]();
                EXPECT_EQ(drain(*source, run), counted);
                // At the end the span is empty and the pair stays at the end.
                EXPECT_EQ(source->direct.next, source->direct.end);
                EXPECT_EQ(source->nextSample(), -1);
                EXPECT_TRUE(source->atEnd());
            }
        }
    }
}

// No span ever holds the last sample of a buffer: the pair takes it, and with it the refill.
TEST(DirectSpan, TheLastSampleOfEveryBufferIsLeftToThePair)
{
    ScratchDir dir;
    const size_t buffer = RawFileSource::bufferSize;
    const std::vector<uint8_t> samples = pattern(2 * buffer + 5);
    writeFile(dir / "tape.raw", samples);
    RawFileSource source;
    ASSERT_TRUE(source.open((dir / "tape.raw").c_str()));
    size_t taken = 0;
    for (const size_t spanLength : {buffer - 1, buffer - 1, size_t(4)}) {
        ASSERT_EQ(static_cast<size_t>(source.direct.end - source.direct.next), spanLength);
        source.direct.next = source.direct.end; // the whole span taken
        taken += spanLength;
        EXPECT_EQ(source.nextSample(), samples[taken]) << "sample " << taken + 1;
        ++taken;
        EXPECT_EQ(source.atEnd(), taken == samples.size());
    }
}

} // namespace
