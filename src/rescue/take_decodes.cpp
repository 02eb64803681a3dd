/*
 * Decodes a take through a counter that measures its length, directly or on a thread for each take
 * added. Threads start in ticket order and share busy and started under the mutex. Results wait in
 * running until taken; running and added are used without the lock, so add, has and take belong on
 * one thread.
 */
#include "rescue/take_decodes.h"

#include <algorithm>
#include <thread>

namespace velmorin::rescue {

namespace {

// A signal passed through as it is, its samples counted: the take's length.
class Counted final : public recordings::SignalSource {
public:
    explicit Counted(recordings::SignalSource& inner) : inner(inner) {}
    double rate() const override { return inner.rate(); }
    size_t read(float* out, size_t max) override
    {
        const size_t n = inner.read(out, max);
        samples += n;
        return n;
    }
    std::string failure() const override { return inner.failure(); }
    // 88200 samples at a rate of 44100 give 2 seconds; a rate of zero gives 0.
    double seconds() const { return inner.rate() > 0 ? static_cast<double>(samples) / inner.rate() : 0; }

private:
    recordings::SignalSource& inner;
    uint64_t samples = 0;
};

} // namespace

DecodedTake decodeSignal(std::unique_ptr<recordings::SignalSource> source, int take, DecoderKind kind, const OnBlock& onBlock,
                         size_t traces, Transcribe transcribe)
{
    const DecoderInfo& decoder = decoderFor(kind);
    std::unique_ptr<recordings::SignalSource> signal =
        decoder.conditioned ? recordings::conditioned(std::move(source)) : std::move(source);
    Counted counted(*signal);
    DecodedTake decoded;
    DecodedSignal signalDecoded = decoder.decode(counted, take, onBlock, traces, transcribe);
    decoded.blocks = std::move(signalDecoded.blocks);
    decoded.timeline = std::move(signalDecoded.timeline);
    decoded.places = std::move(signalDecoded.places);
    decoded.seconds = counted.seconds();
    decoded.failure = signal->failure();
    return decoded;
}

DecodesAhead::DecodesAhead(DecoderKind kind, unsigned threads, size_t traces)
    : kind(kind), threads(std::max(1u, threads)), traces(traces)
{
}

// The threads reach the mutex and counters through this, so they must end before the members go.
DecodesAhead::~DecodesAhead()
{
    for (auto& [take, future] : running)
        if (future.valid())
            future.wait();
}

unsigned DecodesAhead::spareCores()
{
    // This is 0 when the count is unknown, which gives 1; 8 cores give 7.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 2 ? cores - 1 : 1;
}

void DecodesAhead::add(int take, std::unique_ptr<recordings::SignalSource> source)
{
    // Each thread waits for a free place and for the takes added before it to have started.
    const unsigned ticket = added++;
    running[take] = std::async(std::launch::async, [this, take, ticket, source = std::move(source)]() mutable {
        {
            std::unique_lock lock(mutex);
            // With threads at 2, ticket 2 waits until 0 and 1 have started and one of them is
            // done.
            freed.wait(lock, [&] { return started == ticket && busy < threads; });
            ++started;
            ++busy;
            // Wakes all, since only the next ticket can go and notify_one might pick another.
            freed.notify_all();
        }
        // Gives the place back even when decoding throws; otherwise later tickets could wait
        // forever.
        struct Release {
            DecodesAhead& ahead;
            ~Release()
            {
                std::lock_guard lock(ahead.mutex);
                --ahead.busy;
                ahead.freed.notify_all();
            }
        } release{*this};
        return decodeSignal(std::move(source), take, kind, [](const tape::Block&) {}, traces);
    });
}

DecodedTake DecodesAhead::take(int take)
{
    auto it = running.find(take);
    // The take must have been added and not yet taken; it leaves the map even if get() throws.
    std::future<DecodedTake> future = std::move(it->second);
    running.erase(it);
    return future.get();
}

} // namespace velmorin::rescue
