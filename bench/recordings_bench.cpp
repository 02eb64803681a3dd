// Speed of the input side of velmorin-rescue: the conditioner and the CSW reader per sample,
// the UEF reader per block, and the channel choice per second of stereo.
#include "recordings/channels.h"
#include "recordings/recordings.h"
#include "tapegen/tapegen.h"
#include "tapeimage/csw.h"
#include "tapeimage/uef.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

void conditionerBench(benchmark::State& state)
{
    // One second at 48 kHz of a sine with amplitude 0.01, built before the timed loop.
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(0.01 * std::sin(0.3 * static_cast<double>(i)));
    velmorin::recordings::Conditioner conditioner(48000);
    std::vector<float> work(samples.size());
    for (auto _ : state) {
        // process works in place, so each iteration starts from a fresh copy; without it the next
        // pass would condition its own output. The copy is timed too, but work already has the
        // size, so it allocates nothing.
        work = samples;
        conditioner.process(work.data(), work.size());
        benchmark::DoNotOptimize(work.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}

void cswReadBench(benchmark::State& state)
{
    // Z-RLE of pulses 9 and 18 samples long, as a 2400/1200 Hz tape at 44.1 kHz gives.
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmorin-bench.csw";
    {
        const std::string text = "Compressed Square Wave\x1A";
        std::vector<uint8_t> out(text.begin(), text.end());
        // The rate is stored low byte first: 0x44, 0xAC is 0xAC44, 44100.
        out.insert(out.end(), {2, 0, 0x44, 0xAC, 0, 0, 0, 0, 0, 0, 1, 0, 0});
        out.resize(0x34, 0);
        // One byte per pulse, in the order 18, 9, 9: 12 samples on average, so two million pulses
        // come to 24,000,003 samples, about nine minutes of tape.
        for (int i = 0; i < 2000000; ++i)
            out.push_back(i % 3 ? 9 : 18);
        // The unnamed stream closes at the end of this statement, so the whole file is written
        // before the reader opens it.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    }
    std::vector<float> buffer(65536);
    int64_t samples = 0;
    for (auto _ : state) {
        std::string error;
        // Each iteration opens the file afresh and reads until read returns 0, so the cost of
        // opening counts in the time per sample.
        auto reader = velmorin::tapeimage::CswReader::open(path.string(), error);
        while (size_t n = reader->read(buffer.data(), buffer.size()))
            samples += static_cast<int64_t>(n);
    }
    state.SetItemsProcessed(samples);
    std::filesystem::remove(path);
}

void uefReadBench(benchmark::State& state)
{
    std::vector<velmorin::tape::Block> blocks;
    // 256,000 bytes make 1000 blocks of 256.
    tapegen::TapeFile file{"BENCH", 0x1900, 0x8023, std::vector<uint8_t>(256 * 1000, 0x5A), false};
    for (const tapegen::BlockImage& image : tapegen::splitIntoBlocks(file))
        blocks.push_back(velmorin::tape::parseBlock(image.bytes()));
    std::string error;
    // The image is built once and stays in memory, so the loop times neither the writer nor the
    // file system.
    const std::vector<uint8_t> bytes = velmorin::tapeimage::uefBytes(blocks, {"bench", false}, error);
    for (auto _ : state)
        benchmark::DoNotOptimize(velmorin::tapeimage::readUef(bytes).blocks.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(blocks.size()));
}

void channelChoiceBench(benchmark::State& state)
{
    std::vector<float> frames(2 * 48000);
    for (size_t i = 0; i < 48000; ++i) {
        frames[2 * i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 2400 * static_cast<double>(i) / 48000));
        // The tone on the right too, 10 samples late: both passes of the survey.
        frames[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 2400 * (static_cast<double>(i) - 10) / 48000));
    }
    for (auto _ : state) {
        // A new survey each time, so that no iteration starts with what an earlier one gathered.
        velmorin::recordings::ChannelSurvey survey(2, 48000);
        survey.add(frames.data(), 48000);
        if (survey.secondPass())
            survey.add(frames.data(), 48000);
        benchmark::DoNotOptimize(survey.choice().delay);
    }
    // Frames count once even when the survey takes both passes, so the rate is per second of
    // stereo, not per pass.
    state.SetItemsProcessed(state.iterations() * 48000);
}

} // namespace

BENCHMARK(conditionerBench);
BENCHMARK(cswReadBench)->Unit(benchmark::kMillisecond);
BENCHMARK(uefReadBench)->Unit(benchmark::kMillisecond);
BENCHMARK(channelChoiceBench)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
