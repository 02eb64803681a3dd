// The takes of a run decoded side by side: each on a thread of its own, as many at once as the
// machine has cores, while the run lists the takes before it. A take's decoding keeps to its
// own signal and decoder, so the blocks are those of a take decoded alone.
#pragma once

#include "htmlreport/html_report.h"
#include "rescue/decoders.h"

#include <condition_variable>
#include <cstddef>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmorin::rescue {

// What a take's decoding gives: its blocks in tape order, the tape as the decoder heard it
// (empty when the decoder gives none), its length, and why its signal ended before its end
// (empty when it did not).
struct DecodedTake {
    std::vector<tape::Block> blocks;
    tape::Timeline timeline;
    std::vector<tape::BlockPlace> places;  // each block's place in timeline
    double seconds = 0;
    std::string failure;
};

// The signal traces a take keeps: as many as the report draws, none when there is no report.
constexpr size_t keptTraces(bool report)
{
    return report ? htmlreport::tracePictures : 0;
}

// Decodes one take's whole signal (through the conditioner when the decoder wants it),
// showing each block to onBlock as it is decoded, keeping at most traces signal traces; its
// timeline without soft values when the take is merged with no other.
DecodedTake decodeSignal(std::unique_ptr<recordings::SignalSource> source, int take, DecoderKind kind, const OnBlock& onBlock,
                         size_t traces = htmlreport::tracePictures, Transcribe transcribe = Transcribe::tapeAndSoft);

class DecodesAhead {
public:
    // At most threads decodings at once (at least one), each keeping at most traces signal traces.
    DecodesAhead(DecoderKind kind, unsigned threads, size_t traces = htmlreport::tracePictures);
    // Waits for every decoding still running.
    ~DecodesAhead();
    DecodesAhead(const DecodesAhead&) = delete;
    DecodesAhead& operator=(const DecodesAhead&) = delete;

    // Starts decoding take's signal, or queues it until a thread is free.
    void add(int take, std::unique_ptr<recordings::SignalSource> source);
    bool has(int take) const { return running.count(take) != 0; }
    // Waits for the take's decoding and hands it over (its blocks shown to no one yet);
    // rethrows what the decoding threw.
    DecodedTake take(int take);

    // The threads worth running beside this one: the cores less one, at least one.
    static unsigned spareCores();

private:
    DecoderKind kind;
    unsigned threads;
    size_t traces;
    unsigned busy = 0;
    unsigned added = 0;
    unsigned started = 0;
    std::mutex mutex;
    std::condition_variable freed;
    std::map<int, std::future<DecodedTake>> running;
};

} // namespace velmorin::rescue
