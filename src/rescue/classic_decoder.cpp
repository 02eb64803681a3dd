// The classic decoder, as velmorin runs it, on a float signal: every attempt at a block that
// got as far as its name becomes a tape block, cut short where it broke off.
#include "rescue/decoders.h"

#include "blocks/classic_decoding.h"
#include "blocks/listing.h"
#include "sources/sample_source.h"

#include <algorithm>
#include <cmath>

namespace velmorin::rescue {

namespace {

// The conditioned signal peaks near this; the classic decoder wants a swing of about 100 on
// its 8-bit scale, as a healthy recording gives.
constexpr float conditionedPeak = 0.8f;
constexpr float classicScale = 100.0f / conditionedPeak;

// Unsigned 8-bit samples from the float signal, a buffer at a time, laid open as a span
// (all but the last sample of each buffer); the end rule of the file sources: atEnd turns true
// during the call that hands out the last sample.
class FloatSampleSource final : public SampleSource {
public:
    explicit FloatSampleSource(recordings::SignalSource& signal) : signal(signal) { fill(); }
    bool open(const char*) override { return true; }
    bool close() override { return true; }
    int32_t nextSample() override
    {
        if (count == 0)
            return -1;
        const size_t at = static_cast<size_t>(direct.next - bytes);
        const uint8_t value = bytes[at];
        if (at + 1 == count)
            fill();
        else
            direct.next = bytes + at + 1;
        return value;
    }
    bool atEnd() override { return count == 0; }

private:
    void fill()
    {
        count = signal.read(floats, std::size(floats));
        for (size_t i = 0; i < count; ++i) {
            const float x = std::isfinite(floats[i]) ? floats[i] : 0.0f;
            bytes[i] = static_cast<uint8_t>(std::lround(std::clamp(128.0f + x * classicScale, 0.0f, 255.0f)));
        }
        direct.next = bytes;
        direct.end = count == 0 ? bytes : bytes + count - 1;
    }
    recordings::SignalSource& signal;
    float floats[8192];
    uint8_t bytes[8192];
    size_t count = 0;
};

// Every block the classic reader hands on, placed in the take, to the caller as it comes.
class BlockCollector final : public tape::BlockSink {
public:
    BlockCollector(int take, double rate, const OnBlock& onBlock) : take(take), rate(rate), onBlock(onBlock) {}
    void block(tape::Block&& b) override
    {
        b.take = take;
        b.start = static_cast<double>(b.startSample) / rate;
        b.end = static_cast<double>(b.endSample) / rate;
        blocks.push_back(std::move(b));
        onBlock(blocks.back());
    }
    std::vector<tape::Block> blocks;

private:
    int take;
    double rate;
    const OnBlock& onBlock;
};

} // namespace

DecodedSignal decodeClassic(recordings::SignalSource& signal, int take, const OnBlock& onBlock, size_t, Transcribe)
{
    // The classic decoder keeps no traces.
    const double rate = signal.rate() > 0 ? signal.rate() : 1;
    FloatSampleSource source(signal);
    SilentListing listing;
    BlockCollector collector(take, rate, onBlock);
    decodeBlocks(source, listing, collector);
    DecodedSignal decoded;
    decoded.blocks = std::move(collector.blocks);
    return decoded;
}

} // namespace velmorin::rescue
