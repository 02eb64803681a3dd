// Another source's samples through nextSample and atEnd only: its span is never laid open,
// so whatever reads it takes every sample the long way. For tests and fuzz targets that hold
// the fast path to the sample-by-sample one.
#pragma once

#include "sources/sample_source.h"

namespace velmorin {

class PairOnlySource final : public SampleSource {
public:
    explicit PairOnlySource(SampleSource& inner) : inner(inner) {}
    bool open(const char* name) override { return inner.open(name); }
    bool close() override { return inner.close(); }
    int32_t nextSample() override { return inner.nextSample(); }
    bool atEnd() override { return inner.atEnd(); }

private:
    SampleSource& inner;
};

} // namespace velmorin
