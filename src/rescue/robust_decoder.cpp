// The robust decoder on a take's signal: blocks with their soft values, repaired where the
// CRCs allow, handed on as they end.
#include "rescue/decoders.h"

#include "robust/robust.h"

#include <stdexcept>

namespace velmorin::rescue {

namespace {

class Collector final : public robust::SignalSink {
public:
    Collector(int take, const OnBlock& onBlock) : take(take), onBlock(onBlock) {}
    void block(tape::Block&& b) override
    {
        b.take = take;
        // A block read cleanly is taken as read by the merge of takes and drawn by no report:
        // its soft values would only hold hours of tape in memory.
        if (b.state == tape::BlockState::ok) {
            b.soft = std::vector<float>();
            b.trace = {};
        }
        blocks.push_back(std::move(b));
        onBlock(blocks.back());
    }
    std::vector<tape::Block> blocks;

private:
    int take;
    const OnBlock& onBlock;
};

} // namespace

std::vector<tape::Block> decodeRobust(recordings::SignalSource& signal, int take, const OnBlock& onBlock)
{
    Collector collector(take, onBlock);
    try {
        robust::Decoder decoder(signal.rate(), robust::Options{}, collector);
        std::vector<float> buffer(8192);
        while (const size_t n = signal.read(buffer.data(), buffer.size()))
            decoder.feed(std::span<const float>(buffer.data(), n));
        decoder.finish();
    } catch (const std::invalid_argument&) {
        // A rate no decoder can work at: nothing decoded.
    }
    return std::move(collector.blocks);
}

} // namespace velmorin::rescue
