// A recording's bytes, read by position, from a file or from anything that cannot seek: a pipe,
// a terminal, a device. A file is read where it is asked. What is taken from a pipe is kept in a
// temporary file of its own while the recording may still be read again from an earlier place
// (the test of its format, libsndfile's look at its header, the choice of its channels, a second
// channel read as a take of its own); once keeping is let go, the rest of the pipe is read once,
// straight through, so that memory stays the same whatever its length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace velmorin::recordings {

// The name by which a recording is read from standard input.
inline constexpr const char* standardInput = "-";

class Input {
public:
    // Opens path for reading ("-": standard input); a folder is refused. nullptr with error set (without the path)
    // when it cannot be had.
    static std::shared_ptr<Input> open(const std::string& path, std::string& error);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    // Up to max bytes from offset; fewer only at the end of the input or on a failure (then
    // failure() says why). Bytes of a pipe taken while keeping was let go can only be read
    // once: asked for again, they are a failure.
    size_t read(uint64_t offset, uint8_t* into, size_t max);

    // The length: a file's from the start, a pipe's once its end has been met; -1 before.
    int64_t length() const { return known; }
    bool seekable() const { return isFile; }
    // Of a pipe: how many bytes have been taken from it so far.
    uint64_t takenFromPipe() const { return taken; }

    // Whether what is taken from a pipe from now on is kept to be read again (it is from the
    // start). Nothing for a file, which can always be read again.
    void keep(bool on) { keeping = on; }

    // Empty while all is well, else why a read gave less than it was asked for.
    const std::string& failure() const { return problem; }

private:
    explicit Input(int fd) : fd(fd) {}
    size_t fromFile(uint64_t offset, uint8_t* into, size_t max);
    size_t fromPipe(uint64_t offset, uint8_t* into, size_t max);
    bool spool(const uint8_t* bytes, size_t count);

    int fd;
    bool isFile = false;
    int spoolFd = -1;          // the kept bytes of a pipe, -1 before the first is kept
    uint64_t taken = 0;        // bytes taken from the pipe so far
    uint64_t kept = 0;         // of them, the first this many are in the spool
    int64_t known = -1;
    bool keeping = true;
    bool ended = false;        // the pipe's end has been met
    std::string problem;
};

// A recording read in order from the start, for the readers that read so (CSW, raw samples).
class Sequential {
public:
    explicit Sequential(std::shared_ptr<Input> input) : input(std::move(input)) {}
    size_t read(uint8_t* into, size_t max)
    {
        const size_t n = input->read(at, into, max);
        at += n;
        return n;
    }
    const std::string& failure() const { return input->failure(); }

private:
    std::shared_ptr<Input> input;
    uint64_t at = 0;
};

} // namespace velmorin::recordings
