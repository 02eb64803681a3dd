/*
 * Finds decoders in a fixed table whose first entry is also the fallback.
 */
#include "rescue/decoders.h"

namespace velmorin::rescue {

namespace {

// The default first.
constexpr DecoderInfo known[] = {
    {DecoderKind::robust, "robust", decodeRobust, false},
    {DecoderKind::classic, "classic", decodeClassic, true},
};

} // namespace

std::span<const DecoderInfo> decoders()
{
    return known;
}

const DecoderInfo& decoderFor(DecoderKind kind)
{
    // An entry with a null decode is passed over, so the result can be called.
    for (const DecoderInfo& d : known)
        if (d.kind == kind && d.decode)
            return d;
    return known[0];
}

} // namespace velmorin::rescue
