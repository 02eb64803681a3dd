// The interface of the sample sources: unsigned 8-bit samples, 0..255.
#pragma once

#include <cstdint>

namespace velmorin {

// Contract: the sample reader takes every sample as nextSample() followed by atEnd();
// when atEnd() answers true right after nextSample(), that value does not count and the
// input is over. File sources turn atEnd() true during the call that hands out their last
// sample, so the last sample of a file is handed out but never decoded. nextSample() at
// the end gives -1 and changes nothing. Sources throw nothing.
class SampleSource {
public:
    virtual ~SampleSource() = default;

    virtual bool open(const char* name) = 0;
    virtual bool close() = 0;
    virtual int32_t nextSample() = 0;
    virtual bool atEnd() = 0;

    // Why the last open() failed, for the caller to show; empty when it did not fail.
    const char* failureReason() const { return reason; }

protected:
    SampleSource() = default;
    SampleSource(const SampleSource&) = default;
    SampleSource& operator=(const SampleSource&) = default;
    const char* reason = "";
};

} // namespace velmorin
