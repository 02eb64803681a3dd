// The classic decoder, as velmorin runs it, on a float signal: every attempt at a block that
// got as far as its name becomes a tape block, cut short where it broke off.
#include "rescue/decoders.h"

#include "blocks/classic_decoding.h"
#include "blocks/listing.h"
#include "blocks/tape_block.h"
#include "sources/sample_source.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmorin::rescue {

namespace {

// The conditioned signal peaks near this; the classic decoder wants a swing of about 100 on
// its 8-bit scale, as a healthy recording gives.
constexpr float conditionedPeak = 0.8f;
constexpr float classicScale = 100.0f / conditionedPeak;

// Unsigned 8-bit samples from the float signal, a buffer at a time, laid open as a span
// (all but the last sample of each buffer); the end rule of the file sources: atEnd turns true
// during the call that hands out the last sample.
class FloatSampleSource final : public SampleSource {
public:
    explicit FloatSampleSource(recordings::SignalSource& signal) : signal(signal) { fill(); }
    bool open(const char*) override { return true; }
    bool close() override { return true; }
    int32_t nextSample() override
    {
        if (count == 0)
            return -1;
        const size_t at = static_cast<size_t>(direct.next - bytes);
        const uint8_t value = bytes[at];
        if (at + 1 == count)
            fill();
        else
            direct.next = bytes + at + 1;
        return value;
    }
    bool atEnd() override { return count == 0; }

private:
    void fill()
    {
        count = signal.read(floats, std::size(floats));
        for (size_t i = 0; i < count; ++i) {
            const float x = std::isfinite(floats[i]) ? floats[i] : 0.0f;
            bytes[i] = static_cast<uint8_t>(std::lround(std::clamp(128.0f + x * classicScale, 0.0f, 255.0f)));
        }
        direct.next = bytes;
        direct.end = count == 0 ? bytes : bytes + count - 1;
    }
    recordings::SignalSource& signal;
    float floats[8192];
    uint8_t bytes[8192];
    size_t count = 0;
};

// Bytes of a block on tape up to the end of each part: sync, name and its zero, then the
// fields, the spare bytes with the header CRC, the data with its CRC.
size_t bytesThrough(BlockPart part, size_t nameLength, size_t dataBytes)
{
    size_t n = 1;
    if (part == BlockPart::sync)
        return n;
    n += nameLength + 1;
    constexpr std::pair<BlockPart, size_t> fields[] = {
        {BlockPart::name, 0},   {BlockPart::load, 4}, {BlockPart::exec, 4},   {BlockPart::blockNumber, 2},
        {BlockPart::length, 2}, {BlockPart::flag, 1}, {BlockPart::header, 6},
    };
    for (const auto& [field, size] : fields) {
        n += size;
        if (part == field)
            return n;
    }
    return n + dataBytes;
}

tape::Block toBlock(const TapeBlock& read, int take, double rate)
{
    tape::BlockHeader h;
    const char* name = reinterpret_cast<const char*>(read.name);
    h.name.assign(name, strnlen(name, sizeof read.name));
    h.load = read.load;
    h.exec = read.exec;
    h.number = read.blockNumber;
    h.flag = read.flag;
    std::copy(std::begin(read.spare), std::end(read.spare), h.spare);
    const size_t length = std::min<size_t>(read.length, read.data.size());
    std::vector<uint8_t> bytes = tape::blockBytes(h, std::span<const uint8_t>(read.data.data(), length));
    // The CRCs as read, so that a damaged block stays damaged.
    const size_t headerCrcAt = tape::format::headerCrcAt(tape::format::nameAt + h.name.size());
    bytes[headerCrcAt] = static_cast<uint8_t>(read.headerCrc >> 8);
    bytes[headerCrcAt + 1] = static_cast<uint8_t>(read.headerCrc);
    if (length != 0) {
        bytes[bytes.size() - 2] = static_cast<uint8_t>(read.dataCrc >> 8);
        bytes[bytes.size() - 1] = static_cast<uint8_t>(read.dataCrc);
    }
    // An attempt broken off keeps the parts it read whole; of a name broken off, the
    // characters that came.
    const bool whole = read.status == AttemptStatus::complete;
    if (!whole) {
        const size_t through = read.reached == BlockPart::none ? 1 + h.name.size()
                                                               : bytesThrough(read.reached, h.name.size(), 0);
        bytes.resize(std::min(bytes.size(), through));
    }
    tape::Block block = tape::parseBlock(bytes);
    if (!whole) {
        // The fields that were read stand, also where the header did not come whole.
        block.header.name = h.name;
        const auto reached = static_cast<int>(read.reached);
        if (reached >= static_cast<int>(BlockPart::load))
            block.header.load = h.load;
        if (reached >= static_cast<int>(BlockPart::exec))
            block.header.exec = h.exec;
        if (reached >= static_cast<int>(BlockPart::blockNumber))
            block.header.number = h.number;
        if (reached >= static_cast<int>(BlockPart::length))
            block.header.length = read.length;
        if (reached >= static_cast<int>(BlockPart::flag))
            block.header.flag = h.flag;
        block.state = tape::BlockState::cutShort;
        block.dataOk = false;
    }
    block.take = take;
    block.startSample = read.firstSample;
    block.endSample = read.lastSample;
    block.start = static_cast<double>(read.firstSample) / rate;
    block.end = static_cast<double>(read.lastSample) / rate;
    return block;
}

// Every attempt that named a block, to the caller's sink as it ends.
class BlockCollector final : public ListingSink {
public:
    BlockCollector(int take, double rate, const BlockSink& sink) : take(take), rate(rate), sink(sink) {}
    void heading() override {}
    void nameCharacter(char) override {}
    void field(BlockPart, uint32_t) override {}
    void attemptEnded(const TapeBlock& read, const InputException*) override
    {
        switch (read.status) {
        case AttemptStatus::complete: break;
        case AttemptStatus::abandoned:
        case AttemptStatus::cutShort:
            // No block had begun (noise, the end of the tape), or a name ran past its 10
            // characters: a sync byte found in noise, not a block.
            if (read.name[0] == 0 || strnlen(reinterpret_cast<const char*>(read.name), sizeof read.name) > 10)
                return;
            break;
        case AttemptStatus::idle:
        case AttemptStatus::underWay:
        case AttemptStatus::wrongSync: return;
        }
        blocks.push_back(toBlock(read, take, rate));
        sink(blocks.back());
    }
    std::vector<tape::Block> blocks;

private:
    int take;
    double rate;
    const BlockSink& sink;
};

} // namespace

std::vector<tape::Block> decodeClassic(recordings::SignalSource& signal, int take, const BlockSink& sink)
{
    const double rate = signal.rate() > 0 ? signal.rate() : 1;
    FloatSampleSource source(signal);
    BlockCollector collector(take, rate, sink);
    decodeBlocks(source, collector);
    return std::move(collector.blocks);
}

} // namespace velmorin::rescue
