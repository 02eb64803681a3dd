#include "rescue/merge_takes.h"

#include <algorithm>

namespace velmorin::rescue {

namespace {

bool sameBlock(const tape::BlockHeader& a, const tape::BlockHeader& b)
{
    return a.name == b.name && a.load == b.load && a.exec == b.exec && a.number == b.number &&
           a.length == b.length && a.flag == b.flag;
}

// The copy of b in merged, looked for after the cursor first (the takes run in the same
// order), then before it; -1 when there is none.
long findCopy(const std::vector<tape::Block>& merged, const tape::Block& b, long cursor)
{
    const long count = static_cast<long>(merged.size());
    for (long pass = 0; pass < 2; ++pass) {
        const long from = pass == 0 ? cursor + 1 : 0;
        const long to = pass == 0 ? count : std::min(cursor + 1, count);
        for (long j = from; j < to; ++j) {
            const tape::Block& m = merged[static_cast<size_t>(j)];
            if (m.headerOk && sameBlock(m.header, b.header))
                return j;
        }
    }
    return -1;
}

// Where a block no earlier take had goes: after the nearest block of its file with a lower
// number (searched from the cursor on, then from the start), else after the cursor.
long insertAfter(const std::vector<tape::Block>& merged, const tape::Block& b, long cursor)
{
    long best = -1;
    for (long j = 0; j < static_cast<long>(merged.size()); ++j) {
        const tape::BlockHeader& m = merged[static_cast<size_t>(j)].header;
        if (m.name == b.header.name && m.number < b.header.number && (best < 0 || m.number >= merged[static_cast<size_t>(best)].header.number))
            best = j;
    }
    return best >= 0 && best >= cursor ? best : cursor;
}

} // namespace

std::vector<tape::Block> mergeTakes(std::vector<std::vector<tape::Block>> takes)
{
    if (takes.empty())
        return {};
    std::vector<tape::Block> merged = std::move(takes.front());
    for (size_t t = 1; t < takes.size(); ++t) {
        long cursor = -1;
        for (tape::Block& b : takes[t]) {
            if (!b.headerOk)
                continue;
            const long j = findCopy(merged, b, cursor);
            if (j < 0) {
                cursor = insertAfter(merged, b, cursor) + 1;
                merged.insert(merged.begin() + cursor, std::move(b));
                continue;
            }
            tape::Block& held = merged[static_cast<size_t>(j)];
            if (!tape::isGood(held.state) && tape::isGood(b.state))
                held = std::move(b);
            cursor = j;
        }
    }
    return merged;
}

} // namespace velmorin::rescue
