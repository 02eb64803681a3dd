/*
 * Collects output in a fixed buffer and hands it to a file descriptor when the buffer fills, on a
 * flush and on destruction. Every path goes through drain, which keeps the first error and from
 * then on discards what it is given. finishStandardOutput comes last and turns that error into a
 * message and an exit status.
 */
#include "rescue/standard_output.h"

#include "rescue/rescue.h"

#include <cerrno>
#include <ostream>
#include <system_error>

#include <unistd.h>

namespace velmorin::rescue {

StandardOutput::StandardOutput(int fd) : fd(fd)
{
    setp(buffer.data(), buffer.data() + buffer.size());
}

StandardOutput::~StandardOutput()
{
    drain();
}

bool StandardOutput::drain()
{
    const char* next = pbase();
    const char* const end = pptr();
    while (firstError == 0 && next < end) {
        const ssize_t n = ::write(fd, next, static_cast<size_t>(end - next));
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 sets no errno, so EIO stands in and the loop still ends.
        if (n <= 0)
            firstError = n < 0 ? errno : EIO;
        else
            next += n;
    }
    // What could not be written is dropped: the reader has gone or the disc is full.
    setp(buffer.data(), buffer.data() + buffer.size());
    return firstError == 0;
}

StandardOutput::int_type StandardOutput::overflow(int_type c)
{
    if (!drain())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize StandardOutput::xsputn(const char* text, std::streamsize count)
{
    std::streamsize done = 0;
    while (done < count) {
        if (pptr() == epptr() && !drain())
            return done;
        const std::streamsize room = epptr() - pptr();
        // A piece never exceeds the buffer: 10000 characters into an empty one go as 8192, a
        // drain, then 1808 left waiting.
        const std::streamsize piece = count - done < room ? count - done : room;
        traits_type::copy(pptr(), text + done, static_cast<size_t>(piece));
        pbump(static_cast<int>(piece));
        done += piece;
    }
    return done;
}

int StandardOutput::sync()
{
    return drain() ? 0 : -1;
}

int finishStandardOutput(std::ostream& out, const StandardOutput& buffer, int status, std::ostream& err)
{
    // Buffered bytes may not have been tried yet, so error() is only final after this flush.
    out.flush();
    if (buffer.error() == 0)
        return status;
    err << "velmorin-rescue: standard output: " << std::error_code(buffer.error(), std::generic_category()).message()
        << '\n'
        << std::flush;
    return status == usageError ? status : notWhole;
}

} // namespace velmorin::rescue
