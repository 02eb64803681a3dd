// The robust decoder over arbitrary bytes taken as samples (as floats, or as unsigned 8-bit
// samples when the first byte is odd), at a rate, baud option and piece size the first bytes
// choose. It must never crash or hang, and every block it calls good must hold both CRCs.
// With the timeline on (a bit of the second byte), every block has a place in it that holds
// its bytes' bits, and the timeline's stretches follow one another.
#include "fuzz_support.h"
#include "robust/robust.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Check : velmorin::robust::SignalSink {
    void block(velmorin::tape::Block&& b) override
    {
        fuzzing::require(b.soft.size() == b.bytes.size() * 8, "soft values do not match the bytes");
        if (velmorin::tape::isGood(b.state)) {
            const velmorin::tape::Block again = velmorin::tape::parseBlock(b.bytes);
            fuzzing::require(again.state == velmorin::tape::BlockState::ok, "a block called good fails its CRCs");
        }
        fuzzing::require(b.trace->bits.size() == b.trace->soft.size(), "a trace whose bits and soft values differ");
        sizes.push_back(b.bytes.size());
    }
    std::vector<size_t> sizes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const double rates[] = {8000, 11025, 22050, 44100, 48000, 96000, 1000, 192000};
    velmorin::robust::Options options;
    options.baud = (data[1] & 3) == 1 ? 1200 : (data[1] & 3) == 2 ? 300 : 0;
    options.repair = (data[1] & 4) == 0;
    options.timeline = (data[1] & 8) != 0;
    const size_t piece = 1 + data[2] * 37u;
    const bool asBytes = (data[0] & 1) != 0;
    Check sink;
    velmorin::robust::Decoder decoder(rates[(data[0] >> 1) & 7], options, sink);
    std::vector<float> samples;
    if (asBytes) {
        for (size_t i = 3; i < size; ++i)
            samples.push_back((static_cast<float>(data[i]) - 128.0f) / 100.0f);
    } else {
        for (size_t i = 3; i + 4 <= size; i += 4) {
            float x;
            std::memcpy(&x, data + i, 4);
            samples.push_back(x);
        }
    }
    for (size_t at = 0; at < samples.size(); at += piece)
        decoder.feed(std::span<const float>(samples).subspan(at, std::min(piece, samples.size() - at)));
    decoder.finish();
    if (options.timeline) {
        const velmorin::tape::Timeline& t = decoder.timeline();
        fuzzing::require(decoder.places().size() == sink.sizes.size(), "a block without its place");
        for (size_t i = 0; i < sink.sizes.size(); ++i) {
            const velmorin::tape::BlockPlace& p = decoder.places()[i];
            fuzzing::require(p.begin.stretch < t.size() && p.end.stretch == p.begin.stretch, "a place outside the timeline");
            fuzzing::require(p.end.bit <= t[p.begin.stretch].count && p.end.bit - p.begin.bit == sink.sizes[i] * 10,
                             "a place that does not hold the block's bytes");
        }
        for (size_t i = 1; i < t.size(); ++i)
            fuzzing::require(t[i].start >= t[i - 1].start && t[i].seconds >= 0, "stretches out of order");
    }
    return 0;
}
