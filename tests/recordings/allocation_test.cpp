// Reading a recording allocates nothing per sample: once open and started, the sources and
// the conditioner hand out samples from buffers they already have.
#include "recordings/recordings.h"
#include "support/allocation_counter.h"
#include "support/run_program.h"
#include "tools/tape_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

// Opens a stereo WAV, a CSW and a raw file, puts the conditioner behind each and counts the
// allocations made while the rest of the signal is read. The first read happens before the counter
// exists, so set-up on first use is not counted. The checks stand outside the counted scope,
// because building their messages may allocate.
TEST(RecordingAllocations, ReadingAndConditioningAllocateNothingPerSample)
{
    ScratchDir dir;
    const int rate = 22050;
    std::vector<float> frames;
    for (int i = 0; i < 40 * rate; ++i) {  // longer than the stretch looked at for the channels
        const float tone = static_cast<float>(0.3 * std::sin(2 * 3.14159265358979 * 2400 * i / rate));
        // Left gets a low sawtooth of 0 to 0.06 and right the 2400 Hz tone, so only one channel
        // carries a tape-like signal.
        frames.push_back(0.01f * static_cast<float>(i % 7));
        frames.push_back(tone);
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    SNDFILE* file = sf_open((dir / "stereo.wav").c_str(), SFM_WRITE, &info);
    ASSERT_TRUE(file);
    sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size() / 2));
    sf_close(file);
    writeFile(dir / "pulses.csw", tapefiles::cswVersion2(rate, std::vector<uint32_t>(200000, 9), 2, false));
    writeFile(dir / "tape.raw", std::string(300000, '\x80'));

    for (const char* name : {"stereo.wav", "pulses.csw", "tape.raw"}) {
        SCOPED_TRACE(name);
        velmorin::recordings::Opened opened = velmorin::recordings::openRecording((dir / name).string(), {{}, rate});
        ASSERT_EQ(opened.error, "");
        auto signal = velmorin::recordings::conditioned(std::move(opened.signal));
        std::vector<float> buffer(4096);
        size_t total = signal->read(buffer.data(), buffer.size());
        long made = 0;
        {
            velmorin::testsupport::CountingAllocations counting;
            while (size_t n = signal->read(buffer.data(), buffer.size()))
                total += n;
            made = counting.allocations();
        }
        EXPECT_EQ(made, 0);
        // Guards against a source that ends early and so has nothing to allocate for; the shortest
        // of the three, the raw file, holds 300000 samples.
        EXPECT_GT(total, 250000u);
        EXPECT_EQ(signal->failure(), "");
    }
}
