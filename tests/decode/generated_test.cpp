// Byte streams rendered by the tape-signal generator come back byte for byte through
// calibration, the start-bit hunt and the byte decoder, whatever the rate, shape and
// orientation of the signal.
#include "decode/bits.h"
#include "decode_fixture.h"
#include "renderings.h"

#include <gtest/gtest.h>

using namespace velmorin;

namespace {

using decodetest::DecoderFixture;

// Every byte value, with the patterns that stress the framing (long runs of '0' and '1'
// cycles) next to each other.
std::vector<uint8_t> streamBytes()
{
    std::vector<uint8_t> bytes = {0x2A, 0x00, 0xFF, 0x00, 0x55, 0xAA, 0xFF, 0xFF, 0x01, 0x80, 0x7F, 0xFE};
    for (int v = 0; v < 256; ++v)
        bytes.push_back(static_cast<uint8_t>(v));
    return bytes;
}

class GeneratedStream : public DecoderFixture {
protected:
    // Renders lead tone, the bytes and a trailer, and decodes them as the block reader does:
    // the first byte's start bit is taken by the hunt.
    void expectRoundTrip(const tapegen::SignalSettings& settings, const std::vector<uint8_t>& bytes)
    {
        tapegen::SignalWriter writer(settings);
        writer.leadTone(1.0);
        writer.bytes(bytes);
        writer.leadTone(0.1);
        source.load(writer.take());
        calibrate();
        const float perFlank = static_cast<float>(settings.sampleRate) / (2 * 2400 * settings.speed);
        EXPECT_NEAR(bitTiming.meanFlankDistance, perFlank, perFlank * 0.05f);
        waitForStartBit();
        EXPECT_EQ(polarity, settings.inverted ? -1 : 1);
        std::vector<uint8_t> decoded;
        decoded.push_back(static_cast<uint8_t>(readByte(true)));
        for (size_t i = 1; i < bytes.size(); ++i)
            decoded.push_back(static_cast<uint8_t>(readByte(false)));
        EXPECT_EQ(decoded, bytes);
        const std::string log = logText();
        EXPECT_EQ(log.find("bad bit"), std::string::npos) << log;
        EXPECT_EQ(log.find("extra stop bit"), std::string::npos) << log;
    }
};

class GeneratedStreamRendering : public GeneratedStream,
                                 public ::testing::WithParamInterface<decodetest::Rendering> {};

TEST_P(GeneratedStreamRendering, DecodesEveryByte)
{
    expectRoundTrip(decodetest::settingsFor(GetParam()), streamBytes());
}

INSTANTIATE_TEST_SUITE_P(RatesPolaritiesShapes, GeneratedStreamRendering, decodetest::allRenderings(),
                         decodetest::renderingName);

// The timing comes from the lead tone alone, so a tape running off speed, a weak or
// off-centre signal and some noise decode all the same.
TEST_F(GeneratedStream, ToleratesWhatRealTapesDo)
{
    struct Row {
        const char* title;
        int rate;
        double speed, amplitude, dcOffset, noise;
    };
    const Row rows[] = {
        {"3 % fast", 44100, 1.03, 100, 0, 0},
        {"3 % slow", 22050, 0.97, 100, 0, 0},
        {"weak", 44100, 1.0, 12, 0, 0},
        {"off centre", 48000, 1.0, 60, -40, 0},
        {"noisy", 44100, 1.0, 100, 0, 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.title);
        resetSignalState();
        debugLog.close();
        debugLog.open(logFile(), std::ios::trunc);
        tapegen::SignalSettings settings;
        settings.sampleRate = row.rate;
        settings.speed = row.speed;
        settings.amplitude = row.amplitude;
        settings.dcOffset = row.dcOffset;
        settings.noise = row.noise;
        expectRoundTrip(settings, streamBytes());
    }
}

} // namespace
