// A digest of everything the robust decoder hands out for a recording: every block (header,
// bytes, soft values, state, places, trace), every change of the signal's state, and the
// timeline it transcribes, as one SHA-256. Two builds that give the same digest on a set of
// recordings decode them alike to the bit: the check that a faster inner loop changed nothing.
// Reads a raw file of unsigned 8-bit samples; noise adds Gaussian noise of that standard
// deviation (full scale 1) from a fixed seed, so that weak signals are checked too.
// usage: velmorin-robust-digest FILE.raw [SAMPLE_RATE [NOISE]]
#include "checksum/checksum.h"
#include "robust/robust.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

namespace {

struct Digest {
    velmorin::checksum::Sha256 sha;
    template <class T>
    void add(const T& value)
    {
        static_assert(std::is_arithmetic_v<T> || std::is_enum_v<T>);
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        sha.update(bytes);
    }
    template <class T>
    void addAll(const std::vector<T>& values)
    {
        add(values.size());
        for (const T& v : values)
            add(v);
    }
};

struct Everything : velmorin::robust::SignalSink {
    Digest& d;
    size_t blocks = 0;
    explicit Everything(Digest& digest) : d(digest) {}
    void block(velmorin::tape::Block&& b) override
    {
        ++blocks;
        d.add(b.header.name.size());
        for (char c : b.header.name)
            d.add(c);
        d.add(b.header.load), d.add(b.header.exec), d.add(b.header.number), d.add(b.header.length);
        d.add(b.header.flag), d.add(b.header.headerCrc);
        for (uint8_t s : b.header.spare)
            d.add(s);
        d.addAll(b.bytes);
        d.addAll(b.soft);
        d.add(b.state), d.add(b.headerOk), d.add(b.dataOk), d.add(b.dataCrc), d.add(b.take);
        d.add(b.startSample), d.add(b.endSample), d.add(b.start), d.add(b.end);
        d.add(b.leadSeconds), d.add(b.gapBefore), d.add(b.baud);
        d.addAll(b.correctedBits);
        d.addAll(b.fromTakes);
        d.add(b.traceDropped);
        const velmorin::tape::SignalTrace& t = b.trace.get();
        d.add(t.firstSample), d.add(t.sampleRate);
        d.addAll(t.samples);
        d.addAll(t.bitStarts);
        d.addAll(t.bits);
        d.addAll(t.soft);
        d.add(t.badBit), d.add(t.blockBit);
    }
    void signal(velmorin::robust::SignalState state, int64_t sample) override
    {
        d.add(state);
        d.add(sample);
    }
};

void addTimeline(Digest& d, const velmorin::tape::Timeline& timeline)
{
    for (const velmorin::tape::Stretch& s : timeline.stretches()) {
        d.add(s.kind), d.add(s.framed), d.add(s.firstHalf), d.add(s.lastHalf);
        d.add(s.framing.dataBits), d.add(s.framing.parity), d.add(s.framing.stopBits), d.add(s.framing.extraWave);
        d.add(s.baud), d.add(s.phase), d.add(s.base), d.add(s.dummyAt), d.add(s.count), d.add(s.start), d.add(s.seconds);
        if (s.kind == velmorin::tape::StretchKind::data || s.kind == velmorin::tape::StretchKind::cycles) {
            for (uint64_t i = 0; i < s.count; ++i) {
                d.add(static_cast<int8_t>(timeline.bit(s, i)));
                d.add(timeline.soft(s, i));
            }
        }
    }
}

// Gaussian noise from a fixed seed (xorshift and Box-Muller), the same on every run.
struct Noise {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    double uniform()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (static_cast<double>(state >> 11) + 0.5) * 0x1p-53;
    }
    float next(double sigma)
    {
        const double r = std::sqrt(-2 * std::log(uniform()));
        return static_cast<float>(sigma * r * std::cos(6.283185307179586 * uniform()));
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: velmorin-robust-digest FILE.raw [SAMPLE_RATE [NOISE]]\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const double rate = argc >= 3 ? std::atof(argv[2]) : 44100;
    const double sigma = argc >= 4 ? std::atof(argv[3]) : 0;
    Digest digest;
    Everything sink(digest);
    velmorin::robust::Options options;
    options.timeline = true;
    velmorin::robust::Decoder decoder(rate, options, sink);
    Noise noise;
    std::vector<unsigned char> block(65536);
    std::vector<float> samples(block.size());
    size_t n;
    while ((n = std::fread(block.data(), 1, block.size(), file)) > 0) {
        for (size_t i = 0; i < n; ++i)
            samples[i] = (static_cast<float>(block[i]) - 128.0f) * (1.0f / 128) + (sigma > 0 ? noise.next(sigma) : 0.0f);
        decoder.feed(std::span<const float>(samples.data(), n));
    }
    decoder.finish();
    std::fclose(file);
    addTimeline(digest, decoder.timeline());
    std::printf("%s %zu blocks\n", digest.sha.hex().c_str(), sink.blocks);
    return 0;
}
