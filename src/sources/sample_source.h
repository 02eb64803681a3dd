// The interface of the sample sources: unsigned 8-bit samples, 0..255.
#pragma once

#include <cstdint>

namespace velmorin {

// Contract: the sample reader takes every sample as nextSample() followed by atEnd();
// when atEnd() answers true right after nextSample(), that value does not count and the
// input is over. File sources turn atEnd() true during the call that hands out their last
// sample, so the last sample of a file is handed out but never decoded. nextSample() at
// the end gives -1 and changes nothing. Sources throw nothing.
//
// The fast path: a source may also lay its samples open as a span. Every sample from
// direct.next up to, not including, direct.end may be taken as *direct.next++, and counts as
// nextSample() followed by a false atEnd(). A source leaves the last sample of each of its
// buffers out of the span, so that sample, the refill behind it and the end of the input
// still go through the pair, and the end is met exactly where the pair alone meets it. The
// reader tests the span's end once per span; nextSample() goes on from wherever the span
// was left. The bytes of a span stay where they are, unchanged, until the next nextSample(),
// open() or close(), so that the reader may look back at bytes it has taken. Sources without
// the fast path leave the span empty.
class SampleSource {
public:
    struct DirectSpan {
        const uint8_t* next = nullptr;
        const uint8_t* end = nullptr;
    };

    virtual ~SampleSource() = default;

    virtual bool open(const char* name) = 0;
    virtual bool close() = 0;
    virtual int32_t nextSample() = 0;
    virtual bool atEnd() = 0;

    // Why the last open() failed, for the caller to show; empty when it did not fail.
    const char* failureReason() const { return reason; }

    DirectSpan direct; // empty unless the source has the fast path

protected:
    SampleSource() = default;
    SampleSource(const SampleSource&) = default;
    SampleSource& operator=(const SampleSource&) = default;
    const char* reason = "";
};

} // namespace velmorin
