#include "blocks/classic_decoding.h"

#include "decode/calibrate.h"
#include "report/report.h"

namespace velmorin {

namespace {

inline int32_t nextCount(int32_t count)
{
    return static_cast<int32_t>(static_cast<uint32_t>(count) + 1u);
}

} // namespace

int32_t decodeBlocks(ClassicDecoder& decoder, ListingSink& listing, tape::BlockSink& blocks)
{
    BlockAttempt attempt;
    try {
        calibrate(decoder);
        listing.heading();
        while (!decoder.currentSource->atEnd())
            readBlock(decoder, attempt, listing, blocks);
    } catch (const GiveUpInputEx& endOfInput) {
        GiveUpInputEx end = endOfInput;
        if (attempt.status == AttemptStatus::underWay) {
            if (attempt.reached == BlockPart::load) {
                // An execution address that the end broke into has always been listed as
                // far as it was read, and the end dated one sample on, where the read of
                // the block number met it once more.
                listing.field(BlockPart::exec, attempt.exec);
                end.first = end.last = nextCount(end.first);
            }
            attempt.status = AttemptStatus::cutShort;
            attempt.lastSample = end.first;
            endAttempt(attempt, &end, listing, blocks);
        }
        writeReport(decoder.debugLog, end);
        return end.first;
    }
    // A source whose end shows between blocks ends the run there.
    return decoder.sampleCount;
}

int32_t decodeBlocks(SampleSource& source, ListingSink& listing, tape::BlockSink& blocks)
{
    ClassicDecoder decoder(source);
    return decodeBlocks(decoder, listing, blocks);
}

} // namespace velmorin
