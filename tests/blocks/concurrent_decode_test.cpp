// Decodings share nothing: two recordings decoded at the same time in two threads, one after
// another in each, list, report and log exactly what the program prints for each alone.
#include "blocks/classic_decoding.h"
#include "blocks/listing.h"
#include "decode/decoder.h"
#include "sources/memory_source.h"
#include "support/golden.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace velmorin;

namespace {

struct Outcome {
    std::string out;
    std::string errors;
    std::string debug;
};

// One recording decoded rounds times over, each time with a decoder, a listing and a debug
// console of its own.
std::vector<Outcome> decodeRounds(const std::vector<uint8_t>& samples, const std::filesystem::path& logs, int rounds)
{
    std::vector<Outcome> outcomes;
    for (int round = 0; round < rounds; ++round) {
        MemorySource source(samples);
        ClassicDecoder decoder(source);
        const std::filesystem::path log = logs / ("debug-" + std::to_string(round) + ".txt");
        decoder.debugLog.open(log);
        std::ostringstream out, errors;
        TextListing listing(out, errors);
        tape::BlockList blocks;
        decodeBlocks(decoder, listing, blocks);
        decoder.debugLog.close();
        outcomes.push_back({out.str(), errors.str(), readFile(log)});
    }
    return outcomes;
}

TEST(ConcurrentDecode, TwoRecordingsAtOnceDecodeAsInTwoProcesses)
{
    const char* const names[] = {"mini-22050", "mini-44100-inverted-damaged"};
    constexpr int rounds = 3;
    std::vector<uint8_t> recordings[2];
    std::vector<Outcome> outcomes[2];
    ScratchDir logs[2];
    for (int i = 0; i < 2; ++i) {
        const std::string bytes = readFile(goldenDir() / names[i] / "tape.raw");
        recordings[i].assign(bytes.begin(), bytes.end());
    }

    std::thread threads[2];
    for (int i = 0; i < 2; ++i)
        threads[i] = std::thread([&, i] { outcomes[i] = decodeRounds(recordings[i], logs[i].path(), rounds); });
    for (std::thread& thread : threads)
        thread.join();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const std::filesystem::path dir = goldenDir() / names[i];
        ASSERT_EQ(outcomes[i].size(), static_cast<size_t>(rounds));
        for (const Outcome& outcome : outcomes[i]) {
            EXPECT_TRUE(matchesGolden(outcome.out, dir / "stdout.txt"));
            EXPECT_TRUE(matchesGolden(outcome.errors, dir / "stderr.txt"));
            EXPECT_TRUE(matchesGolden(outcome.debug, dir / "debug.txt"));
        }
    }
}

} // namespace
