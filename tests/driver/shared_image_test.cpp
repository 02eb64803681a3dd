// velmorin runs adding to one disc image at once, each from its own folder of host files: the
// image is locked while a file is added, so that each adds every file whole. Six runs, so that
// their adding overlaps in every round (two overlapped in some rounds only).
#include "support/disc_contents.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> bytesFor(size_t count, uint8_t seed)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed * 31 + i * 7 + (i >> 8));
    return bytes;
}

TEST(SharedDiscImage, RunsAddingAtOnceEachAddEveryFile)
{
    ScratchDir scratch;
    tapegen::TapeLayout layout;
    layout.firstLeadSeconds = 0.6;
    layout.leadSeconds = 0.3;
    layout.gapSeconds = 0.2;
    constexpr int runCount = 6;
    std::vector<tapegen::TapeFile> tapes[runCount];
    for (int t = 0; t < runCount; ++t) {
        tapegen::TapeWriter writer({}, layout);
        for (int f = 0; f < 24 / runCount; ++f) {
            tapegen::TapeFile file;
            file.name = std::string(1, static_cast<char>('A' + t));
            file.name += std::to_string(f);
            file.load = 0x1900;
            file.exec = 0x8023;
            file.data = bytesFor(200 + 37 * static_cast<size_t>(f), static_cast<uint8_t>(16 * t + f));
            writer.addFile(file);
            tapes[t].push_back(file);
        }
        writer.leadTone(0.2);
        tapegen::writeWav(scratch / ("tape" + std::to_string(t) + ".wav"), writer.samples(), {16, 1, 44100});
        fs::create_directory(scratch / ("run" + std::to_string(t)));
    }
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string image = (scratch / ("shared" + std::to_string(round) + ".ssd")).string();
        ProgramResult results[runCount];
        std::vector<std::thread> runs;
        for (int t = 0; t < runCount; ++t)
            runs.emplace_back([&, t] {
                RunSettings settings;
                settings.workDir = scratch / ("run" + std::to_string(t));
                results[t] = runVelmorin(
                    {"-w", (scratch / ("tape" + std::to_string(t) + ".wav")).string(), "-s", "-a", image}, settings);
            });
        for (std::thread& run : runs)
            run.join();
        for (const ProgramResult& r : results)
            EXPECT_EQ(r.status, 0) << r.err;
        velmorin::testsupport::expectEveryFileOnDisc(image, tapes, 24);
    }
}

} // namespace
