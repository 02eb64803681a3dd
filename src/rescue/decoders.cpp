#include "rescue/decoders.h"

namespace velmorin::rescue {

namespace {

constexpr DecoderInfo known[] = {
    {DecoderKind::classic, "classic", decodeClassic},
    {DecoderKind::robust, "robust", nullptr},
};

} // namespace

std::span<const DecoderInfo> decoders()
{
    return known;
}

std::vector<tape::Block> decodeTake(DecoderKind kind, recordings::SignalSource& signal, int take,
                                    const BlockSink& sink)
{
    for (const DecoderInfo& d : known)
        if (d.kind == kind && d.decode)
            return d.decode(signal, take, sink);
    return decodeClassic(signal, take, sink);
}

} // namespace velmorin::rescue
