// The robust decoder over arbitrary bytes taken as samples (as floats, or as unsigned 8-bit
// samples when the first byte is odd), at a rate, baud option and piece size the first bytes
// choose. It must never crash or hang, and every block it calls good must hold both CRCs.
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
    }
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
    return 0;
}
