// The picture of the signal where a block went wrong.
#pragma once

#include "tape/tape.h"

#include <string>

namespace velmorin::htmlreport {

// An inline SVG of a few bit periods around the trace's first bad bit (its weakest bit when
// none is marked): the waveform, the bit boundaries the decoder used, the bits it read and
// their soft values, with the tape time at both ends. Long stretches of signal are drawn as
// their envelope, so the picture stays a few kilobytes. Empty when the trace holds nothing
// to draw; inconsistent traces (lengths that disagree, boundaries out of order, values that
// are not finite) are drawn as far as they make sense.
std::string signalPicture(const tape::SignalTrace& trace);

} // namespace velmorin::htmlreport
