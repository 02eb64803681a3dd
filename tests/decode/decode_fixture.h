// What the decoder tests share: a memory source that keeps its samples, a builder of
// hand-made signals in centred units, and a fixture with a decoder of its own whose debug
// console writes to a file.
#pragma once

#include "decode/bits.h"
#include "decode/calibrate.h"
#include "decode/decoder.h"
#include "decode/signal.h"
#include "report/report.h"
#include "sources/memory_source.h"
#include "support/run_program.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace decodetest {

using namespace velmorin;

// The memory source with the recording it reads kept alongside, so that a temporary
// recording can be handed over.
struct HeldRecording {
    void load(std::vector<uint8_t> recording)
    {
        samples = std::move(recording);
        memory.load(samples);
    }
    std::vector<uint8_t> samples;
    MemorySource memory;
};

// A signal written in centred units (raw sample - 127).
class Wave {
public:
    Wave& level(int centred, int count)
    {
        for (int i = 0; i < count; ++i)
            raw.push_back(static_cast<uint8_t>(centred + 127));
        return *this;
    }

    // Stretches alternating between low and high, low first, the given lengths.
    Wave& stretches(const std::vector<int>& lengths, int high = 64, int low = -64)
    {
        bool isHigh = false;
        for (int length : lengths) {
            level(isHigh ? high : low, length);
            isHigh = !isHigh;
        }
        return *this;
    }

    // A square wave whose flank distances, as nextFlank measures them from start-up
    // (levels 0, counting from sample 0, first call rising), are the given ones. Each
    // flank falls on the first sample of a new stretch, so the first stretch is one short
    // and the last flank gets a stretch of its own one sample long.
    Wave& flanksFromStart(const std::vector<int>& distances, int high = 64, int low = -64)
    {
        std::vector<int> lengths(distances);
        lengths.front() -= 1;
        lengths.push_back(1);
        return stretches(lengths, high, low);
    }

    // One cycle of n samples as skipCycle times it, when the newest sample already taken
    // is the first of a high stretch: the rest of the high half, the low half, and the
    // first sample of the next high stretch.
    Wave& cycle(int n)
    {
        return level(64, (n + 1) / 2 - 1).level(-64, n / 2).level(64, 1);
    }

    // Bits for bitLength 40: '0' one cycle of 40, '1' two of 20, a bad bit two of 10.
    Wave& bit(int value)
    {
        if (value == 0)
            return cycle(40);
        const int half = value == 1 ? 20 : 10;
        return cycle(half).cycle(half);
    }

    Wave& bits(const std::vector<int>& values)
    {
        for (int v : values)
            bit(v);
        return *this;
    }

    size_t size() const { return raw.size(); }
    const std::vector<uint8_t>& samples() const { return raw; }

private:
    std::vector<uint8_t> raw;
};

// A fresh decoder for every test. Its state and steps go by the names the decoder has
// for them, so a test reads sampleCount or calls nextFlank(1) on this fixture's decoder.
class DecoderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debugLog.open(logFile());
        ASSERT_TRUE(debugLog.is_open());
    }

    void TearDown() override
    {
        debugLog.close();
        debugLog.clear();
    }

    // The wave and then one sample that only ends the input, so every sample of the wave
    // is decoded and the end arrives at sample number wave.size() + 1.
    void feed(const Wave& wave)
    {
        std::vector<uint8_t> samples = wave.samples();
        samples.push_back(127);
        decoder.releaseSpan();
        source.load(std::move(samples));
    }

    void feedRaw(std::vector<uint8_t> samples)
    {
        decoder.releaseSpan();
        source.load(std::move(samples));
    }

    // Levels of a settled square wave of +-64, with the first sample of a high stretch as
    // the newest sample: where a cycle or a bit begins.
    void settleOnRisingEdge(int32_t atSample = 500)
    {
        SampleRing.push(64);
        highLevel = 64;
        lowLevel = -64;
        sampleCount = atSample;
    }

    std::filesystem::path logFile() const { return scratch / "debug.txt"; }

    std::string logText()
    {
        debugLog.flush();
        return readFile(logFile());
    }

    void resetSignalState() { decoder.resetSignalState(); }
    int32_t readSample() { return velmorin::readSample(decoder); }
    double nextFlank(int direction) { return velmorin::nextFlank(decoder, direction); }
    void skipCycle() { velmorin::skipCycle(decoder); }
    void calibrate() { velmorin::calibrate(decoder); }
    int32_t waitForStartBit() { return velmorin::waitForStartBit(decoder); }
    int readBit() { return velmorin::readBit(decoder); }
    void readStartBit() { velmorin::readStartBit(decoder); }
    void readStopBit() { velmorin::readStopBit(decoder); }
    int readByte(bool startBitRead) { return velmorin::readByte(decoder, startBitRead); }

    HeldRecording source;
    ScratchDir scratch;
    ClassicDecoder decoder{source.memory};
    int32_t& sampleCount = decoder.sampleCount;
    int32_t& lastFlankCount = decoder.lastFlankCount;
    int32_t& polarity = decoder.polarity;
    int32_t& lowLevel = decoder.lowLevel;
    int32_t& highLevel = decoder.highLevel;
    CentredSampleRing& SampleRing = decoder.SampleRing;
    BitTiming& bitTiming = decoder.bitTiming;
    std::ofstream& debugLog = decoder.debugLog;
};

} // namespace decodetest
