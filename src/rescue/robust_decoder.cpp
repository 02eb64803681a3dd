// The robust decoder on a take's signal: blocks with their soft values, repaired where the
// CRCs allow, handed on as they end; and the take's tape as the decoder heard it.
#include "rescue/decoders.h"

#include "rescue/kept_blocks.h"
#include "robust/robust.h"

#include <stdexcept>

namespace velmorin::rescue {

namespace {

class Collector final : public robust::SignalSink {
public:
    Collector(int take, const OnBlock& onBlock, size_t traces) : kept(traces), take(take), onBlock(onBlock) {}
    void block(tape::Block&& b) override
    {
        b.take = take;
        onBlock(kept.add(std::move(b)));
    }
    KeptBlocks kept;

private:
    int take;
    const OnBlock& onBlock;
};

} // namespace

DecodedSignal decodeRobust(recordings::SignalSource& signal, int take, const OnBlock& onBlock, size_t traces,
                           Transcribe transcribe)
{
    Collector collector(take, onBlock, traces);
    DecodedSignal decoded;
    try {
        robust::Options options;
        options.timeline = transcribe != Transcribe::none;
        options.timelineSoft = transcribe == Transcribe::tapeAndSoft;
        robust::Decoder decoder(signal.rate(), options, collector);
        std::vector<float> buffer(8192);
        while (const size_t n = signal.read(buffer.data(), buffer.size()))
            decoder.feed(std::span<const float>(buffer.data(), n));
        decoder.finish();
        decoded.places = decoder.places();
        decoded.timeline = decoder.takeTimeline();
    } catch (const std::invalid_argument&) {
        // A rate no decoder can work at: nothing decoded.
    }
    decoded.blocks = std::move(collector.kept.blocks);
    return decoded;
}

} // namespace velmorin::rescue
