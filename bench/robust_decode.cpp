// The robust decoder as a plain command for the benchmark: reads a raw file of unsigned 8-bit
// samples in 65,536-byte blocks and lists every block as the classic decoder does (a header
// line, then one line per block; a damaged one ends with its state).
// usage: velmorin-robust-decode FILE.raw [SAMPLE_RATE]
#include "robust/robust.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Listing : velmorin::robust::SignalSink {
    void block(velmorin::tape::Block&& b) override
    {
        std::printf("%s\t%x\t%x\t%x\t%x\t%x", b.header.name.c_str(), static_cast<unsigned>(b.header.load),
                    static_cast<unsigned>(b.header.exec), static_cast<unsigned>(b.header.number),
                    static_cast<unsigned>(b.header.length), static_cast<unsigned>(b.header.flag));
        if (b.state != velmorin::tape::BlockState::ok)
            std::printf(" %s", velmorin::tape::stateName(b.state));
        std::printf("\n");
    }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: velmorin-robust-decode FILE.raw [SAMPLE_RATE]\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "rb");
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    const double rate = argc == 3 ? std::atof(argv[2]) : 44100;
    Listing listing;
    std::printf("name\tload\texec\tblock\tlength\tflag (80=last)\n");
    velmorin::robust::Decoder decoder(rate, {}, listing);
    static unsigned char block[65536];
    static float samples[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) {
        for (size_t i = 0; i < n; ++i)
            samples[i] = (static_cast<float>(block[i]) - 128.0f) * (1.0f / 128);
        decoder.feed(std::span<const float>(samples, n));
    }
    decoder.finish();
    std::fclose(file);
    return 0;
}
