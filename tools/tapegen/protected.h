// A copy-protected tape as the archives keep one, written chunk by chunk as a UEF image: what
// a tape image must carry over whole for an emulator to load it as from the tape.
#pragma once

#include <cstdint>
#include <vector>

namespace tapegen {

// A standard loader file; bytes between its blocks with no tone; a carrier with a dummy byte;
// a loader's stream of 3000 bytes with no tone in it (sync bytes and zeros among them); a
// stretch of 8E1 bytes and one of 7O2 with the short wave after each byte; a block that
// switches between 300 and 1200 baud byte by byte; a block at a base frequency that follows a
// slow tape; security cycles (one block's bytes as cycles, and single pulses at either end);
// integer and float gaps and a phase change; a trailer tone. Plain (not gzip), version 0.10.
std::vector<uint8_t> protectedTapeUef();

// A loader's tape as a recording's transcription has it, every part of which sounds as it
// reads: a single pulse before the first lead; a standard block with bytes after its CRC and
// no tone between; a lead with a dummy byte; a stream with no sync byte in 8E1 running on into
// 8O1; a short tone between two pieces of a stream; a trailer ending on a single pulse; a
// motor's start (a few cycles of both tones) before a lead; a stretch of cycles between two
// tones that frames as nothing; a file's block; cycles alone between two silences, twenty
// and then two of them; and the tape ending on its trailer tone.
// Plain, version 0.10.
std::vector<uint8_t> loaderTapeUef();

} // namespace tapegen
