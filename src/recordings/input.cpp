// Offsets go past 2 GiB: 64-bit off_t on 32-bit hosts too.
#define _FILE_OFFSET_BITS 64

#include "recordings/input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmorin::recordings {

namespace {

std::string reasonOf(int error)
{
    return std::strerror(error);
}

// A file of no name, gone when closed: the spool of a pipe. -1 with errno set when none can be
// made.
int anonymousFile()
{
    const char* folder = std::getenv("TMPDIR");
    std::string name = std::string(folder && *folder ? folder : "/tmp") + "/velmorin-pipe-XXXXXX";
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        unlink(path.data());
    return fd;
}

// One read, at offset or, for -1, where the descriptor stands; again when a signal broke in.
ssize_t readOnce(int fd, uint8_t* into, size_t count, int64_t offset)
{
    for (;;) {
        const ssize_t n = offset < 0 ? ::read(fd, into, count) : pread(fd, into, count, static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

bool writeAll(int fd, const uint8_t* bytes, size_t count, uint64_t offset)
{
    while (count > 0) {
        const ssize_t n = pwrite(fd, bytes, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        count -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

} // namespace

std::shared_ptr<Input> Input::open(const std::string& path, std::string& error)
{
    // "-" is standard input, as everywhere on the command line; a descriptor of its own, so
    // that closing the input leaves the process's standard input as it was.
    const int fd = path == standardInput ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                         : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open: " + reasonOf(errno);
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        error = "cannot open: " + reasonOf(errno);
        ::close(fd);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a folder";
        ::close(fd);
        return nullptr;
    }
    std::shared_ptr<Input> input(new Input(fd));
    if (S_ISREG(info.st_mode)) {
        input->isFile = true;
        input->known = static_cast<int64_t>(info.st_size);
    }
    return input;
}

Input::~Input()
{
    ::close(fd);
    if (spoolFd >= 0)
        ::close(spoolFd);
}

size_t Input::read(uint64_t offset, uint8_t* into, size_t max)
{
    return isFile ? fromFile(offset, into, max) : fromPipe(offset, into, max);
}

size_t Input::fromFile(uint64_t offset, uint8_t* into, size_t max)
{
    size_t got = 0;
    while (got < max) {
        const ssize_t n = readOnce(fd, into + got, max - got, static_cast<int64_t>(offset + got));
        if (n < 0) {
            problem = "read error: " + reasonOf(errno);
            break;
        }
        if (n == 0) {
            // A file that grew or shrank since it was opened ends where its bytes do.
            known = static_cast<int64_t>(offset + got);
            break;
        }
        got += static_cast<size_t>(n);
    }
    return got;
}

size_t Input::fromPipe(uint64_t offset, uint8_t* into, size_t max)
{
    // After a failure the pipe's place is lost: nothing more comes out of it.
    if (!problem.empty())
        return 0;
    size_t got = 0;
    while (got < max) {
        const uint64_t at = offset + got;
        if (at < kept) {
            const size_t count = static_cast<size_t>(std::min<uint64_t>(max - got, kept - at));
            const ssize_t n = readOnce(spoolFd, into + got, count, static_cast<int64_t>(at));
            if (n <= 0) {
                problem = "the kept start of the pipe cannot be read again: " +
                          reasonOf(n < 0 ? errno : EIO);
                break;
            }
            got += static_cast<size_t>(n);
            continue;
        }
        if (at < taken) {
            problem = "a pipe cannot be read again from an earlier place";
            break;
        }
        if (ended)
            break;
        // A place further on is reached by reading through to it; what is read on the way is
        // kept like the rest.
        uint8_t skipped[65536];
        const bool skipping = at > taken;
        uint8_t* to = skipping ? skipped : into + got;
        const size_t want = skipping ? static_cast<size_t>(std::min<uint64_t>(sizeof skipped, at - taken)) : max - got;
        const ssize_t n = readOnce(fd, to, want, -1);
        if (n < 0) {
            problem = "read error: " + reasonOf(errno);
            break;
        }
        if (n == 0) {
            ended = true;
            known = static_cast<int64_t>(taken);
            break;
        }
        if (keeping && kept == taken && !spool(to, static_cast<size_t>(n)))
            break;
        taken += static_cast<uint64_t>(n);
        if (!skipping)
            got += static_cast<size_t>(n);
    }
    return got;
}

bool Input::spool(const uint8_t* bytes, size_t count)
{
    if (spoolFd < 0) {
        spoolFd = anonymousFile();
        if (spoolFd < 0) {
            problem = "cannot keep the start of the pipe in a temporary file: " + reasonOf(errno);
            return false;
        }
    }
    if (!writeAll(spoolFd, bytes, count, kept)) {
        problem = "cannot keep the start of the pipe in a temporary file: " + reasonOf(errno ? errno : ENOSPC);
        return false;
    }
    kept += count;
    return true;
}

} // namespace velmorin::recordings
