// The classic decoder on a float signal. It is process-wide state that writes its own listing
// to standard output, so its streams are muted while it runs and given back for each block.
#include "rescue/decoders.h"

#include "blocks/tape_block.h"
#include "decode/calibrate.h"
#include "decode/signal.h"
#include "report/report.h"
#include "sources/sample_source.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <streambuf>

namespace velmorin::rescue {

namespace {

// The conditioned signal peaks near 1; the classic decoder wants a healthy swing about 128.
constexpr float classicScale = 100.0f;

// Unsigned 8-bit samples from the float signal, with the file sources' end rule: atEnd turns
// true during the call that hands out the last sample.
class FloatSampleSource : public SampleSource {
public:
    explicit FloatSampleSource(recordings::SignalSource& signal) : signal(signal) { fill(); }
    bool open(const char*) override { return true; }
    bool close() override { return true; }
    int32_t nextSample() override
    {
        if (at == count)
            return -1;
        const float x = std::isfinite(buffer[at]) ? buffer[at] : 0.0f;
        ++at;
        ++taken;
        if (at == count)
            fill();
        return static_cast<int32_t>(std::lround(std::clamp(128.0f + x * classicScale, 0.0f, 255.0f)));
    }
    bool atEnd() override { return at == count; }
    int64_t samplesTaken() const { return taken; }

private:
    void fill()
    {
        at = 0;
        count = signal.read(buffer, std::size(buffer));
    }
    recordings::SignalSource& signal;
    float buffer[8192];
    size_t at = 0;
    size_t count = 0;
    int64_t taken = 0;
};

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
};

// While alive, the classic decoder's listing and messages go nowhere.
class Muted {
public:
    Muted() : out(std::cout.rdbuf(&null)), err(std::cerr.rdbuf(&null)) {}
    ~Muted() { restore(); }
    void restore()
    {
        std::cout.rdbuf(out);
        std::cerr.rdbuf(err);
    }
    void mute()
    {
        std::cout.rdbuf(&null);
        std::cerr.rdbuf(&null);
    }

private:
    NullBuffer null;
    std::streambuf* out;
    std::streambuf* err;
};

tape::Block toBlock(const TapeBlock& read, int take, int64_t endSample, double rate, double bitLength)
{
    tape::BlockHeader h;
    h.name.assign(reinterpret_cast<const char*>(read.name), std::min<size_t>(10, std::char_traits<char>::length(reinterpret_cast<const char*>(read.name))));
    h.load = read.load;
    h.exec = read.exec;
    h.number = read.blockNumber;
    h.flag = read.flag;
    std::copy(std::begin(read.spare), std::end(read.spare), h.spare);
    const size_t length = std::min<size_t>(read.length, read.data.size());
    std::vector<uint8_t> bytes = tape::blockBytes(h, std::span<const uint8_t>(read.data.data(), length));
    // The CRCs as read, so that a damaged block stays damaged.
    const size_t headerCrcAt = 1 + h.name.size() + 1 + 17;
    bytes[headerCrcAt] = static_cast<uint8_t>(read.headerCrc >> 8);
    bytes[headerCrcAt + 1] = static_cast<uint8_t>(read.headerCrc);
    if (length != 0) {
        bytes[bytes.size() - 2] = static_cast<uint8_t>(read.dataCrc >> 8);
        bytes[bytes.size() - 1] = static_cast<uint8_t>(read.dataCrc);
    }
    tape::Block block = tape::parseBlock(bytes);
    block.take = take;
    block.endSample = endSample;
    const double bits = 10.0 * static_cast<double>(bytes.size());
    block.startSample = std::max<int64_t>(0, endSample - static_cast<int64_t>(std::lround(bits * bitLength)));
    block.start = static_cast<double>(block.startSample) / rate;
    block.end = static_cast<double>(block.endSample) / rate;
    return block;
}

} // namespace

std::vector<tape::Block> decodeClassic(recordings::SignalSource& signal, int take, const BlockSink& sink)
{
    std::vector<tape::Block> blocks;
    const double rate = signal.rate() > 0 ? signal.rate() : 1;
    FloatSampleSource source(signal);
    resetSignalState();
    bitTiming = BitTiming{};
    currentSource = &source;
    Muted muted;
    TapeBlock read;
    try {
        calibrate();
        while (!source.atEnd()) {
            readBlock(read);
            if (!read.ok)
                continue;
            blocks.push_back(toBlock(read, take, source.samplesTaken(), rate, bitTiming.bitLength));
            muted.restore();
            sink(blocks.back());
            muted.mute();
        }
    } catch (const GiveUpInputEx&) {
        // the end of the take
    }
    currentSource = nullptr;
    return blocks;
}

} // namespace velmorin::rescue
