// Opening a recording made of arbitrary bytes, by content, from a file and from a pipe: refused
// with a reason or read, it never crashes, hangs or reads outside what it owns; its samples are
// finite numbers; and the pipe gives exactly what the file gives, refusal, format, notes, takes
// and samples alike.
#include "fuzz_support.h"
#include "recordings/recordings.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace velmorin;

namespace {

// Enough to pass the opening and a few pieces of every reader, never minutes of decoding.
constexpr size_t mostSamples = size_t(1) << 17;

recordings::OpenOptions options()
{
    recordings::OpenOptions o;
    o.rawRate = 22050;
    o.longest = 60;
    return o;
}

std::vector<float> samplesOf(recordings::SignalSource* signal)
{
    std::vector<float> out;
    if (!signal)
        return out;
    std::vector<float> buffer(4096);
    while (out.size() < mostSamples) {
        const size_t n = signal->read(buffer.data(), buffer.size());
        if (n == 0)
            break;
        for (size_t i = 0; i < n; ++i)
            fuzzing::require(std::isfinite(buffer[i]), "a sample that is no finite number");
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    }
    return out;
}

// What a reading gave, to compare the file's with the pipe's.
struct Reading {
    std::string error, format;
    std::vector<std::string> notes;
    std::vector<std::vector<float>> takes;
    std::vector<std::string> failures;
    size_t blocks = 0;
};

Reading readingOf(const std::string& path)
{
    recordings::Opened opened = recordings::openRecording(path, options());
    Reading r;
    r.error = opened.error;
    if (!opened.error.empty()) {
        fuzzing::require(!opened.signal && opened.blocks.empty(), "a refused recording that gives something");
        return r;
    }
    fuzzing::require(!(opened.signal && !opened.blocks.empty()), "both a signal and blocks");
    r.format = opened.format;
    r.notes = opened.notes;
    r.blocks = opened.blocks.size();
    auto take = [&r](recordings::SignalSource* signal) {
        r.takes.push_back(samplesOf(signal));
        r.failures.push_back(signal ? signal->failure() : std::string());
    };
    take(opened.signal.get());
    for (recordings::ChannelTake& other : opened.otherTakes)
        take(other.signal.get());
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::enterScratchDir();
    // The pipe's reader may stop before the writer is done.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzing::writeInput("input.rec", data, size);
    const Reading fromFile = readingOf("input.rec");

    int ends[2];
    if (pipe(ends) != 0)
        return 0;
    std::thread writer([&] {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = write(ends[1], data + done, size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(ends[1]);
    });
    const Reading fromPipe = readingOf("/dev/fd/" + std::to_string(ends[0]));
    close(ends[0]);  // a writer still blocked is let go
    writer.join();

    // A file's name is in its refusal: the reasons after it must agree.
    auto reason = [](const std::string& error) { return error.substr(error.find(": ") + 1); };
    fuzzing::require(reason(fromFile.error) == reason(fromPipe.error), "a pipe refused otherwise than its file");
    fuzzing::require(fromFile.format == fromPipe.format && fromFile.notes == fromPipe.notes &&
                         fromFile.blocks == fromPipe.blocks,
                     "a pipe read otherwise than its file");
    fuzzing::require(fromFile.takes == fromPipe.takes, "a pipe gave other samples than its file");
    fuzzing::require(fromFile.failures == fromPipe.failures, "a pipe's signal ended otherwise than its file's");
    return 0;
}
