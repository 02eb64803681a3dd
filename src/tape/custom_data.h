// What a tape holds beside its blocks: the data and cycles that are in no block (a loader's
// stream with no tone in it, bytes between blocks, protection), as stretches of tape time,
// for the listing, the JSON and the report.
#pragma once

#include "tape/timeline.h"

#include <cstdint>
#include <span>
#include <vector>

namespace velmorin::tape {

// A run of data or cycles in no block, over stretches that follow one another with no tone or
// silence between them.
struct CustomData {
    Place begin;          // its first bit (or cycle)
    uint64_t bits = 0;    // data bits and cycles in it
    double start = 0;     // seconds from the start of the tape
    double seconds = 0;
};

// Every bit of the timeline's data and cycles stretches that none of the places covers, as
// runs in time order.
std::vector<CustomData> customData(const Timeline& timeline, std::span<const BlockPlace> places);

// Whether a block found at a place lies inside a loader's stream: from its sync byte, bytes
// that frame run on with no lead tone or silence between them for more than twice the longest
// block. The operating system ends every block in tone (the next lead, or the trailer), and
// damage turns bytes into noise or silence, never into more bytes that frame; so a header there
// is the stream's own bytes that happen to look like one, not a block of a file.
bool inStream(const Timeline& timeline, const BlockPlace& place);

} // namespace velmorin::tape
