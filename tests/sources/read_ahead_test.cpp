// Reading ahead: the file sources read on a thread of their own and hand out what a plain
// read hands out, in the same buffers; closing at any point ends the reading at once, also on
// a pipe whose writer is silent; a pipe fed in pieces and a read error end where fread ends;
// without a thread the caller reads the same fills.
#include "sources/raw_file_source.h"
#include "sources/read_ahead.h"
#include "sources/wav_file_source.h"
#include "support/run_program.h"
#include "support/sample_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace velmorin;

namespace {

constexpr size_t buffer = RawFileSource::bufferSize;

std::vector<uint8_t> pattern(size_t count, unsigned seed = 0)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>((i * 13 + i / 509 + seed * 101) & 0xFF);
    return bytes;
}

using testfiles::wavStereo16;

// What a source hands out, taken as the decoder takes it: each span whole, then the sample
// behind it through the pair; at most `most` samples. The span lengths show where the edges
// of the buffers lie.
struct Taken {
    std::vector<uint8_t> samples;
    std::vector<size_t> spans;
    bool ended = false;
};

Taken take(SampleSource& source, size_t most = SIZE_MAX)
{
    Taken got;
    while (got.samples.size() < most) {
        const size_t span = static_cast<size_t>(source.direct.end - source.direct.next);
        const size_t now = std::min(span, most - got.samples.size());
        got.spans.push_back(span);
        got.samples.insert(got.samples.end(), source.direct.next, source.direct.next + now);
        source.direct.next += now;
        if (got.samples.size() == most)
            break;
        const int32_t sample = source.nextSample();
        if (source.atEnd()) {
            got.ended = true;
            break;
        }
        got.samples.push_back(static_cast<uint8_t>(sample));
    }
    return got;
}

// Runs body on this thread; a hang in it ends the program after ten seconds with a message,
// instead of holding the run up until its time limit.
void withinTenSeconds(const char* what, const std::function<void()>& body)
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_for(lock, std::chrono::seconds(10), [&] { return finished; })) {
            std::fprintf(stderr, "%s did not return within ten seconds\n", what);
            std::abort();
        }
    });
    body();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
}

// A pipe whose read end opens by name, as `velmorin -r /dev/stdin` opens its input, fed by
// a thread of its own in pieces of the given sizes, in turn, each after a pause.
class FedPipe {
public:
    FedPipe(const std::vector<uint8_t>& bytes, std::vector<size_t> pieces, std::chrono::milliseconds pause,
            bool closeAfter = true)
    {
        EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
        writer = std::thread([this, &bytes, pieces, pause, closeAfter] {
            // Once the test has let go of the pipe, a write fails rather than ending the program.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            size_t at = 0;
            for (size_t i = 0; at < bytes.size(); ++i) {
                const size_t piece = std::min(pieces[i % pieces.size()], bytes.size() - at);
                if (!writeAll(bytes.data() + at, piece))
                    break;
                at += piece;
                std::this_thread::sleep_for(pause);
            }
            if (closeAfter)
                closeEnd(ends[1]);
        });
    }
    // No reader is left: a writer still at work gives up.
    ~FedPipe()
    {
        closeEnd(ends[0]);
        writer.join();
        closeEnd(ends[1]);
    }
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;

    std::string name() const { return "/dev/fd/" + std::to_string(ends[0]); }

private:
    bool writeAll(const uint8_t* bytes, size_t count)
    {
        while (count > 0) {
            const ssize_t n = ::write(ends[1], bytes, count);
            if (n <= 0)
                return false;
            bytes += n;
            count -= static_cast<size_t>(n);
        }
        return true;
    }
    static void closeEnd(int& end)
    {
        if (end >= 0)
            ::close(end);
        end = -1;
    }

    int ends[2] = {-1, -1};
    std::thread writer;
};

struct SourceKind {
    const char* name;
    std::function<std::unique_ptr<SampleSource>()> make;
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> fileOf;
};

const SourceKind sourceKinds[] = {
    {"raw", [] { return std::make_unique<RawFileSource>(); }, [](const std::vector<uint8_t>& s) { return s; }},
    {"WAV", [] { return std::make_unique<WavFileSource>(); }, wavStereo16},
};

// ---------------------------------------------------------------------------------------
// Closing wherever the decoder stands: before the first sample, inside and at the edges of
// buffers, with the reader's queue full, on the last sample, after the end. The source is
// then closed for good, and reopened reads the whole file again.

TEST(ReadAhead, ClosedAtAnyPointEndsAndReopensWhole)
{
    const std::vector<uint8_t> samples = pattern(8 * buffer + 123);
    const std::vector<uint8_t> counted(samples.begin(), samples.end() - 1); // the last never counts
    struct Point {
        size_t taken;
        bool waitForTheReader; // the reader has filled every buffer it may before the close
        bool destroyInstead;   // the source goes without close()
    };
    const Point points[] = {
        {0, false, false},          {0, true, false},           {1, false, false},
        {buffer - 1, false, false}, {buffer, true, false},      {buffer + 1, false, false},
        {5 * buffer + 7, true, false}, {5 * buffer + 7, false, true}, {0, true, true},
        {counted.size(), false, false}, {SIZE_MAX, false, false}, {SIZE_MAX, true, true},
    };
    ScratchDir dir;
    for (const SourceKind& kind : sourceKinds) {
        const std::string path = (dir / (std::string("tape.") + kind.name)).string();
        writeFile(path, kind.fileOf(samples));
        for (const Point& point : points) {
            SCOPED_TRACE(std::string(kind.name) + ", closed after " + std::to_string(point.taken) + " samples" +
                         (point.waitForTheReader ? ", the reader ahead" : "") +
                         (point.destroyInstead ? ", destroyed" : ""));
            std::unique_ptr<SampleSource> source = kind.make();
            ASSERT_TRUE(source->open(path.c_str()));
            const Taken before = take(*source, point.taken);
            const size_t expected = std::min(point.taken, counted.size());
            ASSERT_EQ(before.samples.size(), expected);
            EXPECT_TRUE(std::equal(before.samples.begin(), before.samples.end(), counted.begin()));
            EXPECT_EQ(before.ended, point.taken > counted.size());
            if (point.waitForTheReader)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (point.destroyInstead) {
                withinTenSeconds("destroying the source", [&] { source.reset(); });
                continue;
            }
            withinTenSeconds("close()", [&] { EXPECT_TRUE(source->close()); });
            EXPECT_TRUE(source->atEnd());
            EXPECT_EQ(source->nextSample(), -1);
            EXPECT_EQ(source->direct.next, source->direct.end);
            EXPECT_TRUE(source->close()); // a second close changes nothing

            ASSERT_TRUE(source->open(path.c_str()));
            const Taken again = take(*source);
            EXPECT_TRUE(again.ended);
            EXPECT_EQ(again.samples, counted);
        }
        // Opened again without a close between: the first reading ends, the second is whole.
        std::unique_ptr<SampleSource> source = kind.make();
        ASSERT_TRUE(source->open(path.c_str()));
        take(*source, 3 * buffer + 1);
        ASSERT_TRUE(source->open(path.c_str()));
        EXPECT_EQ(take(*source).samples, counted);
    }
}

// ---------------------------------------------------------------------------------------
// Pipes.

// Fed in pieces of every awkward size, with pauses, a pipe hands out the file's samples in
// the file's buffers: each fill waits until it is whole, as fread's did.
TEST(ReadAhead, APipeFedSlowlyInPiecesReadsAsTheFile)
{
    const std::vector<uint8_t> samples = pattern(5 * buffer + 777, 1);
    ScratchDir dir;
    writeFile(dir / "tape.raw", samples);
    RawFileSource file;
    ASSERT_TRUE(file.open((dir / "tape.raw").c_str()));
    const Taken expected = take(file);
    ASSERT_TRUE(expected.ended);

    FedPipe pipe(samples, {1, 3, 4095, buffer, buffer + 1, 9, 100000, buffer - 2, 65}, std::chrono::milliseconds(2));
    RawFileSource fromPipe;
    ASSERT_TRUE(fromPipe.open(pipe.name().c_str()));
    const Taken got = take(fromPipe);
    EXPECT_TRUE(got.ended);
    EXPECT_EQ(got.samples, expected.samples);
    EXPECT_EQ(got.spans, expected.spans);
}

// A pipe that stays open and silent keeps the reader waiting; close() ends that wait at once,
// whether the reader waits for the second fill or for a later one.
TEST(ReadAhead, CloseReturnsWhileAPipeIsSilent)
{
    const std::vector<uint8_t> samples = pattern(3 * buffer + 5, 2);
    for (const size_t written : {buffer, buffer + 10, samples.size()}) {
        SCOPED_TRACE(std::to_string(written) + " bytes, then silence");
        FedPipe pipe(samples, {written}, std::chrono::milliseconds(0), false);
        RawFileSource source;
        ASSERT_TRUE(source.open(pipe.name().c_str()));
        const Taken got = take(source, buffer - 1);
        EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), samples.begin()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the reader waits in the pipe
        withinTenSeconds("close() on a silent pipe", [&] { EXPECT_TRUE(source.close()); });
        EXPECT_TRUE(source.atEnd());
    }
}

// ---------------------------------------------------------------------------------------
// ReadAhead itself: the fills as they come, from sockets and without a thread.

std::vector<ReadAhead::Fill> takeAll(ReadAhead& reader, std::vector<uint8_t>& bytes)
{
    std::vector<ReadAhead::Fill> fills;
    for (;;) {
        const ReadAhead::Fill fill = reader.take();
        fills.push_back(fill);
        bytes.insert(bytes.end(), fill.data, fill.data + fill.length);
        if (fill.last || fills.size() > 1000)
            break;
    }
    const ReadAhead::Fill after = reader.take();
    EXPECT_EQ(after.length, 0u);
    EXPECT_TRUE(after.last);
    return fills;
}

std::vector<size_t> lengthsOf(const std::vector<ReadAhead::Fill>& fills)
{
    std::vector<size_t> lengths;
    for (const ReadAhead::Fill& fill : fills)
        lengths.push_back(fill.length);
    return lengths;
}

// A connection reset by its peer fails the read once the bytes sent before it are taken: a
// read error in the middle of the input, which ends it after what was read, the fill that
// met it being the last, also where the error falls on the edge of a fill.
TEST(ReadAhead, AReadErrorEndsTheInputAfterWhatWasRead)
{
    for (const size_t sent : {size_t(10), 2 * buffer, 2 * buffer + 1000}) {
        SCOPED_TRACE(std::to_string(sent) + " bytes before the error");
        const std::vector<uint8_t> bytes = pattern(sent, 3);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        // A byte the peer never reads: its close then resets the connection.
        ASSERT_EQ(::write(ends[0], "x", 1), 1);
        std::thread peer([&] {
            size_t at = 0;
            while (at < bytes.size()) {
                const ssize_t n = ::write(ends[1], bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += static_cast<size_t>(n);
            }
            ::close(ends[1]);
        });
        ReadAhead reader;
        ASSERT_TRUE(reader.start(ends[0], buffer));
        std::vector<uint8_t> got;
        const std::vector<ReadAhead::Fill> fills = takeAll(reader, got);
        peer.join();
        reader.stop();
        std::vector<size_t> lengths(sent / buffer, buffer);
        lengths.push_back(sent % buffer);
        EXPECT_EQ(lengthsOf(fills), lengths);
        EXPECT_EQ(got, bytes);
        // The error was met, and not a clean end: the next read sees the end.
        char probe;
        EXPECT_EQ(::read(ends[0], &probe, 1), 0);
        ::close(ends[0]);
    }
}

// A system that gives no more threads: the reading falls back to the caller's thread.
class NoThreads : public ReadAhead {
protected:
    std::thread startThread(void (*)(ReadAhead&)) override
    {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
};

TEST(ReadAhead, WithoutAThreadTheCallerReadsTheSameFills)
{
    const std::vector<uint8_t> bytes = pattern(2 * buffer + 5, 4);
    ScratchDir dir;
    writeFile(dir / "tape.raw", bytes);
    for (const bool pipeInput : {false, true}) {
        SCOPED_TRACE(pipeInput ? "a pipe" : "a file");
        std::vector<std::vector<size_t>> lengths;
        for (const bool threads : {true, false}) {
            const FedPipe pipe(bytes, {bytes.size()}, std::chrono::milliseconds(0));
            const std::string name = pipeInput ? pipe.name() : (dir / "tape.raw").string();
            const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::unique_ptr<ReadAhead> reader = threads ? std::make_unique<ReadAhead>() : std::make_unique<NoThreads>();
            ASSERT_TRUE(reader->start(fd, buffer));
            EXPECT_EQ(reader->readsAhead(), threads);
            std::vector<uint8_t> got;
            lengths.push_back(lengthsOf(takeAll(*reader, got)));
            EXPECT_EQ(got, bytes);
            reader->stop();
            EXPECT_FALSE(reader->readsAhead());
            ::close(fd);
        }
        EXPECT_EQ(lengths[0], (std::vector<size_t>{buffer, buffer, 5}));
        EXPECT_EQ(lengths[1], lengths[0]);
    }
}

// ---------------------------------------------------------------------------------------
// Several sources at once, each on a thread of the decoder's: every one reads its own file.

TEST(ReadAheadConcurrent, SeveralSourcesReadEachTheirOwnFile)
{
    ScratchDir dir;
    struct Reading {
        std::unique_ptr<SampleSource> source;
        std::vector<uint8_t> counted;
        Taken got;
    };
    std::vector<Reading> readings;
    for (unsigned i = 0; i < 6; ++i) {
        const SourceKind& kind = sourceKinds[i % 2];
        const std::vector<uint8_t> samples = pattern(3 * buffer + 100 * i + 1, 10 + i);
        const std::string path = (dir / ("tape" + std::to_string(i))).string();
        writeFile(path, kind.fileOf(samples));
        Reading reading{kind.make(), std::vector<uint8_t>(samples.begin(), samples.end() - 1), {}};
        ASSERT_TRUE(reading.source->open(path.c_str()));
        readings.push_back(std::move(reading));
    }
    std::vector<std::thread> decoders;
    for (Reading& reading : readings)
        decoders.emplace_back([&reading] { reading.got = take(*reading.source); });
    for (std::thread& decoder : decoders)
        decoder.join();
    for (Reading& reading : readings) {
        EXPECT_TRUE(reading.got.ended);
        EXPECT_EQ(reading.got.samples, reading.counted);
        EXPECT_TRUE(reading.source->close());
    }
}

} // namespace
