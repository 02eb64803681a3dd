// Reading a sample file ahead of the decoder: a thread of its own reads the file in fills of
// one size into a few buffers, so that the reads and the copy out of the page cache overlap
// the decoding instead of adding to it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace velmorin {

// A fill is read as fread reads: until it is whole, the end of the file or a read error, also
// from pipes and terminals that hand out less at a time. A fill shorter than asked is the last
// one; nothing is read after it, and what it holds still counts. The fills come out in the
// order of the file, each once; the buffer of a fill stays the caller's until the next take().
//
// Each fill is read, in pieces, into a buffer of the reading thread's own and from there
// written into the buffer handed out, past the caches: that buffer was last read on the
// decoding thread's core, and a plain write, the kernel's copy included, would first fetch each
// of its lines back from there, which costs more than the read itself.
//
// When no thread can be had, the fills are read on the caller's thread inside take(), with the
// same result. Pipes and devices are waited on together with the stop, so that stop() returns
// at once also while their writer is silent.
class ReadAhead {
public:
    // What the reading thread makes of a fill before handing it out, a piece at a time: from
    // the length bytes of a piece, the bytes to hand out, into `to`; gives their number. A
    // piece is pieceLength bytes, or fewer at the end of the input; `to` lies at a multiple of
    // 64 bytes when the pieces before it made a multiple of 64. It writes `to` past the caches
    // where it can (non-temporal stores); the fence after them is the reader's.
    using Convert = size_t (*)(const void* context, const uint8_t* from, size_t length, uint8_t* to);

    static constexpr size_t pieceLength = 65536;

    struct Fill {
        const uint8_t* data = nullptr;
        size_t length = 0;
        bool last = true; // the read met the end of the file or an error
    };

    // Buffers of fills: the one the decoder reads, one ready behind it, one being read.
    static constexpr size_t queueDepth = 3;

    ReadAhead() = default;
    virtual ~ReadAhead() { stop(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Reads fd from where it stands, readLength bytes a fill. With a conversion, each fill is
    // handed out as it makes it, in buffers of fillLength bytes; without, as read. False, with
    // nothing started, when the buffers cannot be had. The fd stays the caller's, and must
    // stay open until stop().
    bool start(int fd, size_t readLength, Convert convert = nullptr, const void* context = nullptr,
               size_t fillLength = 0);

    // The next fill, waited for if it is not read yet; the fill taken before is given back.
    // After the last fill, an empty last fill.
    Fill take();

    // Ends the reading wherever it stands and lets go of the buffers; the thread is gone when
    // it returns. Harmless when nothing was started.
    void stop();

    // Whether the fills are read on a thread of their own, not in take().
    bool readsAhead() const { return reader.joinable(); }

protected:
    // Starts the thread that runs work; throws std::system_error (or std::bad_alloc) when
    // none can be made.
    virtual std::thread startThread(void (*work)(ReadAhead&));

private:
    struct Slot {
        uint8_t* data = nullptr;
        size_t length = 0;
        bool last = false;
    };

    static void run(ReadAhead& self);
    bool readFill(Slot& slot);
    size_t readWhole(uint8_t* into, size_t length, bool& stopped);
    bool waitReadable();
    void closeWakePipe();

    // Set by start() before the thread exists, read-only while it runs. A slot's bytes and
    // length are the reader's until `produced` counts it, then the caller's until `given` does.
    int fd = -1;
    size_t readLength = 0;
    Convert convert = nullptr;
    const void* context = nullptr;
    std::unique_ptr<uint8_t[]> storage;
    Slot slots[queueDepth];
    uint8_t* readBuffer = nullptr; // where each piece is read
    int wakeRead = -1, wakeWrite = -1; // the stop's wake-up for a pipe or device; -1 for a file

    // Between the two threads, under the mutex: the fills read, the fills given back, the stop.
    std::mutex mutex;
    std::condition_variable filled, freed;
    uint64_t produced = 0;
    uint64_t given = 0;
    bool stopping = false;

    // The caller's alone.
    uint64_t taken = 0;
    bool ended = true;
    std::thread reader;
};

} // namespace velmorin
