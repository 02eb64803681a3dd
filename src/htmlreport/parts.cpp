#include "htmlreport/parts.h"

#include "htmlreport/escape.h"
#include "htmlreport/format.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace velmorin::htmlreport::parts {

int stateIndex(BlockState state)
{
    for (size_t i = 0; i < allStates.size(); ++i)
        if (allStates[i] == state)
            return static_cast<int>(i);
    return 5;
}


// Built piece by piece: "k" + std::to_string trips g++ 12's false overlap warning at -O3.
std::string stateClass(BlockState state)
{
    std::string name = "k";
    name += std::to_string(stateIndex(state));
    return name;
}


std::string badge(BlockState state)
{
    return "<span class=\"s " + stateClass(state) + "\">" + tape::stateName(state) + "</span>";
}


std::string tapeName(const std::string& raw)
{
    if (raw.empty())
        return "<i>(no name)</i>";
    return "<span class=\"name\">" + escapeHtml(raw) + "</span>";
}


std::string plainName(const std::string& raw)
{
    return raw.empty() ? "(no name)" : escapeHtml(raw, Bytes::tape, Shown::plain);
}


// Takes are numbered from 1 for people.
std::string takeNumber(int take)
{
    return std::to_string(static_cast<long long>(take) + 1);
}


std::string takeList(const std::vector<int>& takes)
{
    std::string out;
    for (int take : takes) {
        if (!out.empty())
            out += '+';
        out += takeNumber(take);
    }
    return out;
}


// Where the block came from: "take 2", or "takes 1+3" for a merged one.
std::string origin(const Block& b, bool severalTakes)
{
    if (b.state == BlockState::merged && !b.fromTakes.empty())
        return "takes " + takeList(b.fromTakes);
    return severalTakes ? "take " + takeNumber(b.take) : std::string();
}


bool damaged(const Block& b)
{
    return !tape::isGood(b.state);
}


bool needsPlace(const Block& b)
{
    return b.state != BlockState::ok;
}


std::string placeId(size_t index)
{
    std::string id = "p";
    id += std::to_string(index + 1);
    return id;
}


std::string fileId(size_t index)
{
    std::string id = "f";
    id += std::to_string(index + 1);
    return id;
}


std::string when(const Block& b, bool severalTakes)
{
    std::string out = severalTakes ? "take " + takeNumber(b.take) + ", " : std::string();
    return out + tapeTime(b.start) + "&ndash;" + tapeTime(b.end);
}


// One strip: the blocks of one take along its tape time, with the files they make.

// Whether the takes came with what each read alone. With one take that is the tape itself,
// drawn from the blocks the places below are of.
bool ownReadings(const Report& r)
{
    return r.takes.size() > 1 &&
           std::any_of(r.takes.begin(), r.takes.end(), [](const Take& t) { return !t.blocks.empty(); });
}


std::vector<TakeView> takeViews(const Report& r)
{
    std::map<int, TakeView> byTake;
    const bool own = ownReadings(r);
    for (size_t t = 0; t < r.takes.size(); ++t) {
        TakeView& v = byTake[static_cast<int>(t)];
        v.info = &r.takes[t];
        v.seconds = std::isfinite(v.info->seconds) ? std::max(v.info->seconds, 0.0) : 0;
        if (own) {
            v.own = true;
            v.blocks = v.info->blocks;
            for (size_t i = 0; i < v.blocks.size(); ++i) {
                v.indices.push_back(i);
                if (std::isfinite(v.blocks[i].end))
                    v.seconds = std::max(v.seconds, v.blocks[i].end);
            }
            v.files = tape::assembleFiles(v.blocks);
        }
    }
    if (!own) {
        for (size_t i = 0; i < r.blocks.size(); ++i) {
            TakeView& v = byTake[r.blocks[i].take];
            v.blocks = r.blocks;
            v.indices.push_back(i);
            if (std::isfinite(r.blocks[i].end))
                v.seconds = std::max(v.seconds, r.blocks[i].end);
        }
    }
    std::vector<TakeView> views;
    for (auto& [take, v] : byTake) {
        v.take = take;
        v.seconds = v.seconds > 0 ? std::min(v.seconds, 1e7) : 1;
        views.push_back(std::move(v));
    }
    return views;
}

} // namespace velmorin::htmlreport::parts
