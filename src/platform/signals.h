// The signals of a capture (one set per process): Ctrl-C, SIGTERM and a hang-up end it the way
// a stop key does, so that the files being written are closed whole; after a fatal signal the
// process dies, but not with the terminal left without echo; Ctrl-Z hands the keyboard back to
// the shell while the job stands.
#pragma once

namespace velmorin::signals {

// Catches them until release(). A second stop signal ends the process as the signal would.
void catchStops();
// True once a stop signal arrived after catchStops().
bool stopRequested();
// The signals' former handling back.
void release();

} // namespace velmorin::signals
