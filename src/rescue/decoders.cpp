#include "rescue/decoders.h"

namespace velmorin::rescue {

namespace {

constexpr DecoderInfo known[] = {
    {DecoderKind::classic, "classic", true},
    {DecoderKind::robust, "robust", false},
};

} // namespace

std::span<const DecoderInfo> decoders()
{
    return known;
}

std::vector<tape::Block> decodeTake(DecoderKind kind, recordings::SignalSource& signal, int take,
                                    const BlockSink& sink)
{
    switch (kind) {
    case DecoderKind::classic: break;
    case DecoderKind::robust: break; // not built in yet: the command line refuses it
    }
    return decodeClassic(signal, take, sink);
}

} // namespace velmorin::rescue
