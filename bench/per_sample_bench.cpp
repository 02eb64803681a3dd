// The per-sample path in isolation: readSample, nextFlank and skipCycle over a lead tone held
// in memory, so that neither the file system nor the block reader takes part.
#include "decode/signal.h"
#include "tapegen/tapegen.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace velmorin;

namespace {

// Hands out the same recording over and over; never at its end.
class LoopingSource final : public SampleSource {
public:
    explicit LoopingSource(std::vector<uint8_t> samples) : samples(std::move(samples)) {}
    bool open(const char*) override { return true; }
    bool close() override { return true; }
    int32_t nextSample() override
    {
        const int32_t sample = samples[index];
        if (++index == samples.size())
            index = 0;
        return sample;
    }
    bool atEnd() override { return false; }

private:
    std::vector<uint8_t> samples;
    size_t index = 0;
};

LoopingSource& leadTone()
{
    static LoopingSource source([] {
        tapegen::SignalWriter writer;
        writer.leadTone(2.0);
        return writer.take();
    }());
    return source;
}

// Every benchmark starts on the tone with the signal state as at start-up.
Decoder& startOnTone()
{
    static Decoder decoder(leadTone());
    decoder.resetSignalState();
    return decoder;
}

void readSampleBench(benchmark::State& state)
{
    Decoder& decoder = startOnTone();
    for (auto _ : state)
        benchmark::DoNotOptimize(readSample(decoder));
    state.SetItemsProcessed(state.iterations());
}

void nextFlankBench(benchmark::State& state)
{
    Decoder& decoder = startOnTone();
    int direction = 1;
    const int32_t first = decoder.sampleCount;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nextFlank(decoder, direction));
        direction = -direction;
    }
    state.SetItemsProcessed(decoder.sampleCount - first); // samples, not flanks
}

void skipCycleBench(benchmark::State& state)
{
    Decoder& decoder = startOnTone();
    const int32_t first = decoder.sampleCount;
    for (auto _ : state)
        skipCycle(decoder);
    state.SetItemsProcessed(decoder.sampleCount - first);
}

} // namespace

BENCHMARK(readSampleBench);
BENCHMARK(nextFlankBench);
BENCHMARK(skipCycleBench);
BENCHMARK_MAIN();
