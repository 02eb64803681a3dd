#include "rescue/merge_takes.h"

#include "takes/takes.h"
#include "tape/custom_data.h"

namespace velmorin::rescue {

MergedTakes mergeTakes(std::vector<std::vector<tape::Block>> takes, std::span<const takes::TakeTape> tapes, bool below)
{
    // Below blocks the takes' copies are compared with the merged bytes; else no take's bytes
    // are read again, and good ones move into the merged tape rather than being copied.
    takes::MergedTape merged = below ? takes::mergeTakes(takes) : takes::mergeTakesMovingGood(takes);
    MergedTakes out;
    if (!tapes.empty() && tapes.size() == takes.size()) {
        if (below)
            out.timeline = takes::mergeTimelines(tapes, takes, merged);
        out.inStream.reserve(merged.blocks.size());
        for (const takes::MergedBlock& m : merged.blocks) {
            int heard = 0, streamed = 0;
            for (const takes::TakeCopy& c : m.copies) {
                if (c.position >= tapes.size() || tapes[c.position].rebuilt || c.index >= tapes[c.position].places.size())
                    continue;
                const takes::TakeTape& tape = tapes[c.position];
                if (tape.places[c.index].begin.stretch >= tape.timeline.size())
                    continue;
                ++heard;
                streamed += tape::inStream(tape.timeline, tape.places[c.index]) ? 1 : 0;
            }
            out.inStream.push_back(heard > 0 && streamed == heard);
        }
    }
    out.warnings = std::move(merged.report.warnings);
    out.origins.reserve(merged.blocks.size());
    for (takes::MergedBlock& m : merged.blocks) {
        out.origins.push_back(takes::originText(m));
        for (const takes::TakeCopy& copy : m.copies)
            if (copy.leftOut && copy.position < takes.size() && copy.index < takes[copy.position].size())
                out.leftOut.push_back({copy.take, m.block.header.name, m.block.header.number,
                                       takes[copy.position][copy.index].start, m.note});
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
