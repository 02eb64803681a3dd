#include "rescue/merge_takes.h"

#include "takes/takes.h"
#include "tape/custom_data.h"

#include <cstdint>

namespace velmorin::rescue {

namespace {

// How a take's own tape heard one of its blocks.
enum class Heard : uint8_t { unheard, apart, inStream };

// Of each take's blocks (by take, then by index), how its own tape heard it: a tape rebuilt
// from blocks hears none, nor does a tape a block has no place in.
std::vector<std::vector<Heard>> heardBlocks(std::span<const takes::TakeTape> tapes)
{
    std::vector<std::vector<Heard>> heard(tapes.size());
    for (size_t t = 0; t < tapes.size(); ++t) {
        const takes::TakeTape& tape = tapes[t];
        if (tape.rebuilt)
            continue;
        heard[t].reserve(tape.places.size());
        for (const tape::BlockPlace& place : tape.places)
            heard[t].push_back(place.begin.stretch >= tape.timeline.size() ? Heard::unheard
                               : tape::inStream(tape.timeline, place) ? Heard::inStream
                                                                      : Heard::apart);
    }
    return heard;
}

} // namespace

MergedTakes mergeTakes(std::vector<std::vector<tape::Block>> takes, std::span<takes::TakeTape> tapes, bool below)
{
    const bool taped = !tapes.empty() && tapes.size() == takes.size();
    // What the tapes say of the takes' blocks is found first: the tapes then go before the
    // merge (unless it merges them too), and hours of tape are not held beside the merge's own.
    const std::vector<std::vector<Heard>> heard = taped ? heardBlocks(tapes) : std::vector<std::vector<Heard>>();
    const auto release = [&tapes] {
        for (takes::TakeTape& tape : tapes)
            tape = takes::TakeTape();
    };
    if (!below)
        release();
    // Below blocks the takes' copies are compared with the merged bytes; else no take's bytes
    // are read again, and good ones move into the merged tape rather than being copied.
    takes::MergedTape merged = below ? takes::mergeTakes(takes) : takes::mergeTakesMovingGood(takes);
    MergedTakes out;
    if (taped && below)
        out.timeline = takes::mergeTimelines(tapes, takes, merged);
    release();
    if (taped) {
        out.inStream.reserve(merged.blocks.size());
        for (const takes::MergedBlock& m : merged.blocks) {
            int heardBy = 0, streamed = 0;
            for (const takes::TakeCopy& c : m.copies) {
                const Heard h = c.position < heard.size() && c.index < heard[c.position].size() ? heard[c.position][c.index]
                                                                                               : Heard::unheard;
                heardBy += h != Heard::unheard ? 1 : 0;
                streamed += h == Heard::inStream ? 1 : 0;
            }
            out.inStream.push_back(heardBy > 0 && streamed == heardBy);
        }
    }
    out.warnings = std::move(merged.report.warnings);
    out.origins.reserve(merged.blocks.size());
    for (takes::MergedBlock& m : merged.blocks) {
        out.origins.push_back(takes::originText(m));
        for (const takes::TakeCopy& copy : m.copies) {
            if (copy.position >= takes.size() || copy.index >= takes[copy.position].size())
                continue;
            const double time = takes[copy.position][copy.index].start;
            if (copy.leftOut)
                out.leftOut.push_back({copy.take, m.block.header.name, m.block.header.number, time, m.note});
            if (copy.slip != 0)
                out.slipped.push_back({copy.take, m.block.header.name, m.block.header.number, time, copy.slipByte, copy.slip});
        }
        if (m.block.state == tape::BlockState::merged && m.block.trace.empty()) {
            for (const takes::TakeCopy& copy : m.copies) {
                if (!copy.voted || copy.take != m.block.take || copy.position >= takes.size() ||
                    copy.index >= takes[copy.position].size())
                    continue;
                tape::KeptTrace& trace = takes[copy.position][copy.index].trace;
                if (!trace.empty()) {
                    m.block.trace = std::move(trace);
                    break;
                }
            }
        }
    }
    // The takes' own copies go before the merged tape is gathered, into the room the largest
    // take held: hours of tape are then never held three times over.
    for (std::vector<tape::Block>& take : takes)
        if (take.capacity() > out.blocks.capacity())
            std::swap(take, out.blocks);
    std::vector<std::vector<tape::Block>>().swap(takes);
    out.blocks.clear();
    out.blocks.reserve(merged.blocks.size());
    for (takes::MergedBlock& m : merged.blocks)
        out.blocks.push_back(std::move(m.block));
    return out;
}

} // namespace velmorin::rescue
