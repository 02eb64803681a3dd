// The WAV written while the sound card captures: whole on disc after every header update.
#include "recordings/wav_writer.h"
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

uint32_t little32(const std::string& bytes, size_t at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

std::vector<uint8_t> pattern(size_t count, uint8_t seed)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

// The kept audio on its own: whole on disc after every write, so that a run killed outright
// still leaves a WAV that reads; and a WAV that cannot be written is said.
TEST(WavWriter, WholeAfterEveryWriteAndAtTheEnd)
{
    ScratchDir dir;
    for (int sampleBytes : {1, 2}) {
        SCOPED_TRACE(sampleBytes);
        const fs::path path = dir / ("take" + std::to_string(sampleBytes) + ".wav");
        velmorin::recordings::WavWriter wav;
        const velmorin::report::Result opened = wav.open(path.string(), 22050, sampleBytes);
        ASSERT_TRUE(opened) << opened.reason();
        const std::vector<uint8_t> samples = pattern(2001 * static_cast<size_t>(sampleBytes), 7);
        wav.write(samples.data(), 1000);
        std::string onDisc = readFile(path);
        const size_t firstBytes = 1000 * static_cast<size_t>(sampleBytes);
        ASSERT_EQ(onDisc.size(), 44 + firstBytes);
        EXPECT_EQ(little32(onDisc, 4), 36 + firstBytes);
        EXPECT_EQ(little32(onDisc, 40), firstBytes);
        EXPECT_EQ(little32(onDisc, 24), 22050u);
        EXPECT_EQ(static_cast<unsigned char>(onDisc[34]), 8 * sampleBytes);

        wav.write(samples.data() + firstBytes, 1001);
        ASSERT_TRUE(wav.close());
        EXPECT_FALSE(wav.isOpen());
        onDisc = readFile(path);
        const size_t all = samples.size();
        // An odd chunk is padded to an even length, which only the RIFF size counts.
        const size_t pad = all % 2;
        ASSERT_EQ(onDisc.size(), 44 + all + pad);
        EXPECT_EQ(little32(onDisc, 4), 36 + all + pad);
        EXPECT_EQ(little32(onDisc, 40), all);
        EXPECT_EQ(onDisc.compare(44, all, std::string(samples.begin(), samples.end())), 0);
    }

    // Over a take kept before: that one stays as it was until the new one is whole, which then
    // takes its place and its mode; the new one is a whole WAV at every moment meanwhile.
    const fs::path earlier = dir / "take1.wav";
    const std::string before = readFile(earlier);
    fs::permissions(earlier, fs::perms(0640));
    {
        velmorin::recordings::WavWriter again;
        ASSERT_TRUE(again.open(earlier.string(), 44100, 2));
        const std::vector<uint8_t> samples = pattern(600, 3);
        again.write(samples.data(), 300);
        EXPECT_EQ(readFile(earlier), before);
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names.size(), 3u) << "the new take beside the old";
        ASSERT_TRUE(again.close());
        const std::string now = readFile(earlier);
        ASSERT_EQ(now.size(), 44u + 600u);
        EXPECT_EQ(little32(now, 40), 600u);
        EXPECT_EQ(now.compare(44, 600, std::string(samples.begin(), samples.end())), 0);
        EXPECT_EQ(fs::status(earlier).permissions() & fs::perms::all, fs::perms(0640));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    }

    velmorin::recordings::WavWriter full;
    if (fs::exists("/dev/full")) {
        const velmorin::report::Result opened = full.open("/dev/full", 44100, 2);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.reason(), "/dev/full: cannot write: No space left on device");
    }
}

} // namespace
