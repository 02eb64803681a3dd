// The robust decoder on a take's signal: blocks with their soft values, repaired where the
// CRCs allow, handed on as they end; and the take's tape as the decoder heard it.
#include "rescue/decoders.h"

#include "htmlreport/html_report.h"
#include "robust/robust.h"

#include <stdexcept>

namespace velmorin::rescue {

namespace {

class Collector final : public robust::SignalSink {
public:
    Collector(int take, const OnBlock& onBlock, size_t traces) : take(take), onBlock(onBlock), traces(traces) {}
    void block(tape::Block&& b) override
    {
        b.take = take;
        // A block read cleanly is taken as read by the merge of takes and drawn by no report,
        // and so is a repaired one beyond those the report may draw (none when no report is
        // made): their soft values would only hold hours of tape in memory. A damaged block
        // keeps them for the merge.
        const bool drawable = traces > 0 && repairedWithSoft < htmlreport::drawnPlaces;
        if (b.state == tape::BlockState::ok || (tape::isGood(b.state) && !drawable))
            b.soft = std::vector<float>();
        else if (tape::isGood(b.state))
            ++repairedWithSoft;
        if (!b.trace.empty())
            keepTrace(b);
        blocks.push_back(std::move(b));
        onBlock(blocks.back());
    }
    std::vector<tape::Block> blocks;

private:
    // The block's trace kept while there is room, or in place of a repaired block's when it
    // is damaged: a damaged block's picture matters more.
    void keepTrace(tape::Block& b)
    {
        if (withTrace.size() < traces) {
            withTrace.push_back(blocks.size());
            return;
        }
        const bool damaged = !tape::isGood(b.state);
        for (size_t k = withTrace.size(); damaged && k-- > 0;) {
            tape::Block& kept = blocks[withTrace[k]];
            if (tape::isGood(kept.state)) {
                drop(kept);
                withTrace.erase(withTrace.begin() + static_cast<std::ptrdiff_t>(k));
                withTrace.push_back(blocks.size());
                return;
            }
        }
        drop(b);
    }
    static void drop(tape::Block& b)
    {
        b.trace = {};
        b.traceDropped = true;
    }

    int take;
    const OnBlock& onBlock;
    size_t traces;
    std::vector<size_t> withTrace;  // the blocks that keep their traces, in tape order
    size_t repairedWithSoft = 0;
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
    decoded.blocks = std::move(collector.blocks);
    return decoded;
}

} // namespace velmorin::rescue
