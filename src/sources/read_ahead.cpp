// Positions in a sample file go past 2 GiB: a 64-bit off_t even on 32-bit hosts.
#define _FILE_OFFSET_BITS 64

#include "sources/read_ahead.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <functional>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace velmorin {

namespace {

// The program's signals stay with the threads it had: the reader blocks them, so that no
// handler runs on it and its reads are not interrupted. All but SIGTTIN: a terminal read from
// the background stops the process as before, where a blocked SIGTTIN would fail the read.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t blocked;
        sigfillset(&blocked);
        sigdelset(&blocked, SIGTTIN);
        pthread_sigmask(SIG_SETMASK, &blocked, &before);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t before;
};

// The fill as read.
size_t copyPastCaches(const void*, const uint8_t* from, size_t length, uint8_t* to)
{
    size_t done = 0;
#if defined(__SSE2__)
    for (; done + 64 <= length; done += 64)
        for (size_t at = done; at < done + 64; at += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + at),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
#endif
    std::memcpy(to + done, from + done, length - done);
    return length;
}

} // namespace

std::thread ReadAhead::startThread(void (*work)(ReadAhead&))
{
    const SignalsBlocked blocked; // the new thread inherits the mask
    return std::thread(work, std::ref(*this));
}

bool ReadAhead::start(int file, size_t length, Convert conversion, const void* conversionContext, size_t fillLength)
{
    stop();
    if (!conversion) {
        conversion = &copyPastCaches;
        fillLength = length;
    }
    // The fills' buffers from the start of a page, each at a multiple of 64 bytes, so that
    // whole lines are stored. Then the buffer read into, placed in its page as the file's
    // bytes lie in theirs: the kernel's copy slows to a third when it writes a few bytes past
    // where it reads within a 4 KiB page (the stores alias the loads), and a copy page onto
    // page never does. The pieces are multiples of the page, so that every piece keeps the
    // placing of the first.
    constexpr size_t page = 4096;
    static_assert(pieceLength % page == 0);
    const size_t slotLength = (fillLength + 63) / 64 * 64;
    const size_t slotsLength = (queueDepth * slotLength + page - 1) / page * page;
    storage.reset(new (std::nothrow) uint8_t[page - 1 + slotsLength + page - 1 + std::min(length, pieceLength)]);
    if (!storage)
        return false;
    uint8_t* const base = storage.get() + (page - reinterpret_cast<uintptr_t>(storage.get()) % page) % page;
    for (size_t i = 0; i < queueDepth; ++i)
        slots[i] = {base + i * slotLength, 0, false};
    const off_t position = ::lseek(file, 0, SEEK_CUR); // a pipe has none: any place will do
    readBuffer = base + slotsLength + (position > 0 ? static_cast<size_t>(position % page) : 0);
    fd = file;
    readLength = length;
    convert = conversion;
    context = conversionContext;
    produced = given = taken = 0;
    stopping = false;
    ended = false;

    // A file always has its bytes at hand; a pipe or a device may keep the reader waiting,
    // and then the stop must reach it: a pipe of its own wakes it. Without one, the reading
    // stays on the caller's thread, where nothing waits for it.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        int ends[2];
        if (pipe(ends) != 0)
            return true;
        wakeRead = ends[0];
        wakeWrite = ends[1];
        fcntl(wakeRead, F_SETFD, FD_CLOEXEC);
        fcntl(wakeWrite, F_SETFD, FD_CLOEXEC);
    }
    try {
        reader = startThread(&ReadAhead::run);
    } catch (const std::system_error&) {
        closeWakePipe(); // the fills are read in take()
    } catch (const std::bad_alloc&) {
        closeWakePipe();
    }
    return true;
}

void ReadAhead::run(ReadAhead& self)
{
    for (uint64_t next = 0;; ++next) {
        {
            std::unique_lock<std::mutex> lock(self.mutex);
            self.freed.wait(lock, [&] { return self.stopping || next < self.given + queueDepth; });
            if (self.stopping)
                return;
        }
        Slot& slot = self.slots[next % queueDepth];
        if (!self.readFill(slot))
            return; // stopped while waiting for a pipe
        {
            const std::lock_guard<std::mutex> lock(self.mutex);
            self.produced = next + 1;
        }
        self.filled.notify_one();
        if (slot.last)
            return;
    }
}

ReadAhead::Fill ReadAhead::take()
{
    if (ended)
        return {};
    Slot* slot = &slots[0];
    if (!reader.joinable()) {
        readFill(*slot);
    } else {
        std::unique_lock<std::mutex> lock(mutex);
        if (taken > 0) {
            given = taken; // the decoder is done with the fill it had
            freed.notify_one();
        }
        filled.wait(lock, [&] { return produced > taken; });
        slot = &slots[taken % queueDepth];
    }
    ++taken;
    ended = slot->last;
    return {slot->data, slot->length, slot->last};
}

bool ReadAhead::readFill(Slot& slot)
{
    // A piece that comes short ends the fill, and with it the input.
    size_t read = 0;
    slot.length = 0;
    for (bool whole = true; whole && read < readLength;) {
        const size_t piece = std::min(pieceLength, readLength - read);
        bool stopped = false;
        const size_t got = readWhole(readBuffer, piece, stopped);
        if (stopped)
            return false;
        slot.length += convert(context, readBuffer, got, slot.data + slot.length);
        read += got;
        whole = got == piece;
    }
    slot.last = read < readLength;
#if defined(__SSE2__)
    _mm_sfence(); // the stores past the caches are seen before the fill is handed over
#endif
    return true;
}

size_t ReadAhead::readWhole(uint8_t* into, size_t length, bool& stopped)
{
    size_t got = 0;
    while (got < length) {
        if (wakeRead >= 0 && !waitReadable()) {
            stopped = true;
            return got;
        }
        const ssize_t n = ::read(fd, into + got, length - got);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && (errno == EINTR || (wakeRead >= 0 && (errno == EAGAIN || errno == EWOULDBLOCK))))
            continue;
        else
            break; // the end of the file, or a read error: what was read counts
    }
    return got;
}

// Until the pipe or device has something to read, or has ended; false when the stop came.
bool ReadAhead::waitReadable()
{
    for (;;) {
        pollfd watched[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        const int ready = ::poll(watched, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return true; // poll cannot help here: the read itself tells
        if (watched[1].revents != 0)
            return false;
        if (watched[0].revents != 0)
            return true;
    }
}

void ReadAhead::stop()
{
    if (reader.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        freed.notify_one();
        if (wakeWrite >= 0) {
            const char wake = 1;
            while (::write(wakeWrite, &wake, 1) < 0 && errno == EINTR) {
            }
        }
        reader.join();
    }
    closeWakePipe();
    storage.reset();
    for (Slot& slot : slots)
        slot = {};
    readBuffer = nullptr;
    fd = -1;
    ended = true;
}

void ReadAhead::closeWakePipe()
{
    if (wakeRead >= 0)
        ::close(wakeRead);
    if (wakeWrite >= 0)
        ::close(wakeWrite);
    wakeRead = wakeWrite = -1;
}

} // namespace velmorin
