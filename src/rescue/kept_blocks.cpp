#include "rescue/kept_blocks.h"

#include "htmlreport/html_report.h"

namespace velmorin::rescue {

namespace {

void dropTrace(tape::Block& b)
{
    b.trace = {};
    b.traceDropped = true;
}

} // namespace

const tape::Block& KeptBlocks::add(tape::Block&& b)
{
    // A block read cleanly is taken as read by the merge of takes and drawn by no report, and
    // so is a repaired one beyond those the report may draw: their soft values would only hold
    // hours of tape in memory. A damaged block keeps them for the merge.
    const bool drawable = traces > 0 && repairedWithSoft < htmlreport::drawnPlaces;
    if (b.state == tape::BlockState::ok || (tape::isGood(b.state) && !drawable))
        b.soft = std::vector<float>();
    else if (tape::isGood(b.state))
        ++repairedWithSoft;
    if (!b.trace.empty())
        keepTrace(b);
    blocks.push_back(std::move(b));
    return blocks.back();
}

// The block's trace kept while there is room, or in place of a repaired block's when it is
// damaged: a damaged block's picture matters more.
void KeptBlocks::keepTrace(tape::Block& b)
{
    if (withTrace.size() < traces) {
        withTrace.push_back(blocks.size());
        return;
    }
    const bool damaged = !tape::isGood(b.state);
    for (size_t k = withTrace.size(); damaged && k-- > 0;) {
        tape::Block& kept = blocks[withTrace[k]];
        if (tape::isGood(kept.state)) {
            dropTrace(kept);
            withTrace.erase(withTrace.begin() + static_cast<std::ptrdiff_t>(k));
            withTrace.push_back(blocks.size());
            return;
        }
    }
    dropTrace(b);
}

} // namespace velmorin::rescue
