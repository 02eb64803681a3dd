// A tape decoded as it plays into the sound card: the capture, the status line on the
// controlling terminal, the stop keys and signals, the captured audio kept as a WAV, and the
// files saved the moment they are complete.
#pragma once

#include "rescue/listing.h"
#include "rescue/options.h"
#include "tape/tape.h"
#include "takes/timeline_merge.h"

#include <iosfwd>
#include <vector>

namespace velmorin::rescue {

enum class LiveEnd {
    refused,   // capture could not begin: told on err
    broken,    // the sound card failed, or the kept audio could not be written: told on err
    whole,     // stopped by a key or a signal
};

// Captures from options.device until q, Q, Escape, Ctrl-C, SIGTERM or a hang-up, decoding
// with options.decoder; lists every block as it comes and saves each file into
// options.outputDir once it is complete. The blocks of the take come back in blocks, the tape
// as the decoder heard it and their places in it in tape (empty when it gives none), the
// length captured in seconds.
LiveEnd captureLive(const Options& options, Listing& listing, std::ostream& out, std::ostream& err,
                    std::vector<tape::Block>& blocks, takes::TakeTape& tape, double& seconds);

} // namespace velmorin::rescue
