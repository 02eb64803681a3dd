// The sound-card source over a scripted device and keyboard: the rate it asks for, the
// order in which it hands buffers back and forth, the stop keys, and a device that stops.
#include "sources/sound_card_source.h"
#include "support/lines_sink.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace velmorin;

namespace {

using namespace std::chrono_literals;

// The masks are bit flags: a device that offers both rates is the OR of the two, and ~both in the
// rate table stands for a device with neither.
constexpr uint32_t only22050 = formatMono8At22050;
constexpr uint32_t only44100 = formatMono8At44100;
constexpr uint32_t both = formatMono8At22050 | formatMono8At44100;
constexpr int32_t length = SoundCardSource::bufferLength;

// Byte i of the n-th buffer the device fills (n from 1): the first byte names the fill.
uint8_t filledByte(int fill, int32_t i)
{
    // From byte 1 on the value rises by one, modulo 256, from a start that moves by 31 with each
    // fill: fill 1 gives 1, 32, 33 and fill 2 gives 2, 63, 64. Two neighbouring fills therefore
    // differ at every index, and a sample from the wrong buffer shows at once.
    return static_cast<uint8_t>(i == 0 ? fill : (fill * 31 + i) % 256);
}

// A wave-input device on a thread of its own that fills queued buffers in queue order, at
// once or at the pace of a real device, and can stop filling, fail, or report lost samples
// on cue.
class FakeCapture final : public Capture {
public:
    std::vector<uint32_t> formats; // one entry per device
    bool acceptsOpen = true;
    int fillsBeforeStall = -1;     // after this many fills nothing more comes; -1: never
    int failingFill = -1;          // the device fails instead of making this fill
    // Keyed by the fill number, from 1; the value is added to the lost count just before that fill
    // is marked done.
    std::map<int, int64_t> lostBeforeFill;
    int32_t samplesPerSecond = 0;  // when not 0: a buffer is full only once its samples have come

    // Destroying a std::thread that is still joinable ends the program, so the thread is joined
    // even when a test leaves early on a failed ASSERT. The members it uses are destroyed only
    // after this body has run.
    ~FakeCapture() { halt(); }

    int32_t deviceCount() override { return static_cast<int32_t>(formats.size()); }
    uint32_t deviceFormats(int32_t device) override { return formats.at(static_cast<size_t>(device)); }
    // The call is logged before the scripted answer is given, so a refused open still leaves its
    // one line in the log.
    bool open(int32_t rate) override
    {
        log("open " + std::to_string(rate));
        return acceptsOpen;
    }
    void start() override
    {
        log("start");
        // Must be set before the thread is made: run() returns as soon as it finds running false.
        running = true;
        device = std::thread([this] { run(); });
    }
    void prepare(CaptureBuffer& buffer) override
    {
        std::lock_guard<std::mutex> hold(lock);
        // Buffers are named in the order they are first prepared, "1" and then "2", so the
        // expected logs need no addresses. C++17 evaluates the right side of the assignment first,
        // so names.size() does not yet count the new entry.
        if (!names.count(&buffer))
            names[&buffer] = std::to_string(names.size() + 1);
        buffer.prepared = true;
        calls.push_back("prepare " + names[&buffer]);
    }
    void queue(CaptureBuffer& buffer) override
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back("queue " + names[&buffer]);
        if (buffer.queued)
            faults.push_back("queued twice");
        // Cleared under the lock that waitUntilDone also takes, so a done flag left from the
        // previous fill cannot pass for the new one.
        buffer.done = false;
        buffer.queued = true;
        waiting.push_back(&buffer);
        wake.notify_all();
    }
    void unprepare(CaptureBuffer& buffer) override
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back("unprepare " + names[&buffer]);
        // A buffer may be let go only when it is off the queue and marked done, either by a fill
        // or by stop(). A breach is recorded, not asserted, and the tests compare faultLog() with
        // an empty list.
        if (buffer.queued || !buffer.done)
            faults.push_back("unprepared while the device held it");
        buffer.prepared = false;
    }
    void stop() override
    {
        log("stop");
        // The thread is joined before the lock is taken below. It needs the mutex to wake from its
        // wait, so joining while holding it would hang.
        halt();
        std::lock_guard<std::mutex> hold(lock);
        // Buffers still queued are given back without data. This is what lets a stalled or failed
        // device pass the check in unprepare() once it has been stopped.
        for (CaptureBuffer* buffer : waiting) {
            buffer->queued = false;
            buffer->done = true;
        }
        waiting.clear();
        delivered.notify_all();
    }
    void close() override { log("close"); }
    // The exchange reads and clears in one step, so a loss is handed over once and one added
    // meanwhile is not dropped.
    int64_t takeLostSamples() override { return lost.exchange(0); }
    bool failed() override { return broken; }
    bool waitUntilDone(const CaptureBuffer& buffer, std::chrono::milliseconds most) override
    {
        std::unique_lock<std::mutex> hold(lock);
        // A failure also ends the wait, so the caller need not sit out the whole limit. The result
        // is the done flag alone: a timeout and a failure both give false unless the buffer was
        // filled.
        delivered.wait_for(hold, most, [&] { return buffer.done.load(std::memory_order_acquire) || broken.load(); });
        return buffer.done.load(std::memory_order_acquire);
    }

    std::vector<std::string> callLog()
    {
        std::lock_guard<std::mutex> hold(lock);
        return calls;
    }
    std::vector<std::string> faultLog()
    {
        std::lock_guard<std::mutex> hold(lock);
        return faults;
    }
    // Copied under the lock because the device thread may still be appending when a test asks
    // before close().
    std::vector<std::string> fillTargets() // the buffer that each fill went into
    {
        std::lock_guard<std::mutex> hold(lock);
        return targets;
    }

private:
    void log(const std::string& call)
    {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(call);
    }
    void halt()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            // Changed under the lock, so the device thread cannot test the flag, miss the wake-up
            // and then sleep on.
            running = false;
            wake.notify_all();
        }
        // Both stop() and the destructor come through here; the second call finds nothing to join.
        if (device.joinable())
            device.join();
    }
    void run()
    {
        // The mutex is held for the whole loop and released only inside the two waits, which is
        // when queue(), stop() and the log readers get their turn.
        std::unique_lock<std::mutex> hold(lock);
        auto due = std::chrono::steady_clock::now(); // when the samples of the next fill have all come
        for (;;) {
            // A device that has stalled or has no buffers sleeps here until halt() wakes it.
            // Running is tested first, so a stop wins over buffers still waiting.
            wake.wait(hold, [this] { return !running || (!waiting.empty() && !stalled()); });
            if (!running)
                return;
            if (samplesPerSecond > 0) {
                // The due time grows from its own last value, not from the current time, so late
                // wake-ups do not add up. For 4,096 samples at 44,100 a second it moves by 92,879
                // microseconds; the product is about 4.1 thousand million, hence the 64-bit
                // arithmetic.
                due += std::chrono::microseconds(int64_t{waiting.front()->length} * 1000000 / samplesPerSecond);
                // True means the device was stopped before the buffer was full; reaching the due
                // time gives false and the fill goes ahead.
                if (wake.wait_until(hold, due, [this] { return !running; }))
                    return;
            }
            const int fill = fills + 1;
            if (fill == failingFill) {
                // The buffer stays in the waiting list, neither filled nor done, until stop()
                // gives it back.
                broken = true;
                delivered.notify_all();
                return;
            }
            CaptureBuffer* buffer = waiting.front();
            waiting.pop_front();
            for (int32_t i = 0; i < buffer->length; ++i)
                buffer->data[i] = filledByte(fill, i);
            fills = fill;
            targets.push_back(names[buffer]);
            // Added before the buffer is marked done, so a reader that sees fill n can already
            // collect the loss that came before it.
            if (lostBeforeFill.count(fill))
                lost += lostBeforeFill[fill];
            buffer->queued = false;
            // The release store comes last and pairs with the acquire loads in waitUntilDone:
            // whoever sees done also sees the bytes and the cleared queued flag.
            buffer->done.store(true, std::memory_order_release);
            delivered.notify_all();
        }
    }
    bool stalled() const { return fillsBeforeStall >= 0 && fills >= fillsBeforeStall; }

    // Guards the waiting list, the names, the logs and the fill count. The two atomics at the end
    // are also used without it, by failed() and takeLostSamples().
    std::mutex lock;
    std::condition_variable wake;      // the device's: a buffer was queued, or it stops
    std::condition_variable delivered; // the reader's: a buffer is done, or the device failed
    std::thread device;
    bool running = false;
    std::deque<CaptureBuffer*> waiting;
    std::map<const CaptureBuffer*, std::string> names;
    std::vector<std::string> calls, faults, targets;
    int fills = 0;
    std::atomic<bool> broken{false};
    std::atomic<int64_t> lost{0};
};

class FakeKeys final : public KeyPoll {
public:
    std::deque<int> typed;
    bool signalled = false;
    int begins = 0;
    int ends = 0;

    void begin() override { ++begins; }
    // Hands out one key a call and answers noKey on an empty queue instead of blocking, so the
    // queue's size shows how often the source has polled.
    int readKey() override
    {
        if (typed.empty())
            return noKey;
        const int key = typed.front();
        typed.pop_front();
        return key;
    }
    bool interrupted() override { return signalled; }
    void end() override { ++ends; }
};

// The log of a successful open. The order is part of the expectation: the device is started first,
// and both buffers are prepared before either is queued.
const std::vector<std::string> openingCalls(int32_t rate)
{
    return {"open " + std::to_string(rate), "start", "prepare 1", "prepare 2", "queue 1", "queue 2"};
}

struct RateCase {
    const char* title;
    std::vector<uint32_t> formats;
    bool acceptsOpen;
    bool opens;
    int32_t rate;      // asked of the device; 0: never opened
    std::string reason;
};

// GoogleTest finds this overload through the argument's type and prints the title in failure
// messages instead of the raw bytes of the row.
void PrintTo(const RateCase& c, std::ostream* os)
{
    *os << c.title;
}

class SoundCardRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SoundCardRate, BestDeviceDecidesTheRate)
{
    const RateCase& c = GetParam();
    FakeCapture capture;
    capture.formats = c.formats;
    capture.acceptsOpen = c.acceptsOpen;
    FakeKeys keys;
    LinesSink messages;
    SoundCardSource source(capture, keys, messages, 2s);

    EXPECT_EQ(source.open("ignored"), c.opens);
    EXPECT_EQ(source.failureReason(), c.reason);
    // Stays empty when no device suits, since the source must then not open anything. A refused
    // open leaves the open call alone, with no start after it.
    std::vector<std::string> expected;
    if (c.opens)
        expected = openingCalls(c.rate);
    else if (c.rate != 0)
        expected = {"open " + std::to_string(c.rate)};
    EXPECT_EQ(capture.callLog(), expected);
    EXPECT_EQ(keys.begins, c.opens ? 1 : 0);
    EXPECT_TRUE(source.close());
    // Keyboard polling is ended only if it was begun: after a failed open both counts stay 0,
    // although close() still returns true.
    EXPECT_EQ(keys.ends, keys.begins);
}

// One device with the 44,100 format is enough, wherever it stands in the list; 22,050 is asked for
// only when no device offers the higher rate. The last row alone has a rate without opening: the
// device was asked and refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, SoundCardRate,
    ::testing::Values(
        RateCase{"NoDevice", {}, true, false, 0, "No wave input devices installed"},
        RateCase{"Only22050", {only22050, only22050}, true, true, 22050, ""},
        RateCase{"One44100AmongOthers", {only22050, both, only22050}, true, true, 44100, ""},
        RateCase{"Only44100OnTheLastDevice", {0, only22050, only44100}, true, true, 44100, ""},
        RateCase{"NeitherFormat", {0, ~both}, true, false, 0, "No suitable devices found (1)"},
        RateCase{"DefaultInputRefuses", {both}, false, false, 44100, "No suitable wave devices found (2)"}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.title); });

// Each test makes its source as a local, so the source is destroyed before the device, keys and
// sink it refers to.
class SoundCardCapture : public ::testing::Test {
protected:
    SoundCardCapture() { capture.formats = {both}; }
    FakeCapture capture;
    FakeKeys keys;
    LinesSink messages;
};

TEST_F(SoundCardCapture, BuffersAlternateAndEverySampleCountsInOrder)
{
    SoundCardSource source(capture, keys, messages, 10s);
    ASSERT_TRUE(source.open(""));
    for (int fill = 1; fill <= 4; ++fill)
        for (int32_t i = 0; i < length; ++i) {
            const int32_t sample = source.nextSample();
            ASSERT_EQ(sample, filledByte(fill, i)) << "sample " << (fill - 1) * length + i + 1;
            ASSERT_FALSE(source.atEnd());
        }
    // Samples 1, 4,097 and 8,193 opened buffers 1, 2 and 1 again.
    const std::vector<std::string> targets = capture.fillTargets();
    // The device runs ahead of the reader. Six queue calls are expected by the end for four
    // buffers read, so fills 5 and 6 may already be logged and only the first four are compared.
    ASSERT_GE(targets.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(targets.begin(), targets.begin() + 4),
              (std::vector<std::string>{"1", "2", "1", "2"}));

    EXPECT_TRUE(source.close());
    std::vector<std::string> expected = openingCalls(44100);
    // With a working device both buffers are unprepared before the stop. The empty fault log shows
    // that each had been filled by then.
    for (const char* call : {"queue 1", "queue 2", "queue 1", "queue 2", "unprepare 1", "unprepare 2", "stop", "close"})
        expected.push_back(call);
    EXPECT_EQ(capture.callLog(), expected);
    EXPECT_EQ(capture.faultLog(), std::vector<std::string>{});
    EXPECT_EQ(keys.ends, 1);
    EXPECT_TRUE(source.close()); // a second close has nothing left to do
    EXPECT_EQ(capture.callLog(), expected);
}

TEST_F(SoundCardCapture, StopKeysEndTheInputForGood)
{
    // Every key gets its own device and keyboard, so neither an earlier end nor a used-up fill
    // carries over to the next round.
    for (int stopKey : {27, int('Q'), int('q')}) {
        FakeCapture device;
        device.formats = {only22050};
        FakeKeys typing;
        SoundCardSource source(device, typing, messages, 10s);
        ASSERT_TRUE(source.open(""));
        EXPECT_EQ(source.nextSample(), filledByte(1, 0));
        typing.typed = {stopKey};
        EXPECT_TRUE(source.atEnd()) << "key " << stopKey;
        // Stopped, but the device still delivers, and the end stays.
        for (int32_t i = 1; i < length + 10; ++i) {
            // Reads the rest of fill 1 and then the first ten samples of fill 2, so the crossing
            // into a new buffer is covered after the stop too.
            const int32_t fill = i < length ? 1 : 2;
            ASSERT_EQ(source.nextSample(), filledByte(fill, i % length));
            ASSERT_TRUE(source.atEnd());
        }
        EXPECT_TRUE(source.close());
        EXPECT_EQ(typing.ends, 1);
    }
}

TEST_F(SoundCardCapture, OtherKeysAreConsumedOneAtEachPoll)
{
    SoundCardSource source(capture, keys, messages, 10s);
    ASSERT_TRUE(source.open(""));
    keys.typed = {' ', 'a', 'x', 13, 'W', KeyPoll::otherKey, 255};
    const size_t typed = keys.typed.size();
    for (size_t poll = 1; poll <= typed; ++poll) {
        source.nextSample();
        EXPECT_FALSE(source.atEnd());
        // The queue shrinks by exactly one each round; a source that emptied it at one poll would
        // fail on the first.
        EXPECT_EQ(keys.typed.size(), typed - poll);
    }
    EXPECT_FALSE(source.atEnd());
    keys.typed = {' ', 'q', 'x'};
    // The space is taken by this poll and the q by the next. The third finds the end already set,
    // whatever key is left.
    EXPECT_FALSE(source.atEnd());
    EXPECT_TRUE(source.atEnd());
    EXPECT_TRUE(source.atEnd());
}

TEST_F(SoundCardCapture, SignalStopsLikeAKey)
{
    SoundCardSource source(capture, keys, messages, 10s);
    ASSERT_TRUE(source.open(""));
    EXPECT_FALSE(source.atEnd());
    keys.signalled = true;
    EXPECT_TRUE(source.atEnd());
    // The signal is withdrawn to show that the source remembers the stop and does not just pass on
    // the current answer of interrupted().
    keys.signalled = false;
    EXPECT_TRUE(source.atEnd());
}

// Each row uses one of the two numbers and switches the other off with -1.
struct StallCase {
    const char* title;
    int fillsBeforeStall;
    int failingFill;
};

void PrintTo(const StallCase& c, std::ostream* os)
{
    *os << c.title;
}

class SoundCardStall : public ::testing::TestWithParam<StallCase> {};

TEST_P(SoundCardStall, EndsTheInputOnceAndClosesWithoutWaiting)
{
    const StallCase& c = GetParam();
    FakeCapture capture;
    capture.formats = {both};
    capture.fillsBeforeStall = c.fillsBeforeStall;
    capture.failingFill = c.failingFill;
    FakeKeys keys;
    // A failing device must be noticed at once; a stalled one after the limit.
    const auto limit = c.failingFill > 0 ? 60s : std::chrono::milliseconds(50);
    const auto begun = std::chrono::steady_clock::now();
    LinesSink messages;
    SoundCardSource source(capture, keys, messages, limit);

    ASSERT_TRUE(source.open(""));
    // A failure at fill 3 leaves two full buffers, the same as a stall after 2. With 0 the loop
    // below does not run, and the very first end test must find the stall.
    const int delivered = c.failingFill > 0 ? c.failingFill - 1 : c.fillsBeforeStall;
    for (int32_t i = 0; i < delivered * length; ++i) {
        ASSERT_FALSE(source.atEnd());
        source.nextSample();
    }
    EXPECT_TRUE(source.atEnd());
    // Without a device the source still answers, with the centre level, and never hangs.
    for (int32_t i = 0; i < 3 * length; ++i)
        ASSERT_EQ(source.nextSample(), 128);
    EXPECT_TRUE(source.atEnd());
    EXPECT_TRUE(source.close());
    // Exactly one message, though three more buffers' worth of samples was asked for after the
    // end.
    EXPECT_EQ(messages.problems, std::vector<std::string>{"sound card stopped delivering samples"});
    EXPECT_EQ(messages.notes, std::vector<std::string>{});
    // Only the failing row is timed: finishing within its 60 seconds shows that the failure itself
    // was noticed, not the limit running out.
    if (c.failingFill > 0) {
        EXPECT_LT(std::chrono::steady_clock::now() - begun, limit);
    }

    const std::vector<std::string> calls = capture.callLog();
    ASSERT_GE(calls.size(), 4u);
    // The stop comes before the unprepares, the reverse of a normal close, because the device
    // still holds buffers that only stop() gives back.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end()),
              (std::vector<std::string>{"stop", "unprepare 1", "unprepare 2", "close"}));
    EXPECT_EQ(capture.faultLog(), std::vector<std::string>{});
    EXPECT_EQ(keys.ends, 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundCardStall,
                         ::testing::Values(StallCase{"BeforeTheFirstBuffer", 0, -1},
                                           StallCase{"AfterTwoBuffers", 2, -1},
                                           StallCase{"FailsAtTheThirdBuffer", -1, 3}),
                         [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.title); });

TEST_F(SoundCardCapture, OverrunIsReportedAndCaptureGoesOn)
{
    capture.lostBeforeFill[2] = 1234;
    SoundCardSource source(capture, keys, messages, 10s);
    ASSERT_TRUE(source.open(""));
    for (int fill = 1; fill <= 3; ++fill)
        for (int32_t i = 0; i < length; ++i) {
            ASSERT_EQ(source.nextSample(), filledByte(fill, i));
            ASSERT_FALSE(source.atEnd());
        }
    source.close();
    EXPECT_EQ(messages.problems, std::vector<std::string>{"sound card overrun: 1234 samples lost"});
}

// CPU time of the whole process, all threads, since it started.
std::chrono::microseconds processorTime()
{
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto micros = [](const timeval& t) { return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec); };
    // User and system time are added, so a reader that spins inside system calls is caught as well
    // as one that spins in its own loop.
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// While the device fills a buffer the reader sleeps: three seconds of capture at 44.1 kHz,
// read as the decoder reads, a sample and an end test at a time, cost the process a few
// percent of one core, not one whole core spent asking whether the buffer is full yet.
// The test takes its three seconds because the device delivers in real time.
TEST_F(SoundCardCapture, WaitingForTheDeviceSleeps)
{
    capture.samplesPerSecond = 44100;
    SoundCardSource source(capture, keys, messages, 10s);
    const auto wallBegun = std::chrono::steady_clock::now();
    const auto cpuBegun = processorTime();
    ASSERT_TRUE(source.open(""));
    // 32 fills of 4,096 samples are 131,072 samples, about 2.97 seconds at this rate.
    constexpr int fills = 32;
    for (int fill = 1; fill <= fills; ++fill)
        for (int32_t i = 0; i < length; ++i) {
            ASSERT_EQ(source.nextSample(), filledByte(fill, i));
            ASSERT_FALSE(source.atEnd());
        }
    const auto cpu = processorTime() - cpuBegun;
    const auto wall = std::chrono::steady_clock::now() - wallBegun;
    source.close();
    // One fill is left out as slack: 31 fills take about 2.88 seconds. A shorter run would mean
    // the pacing was not in force and the CPU share proved nothing.
    EXPECT_GE(wall, std::chrono::microseconds(int64_t{fills - 1} * length * 1000000 / 44100)); // paced as a device
    const double share = std::chrono::duration<double>(cpu) / std::chrono::duration<double>(wall);
    RecordProperty("cpu_percent", std::to_string(100 * share));
    EXPECT_LT(share, 0.05) << "the capture took " << 100 * share << " % of a core";
}

TEST_F(SoundCardCapture, UnopenedSourceAnswersWithoutTouchingTheDevice)
{
    SoundCardSource source(capture, keys, messages, 10s);
    // Goes five samples past one buffer's length, so a source that moved to a next buffer by count
    // alone would be caught.
    for (int32_t i = 0; i < length + 5; ++i)
        ASSERT_EQ(source.nextSample(), 128);
    EXPECT_TRUE(source.close());
    EXPECT_EQ(capture.callLog(), std::vector<std::string>{});
    EXPECT_EQ(keys.begins + keys.ends, 0);
}

} // namespace
