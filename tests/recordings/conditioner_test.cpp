// The conditioner: a quiet recording with DC and mains hum decodes like a loud clean one, the
// level stays bounded, and silence is not lifted into loud noise.
#include "recordings/recordings.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace velmorin;

namespace {

constexpr int rate = 22050;

std::vector<uint8_t> generatedTape()
{
    tapegen::SignalSettings signal;
    signal.sampleRate = rate;
    tapegen::TapeLayout layout;
    layout.firstLeadSeconds = 1.0;
    layout.gapSeconds = 0.5;
    tapegen::TapeWriter writer(signal, layout);
    writer.gap(0.5);
    writer.addFile({"QUIET", 0x1900, 0x8023, std::vector<uint8_t>(600, 0xC3), false});
    writer.addFile({"NEXT", 0x1900, 0x8023, {1, 2, 3, 4}, true});
    writer.leadTone(0.3);
    return writer.samples();
}

std::vector<uint8_t> toBytes(const std::vector<float>& samples)
{
    std::vector<uint8_t> out;
    for (float s : samples)
        out.push_back(static_cast<uint8_t>(std::clamp(std::lround(128 + 127 * s), 0L, 255L)));
    return out;
}

std::string decodeRaw(const std::vector<uint8_t>& samples, int* status = nullptr)
{
    ScratchDir dir;
    writeFile(dir / "tape.raw", std::vector<unsigned char>(samples.begin(), samples.end()));
    const ProgramResult result = runVelmorin({"-r", (dir / "tape.raw").string()});
    if (status)
        *status = result.status;
    return result.out;
}

} // namespace

TEST(Conditioner, AQuietRecordingWithDcAndHumDecodesLikeALoudOne)
{
    const std::vector<uint8_t> loud = generatedTape();
    int status = -1;
    const std::string expected = decodeRaw(loud, &status);
    ASSERT_EQ(status, 0);
    ASSERT_NE(expected.find("NEXT"), std::string::npos);

    struct Case {
        double dB;       // the tape's peak below full scale
        double dc;       // offset
        double hum;      // 50 Hz, and half of it at 150 Hz
    // Far beyond full scale too, as float audio may be: any finite level.
    } cases[] = {{-48, 0.05, 0.01}, {-60, 0.05, 0.001}, {0, 0, 0}, {200, 0, 0}, {600, 1e29, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dB);
        // At -48 dBFS the offset and the hum are each louder than the tape itself.
        const double scale = std::pow(10.0, c.dB / 20) / (100.0 / 128);
        std::vector<float> samples;
        for (size_t i = 0; i < loud.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            samples.push_back(static_cast<float>(scale * (loud[i] - 128.0) / 128 + c.dc +
                                                 c.hum * std::sin(2 * std::numbers::pi * 50 * t) +
                                                 c.hum / 2 * std::sin(2 * std::numbers::pi * 150 * t)));
        }
        recordings::Conditioner conditioner(rate);
        // In pieces of different sizes, as a source hands them out.
        for (size_t at = 0, piece = 1; at < samples.size(); at += piece, piece = piece * 3 % 5000 + 1)
            conditioner.process(samples.data() + at, std::min(piece, samples.size() - at));
        float peak = 0;
        for (float s : samples)
            peak = std::max(peak, std::fabs(s));
        EXPECT_LE(peak, recordings::Conditioner::target);
        EXPECT_GT(peak, 0.7f);
        EXPECT_EQ(decodeRaw(toBytes(samples)), expected);
    }
}

TEST(Conditioner, DoesNotLiftSilenceIntoLoudNoise)
{
    uint32_t state = 99;
    auto hiss = [&](double level) {
        state = state * 1103515245u + 12345u;
        return static_cast<float>(level * ((state >> 16) / 32768.0 - 1));
    };
    struct Case {
        const char* what;
        double toneLevel;   // 2400 Hz for a second first; 0 for none
        double hissLevel;   // then two seconds of this
        float loudest;      // the hiss may come out no louder than this
    } cases[] = {
        {"digital silence", 0, 0, 0.0f},
        {"faint hiss alone (-90 dBFS)", 0, 3e-5, 0.1f},
        {"faint hiss after a loud tone", 0.5, 3e-5, 0.01f},
        {"hiss after a quiet tone (-48 dBFS)", 0.004, 1e-4, 0.25f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> samples;
        for (int i = 0; i < rate; ++i)
            samples.push_back(static_cast<float>(c.toneLevel * std::sin(2 * std::numbers::pi * 2400 * i / rate)));
        for (int i = 0; i < 2 * rate; ++i)
            samples.push_back(hiss(c.hissLevel));
        recordings::Conditioner conditioner(rate);
        conditioner.process(samples.data(), samples.size());
        float tonePeak = 0, hissPeak = 0;
        for (int i = rate / 2; i < rate; ++i)
            tonePeak = std::max(tonePeak, std::fabs(samples[static_cast<size_t>(i)]));
        for (size_t i = static_cast<size_t>(rate) + rate / 10; i < samples.size(); ++i)
            hissPeak = std::max(hissPeak, std::fabs(samples[i]));
        if (c.toneLevel > 0) {
            EXPECT_GT(tonePeak, 0.7f);
        }
        EXPECT_LE(hissPeak, c.loudest);
    }
}
