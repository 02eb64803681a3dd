// The classic decoding of a recording in-process: calibration on the first lead tone, then
// blocks until the end of input, each attempt told to a listing sink and each block handed on
// to a block sink. Nothing is written but what the sinks write; no file is saved.
#pragma once

#include "blocks/listing.h"
#include "decode/decoder.h"
#include "sources/sample_source.h"
#include "tape/tape.h"

#include <cstdint>

namespace velmorin {

// Calibrates, gives the listing its heading, then reads blocks (readBlock) until the source
// is at its end. The end of input ends it: an attempt it meets is told to the listing as cut
// short (and handed on when it makes a block), and the end is reported on decoder.debugLog.
// Returns the sample number at which the input ended. Throws nothing of its own.
int32_t decodeBlocks(ClassicDecoder& decoder, ListingSink& listing, tape::BlockSink& blocks);

// The same on a decoder of its own over source, which the caller has opened and closes
// afterwards; the debug console stays silent. Any number of these may run at once in
// different threads, each on its own source and sinks.
int32_t decodeBlocks(SampleSource& source, ListingSink& listing, tape::BlockSink& blocks);

} // namespace velmorin
