// The per-sample path in isolation: readSample, nextFlank and skipCycle over a lead tone held
// in memory, so that neither the file system nor the block reader takes part; once through
// the nextSample/atEnd pair alone and once through the fast path's spans.
#include "decode/signal.h"
#include "tapegen/tapegen.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace velmorin;

namespace {

// Hands out the same recording over and over; never at its end. With spans, each pass but
// its last sample is one span, as a file source lays open a buffer.
class LoopingSource final : public SampleSource {
public:
    LoopingSource(std::vector<uint8_t> samples, bool spans) : samples(std::move(samples)), spans(spans) { openSpan(); }
    bool open(const char*) override { return true; }
    bool close() override { return true; }
    int32_t nextSample() override
    {
        if (direct.next)
            index = static_cast<size_t>(direct.next - samples.data()); // where the span was left
        const int32_t sample = samples[index];
        if (++index == samples.size()) {
            index = 0;
            openSpan();
        } else if (direct.next) {
            direct.next = samples.data() + index;
        }
        return sample;
    }
    bool atEnd() override { return false; }

private:
    void openSpan()
    {
        if (spans)
            direct = {samples.data(), samples.data() + samples.size() - 1};
    }

    std::vector<uint8_t> samples;
    bool spans;
    size_t index = 0;
};

std::vector<uint8_t> leadTone()
{
    tapegen::SignalWriter writer;
    writer.leadTone(2.0);
    return writer.take();
}

// Every benchmark starts on the tone with the signal state as at start-up; range(0) is 1
// for the fast path.
ClassicDecoder& startOnTone(const benchmark::State& state)
{
    static LoopingSource pairOnly(leadTone(), false);
    static LoopingSource spans(leadTone(), true);
    static ClassicDecoder throughPair(pairOnly);
    static ClassicDecoder throughSpans(spans);
    ClassicDecoder& decoder = state.range(0) ? throughSpans : throughPair;
    decoder.resetSignalState();
    return decoder;
}

void readSampleBench(benchmark::State& state)
{
    ClassicDecoder& decoder = startOnTone(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(readSample(decoder));
    state.SetItemsProcessed(state.iterations());
}

void nextFlankBench(benchmark::State& state)
{
    ClassicDecoder& decoder = startOnTone(state);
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
    ClassicDecoder& decoder = startOnTone(state);
    const int32_t first = decoder.sampleCount;
    for (auto _ : state)
        skipCycle(decoder);
    state.SetItemsProcessed(decoder.sampleCount - first);
}

} // namespace

BENCHMARK(readSampleBench)->Arg(0)->Arg(1);
BENCHMARK(nextFlankBench)->Arg(0)->Arg(1);
BENCHMARK(skipCycleBench)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
