// Our own tape-signal generator: renders BBC Micro tape files into unsigned 8-bit samples,
// written from the tape encoding alone. '0' is one cycle of 1200 Hz, '1' two cycles of
// 2400 Hz; a byte is a start bit 0, eight data bits least significant first, a stop bit 1;
// the lead tone is a run of 2400 Hz.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tapegen {

enum class Shape { sine, square };

struct SignalSettings {
    int sampleRate = 44100;
    double amplitude = 100;  // peak deviation from the centre level 128, in sample units
    double dcOffset = 0;     // added to the centre level
    bool inverted = false;   // the whole signal upside down
    Shape shape = Shape::sine;
    double speed = 1.0;      // tape-speed factor: 1.03 plays 3 % fast, every tone higher and every
                             // stretch of tone or silence 3 % shorter
    double noise = 0;        // standard deviation of added Gaussian noise, in sample units
    uint32_t seed = 1;       // for the noise
    // Also keep the signal as floats (SignalWriter::floats): the clean wave, tone amplitude 1,
    // centre 0, without the offset and noise above (applyChannel adds what a recording
    // chain does). The unsigned 8-bit samples are the same either way.
    bool floats = false;
    double flutterDepth = 0; // speed varies by this fraction (0.03: 3 %) ...
    double flutterRate = 0;  // ... this many times a second, as a sine
};

// Renders bits, bytes, tones and silence one after another, keeping time to the fraction
// of a sample so that long tapes do not drift.
class SignalWriter {
public:
    explicit SignalWriter(const SignalSettings& settings = {});

    void leadTone(double seconds);         // 2400 Hz, a whole number of cycles
    void highCycles(int count);            // count cycles of 2400 Hz
    void lowCycles(int count);             // count cycles of 1200 Hz
    void halfCycle(bool high);             // a single pulse of 2400 Hz (high) or 1200 Hz; the
                                           // cycles after it start from the other level
    void bit(int value);                   // 0 or 1
    void byte(uint8_t value);              // framed: start bit, 8 data bits, stop bit
    void bytes(const std::vector<uint8_t>& values);
    void silence(double seconds);          // the centre level (with offset and noise)
    void constantLevel(uint8_t level, double seconds); // a flat stretch at a raw level, no noise
    void base(double hz);                  // the low tone from here on (1200 Hz at first), the high
                                           // tone twice it

    const std::vector<uint8_t>& samples() const { return out; }
    std::vector<uint8_t> take() { return std::move(out); }
    const std::vector<float>& floats() const { return floatOut; }  // when settings.floats
    std::vector<float> takeFloats() { return std::move(floatOut); }
    const SignalSettings& settings() const { return signal; }

private:
    void cycle(int ticks, bool half = false);  // a cycle of 2 or 4 ticks of 1/4800 s: 2400, 1200 Hz
    void emit(double level);
    double sampleTime(size_t index) const;  // when sample index falls, in seconds of tape

    void advance(uint64_t ticks, double seconds);

    SignalSettings signal;
    std::vector<uint8_t> out;
    std::vector<float> floatOut;
    double time = 0;      // seconds of tape rendered so far, always worked out afresh from ...
    double earlierTone = 0;      // ... the tone at earlier base frequencies, in seconds, ...
    uint64_t toneTicks = 0;      // ... the tone since, in quarters of a low-tone cycle, and ...
    double otherSeconds = 0;     // ... the silence and flat stretches, so rounding never adds up
    uint64_t noiseState;
    bool spareNormal = false;
    double spareValue = 0;
    double polarity = 1;         // flipped by each half cycle
    double baseRatio = 1;        // the base frequency over 1200 Hz
};

// CRC-16/XMODEM as the tape format uses it.
uint16_t tapeCrc(const uint8_t* bytes, size_t count);

struct TapeFile {
    std::string name;       // at most 10 characters on a real tape
    uint32_t load = 0;
    uint32_t exec = 0;
    std::vector<uint8_t> data;
    bool locked = false;    // flag bit 0 on every block
};

// One block as it goes on tape.
struct BlockImage {
    std::string name;
    uint32_t load = 0;
    uint32_t exec = 0;
    uint16_t blockNumber = 0;
    uint8_t flag = 0;
    uint8_t spare[4] = {0, 0, 0, 0};
    std::vector<uint8_t> data;   // length is data.size()

    // Sync byte 0x2A, name and its zero, load, exec, block number, length, flag, spare,
    // header CRC (high byte first), then the data and its CRC when there is data.
    std::vector<uint8_t> bytes() const;
};

// 256-byte blocks numbered from 0, the last flagged 0x80 (plus 0x01 when locked). An empty
// file is one block of length 0.
std::vector<BlockImage> splitIntoBlocks(const TapeFile& file);

// Damage to one block as it is rendered; offsets count in the block's bytes() from 0 (the
// sync byte).
struct BlockDamage {
    struct Flip { size_t offset; uint8_t mask; };
    std::vector<Flip> flips;           // XOR these bytes
    size_t dropoutAt = SIZE_MAX;       // replace the signal from this byte on with silence ...
    double dropoutSeconds = 0;         // ... for this long, then carry on with the next byte (the
                                       // byte at dropoutAt is lost)
    bool syncBugFixByte = false;       // a 0xAA byte in the lead tone, with tone after it
    double toneAfterFixByte = 0.05;    // seconds of tone between the 0xAA and the block
    int badStopBitAt = -1;             // this byte's stop bit rendered as a 0
    size_t slipAt = SIZE_MAX;          // the tape loses slipBits bits of this byte after its third
    int slipBits = 0;                  // data bit (stretched, a crease), or with -slipBits it repeats
                                       // as many (the third again): every byte after is a bit off
};

struct TapeLayout {
    double firstLeadSeconds = 1.0;  // lead tone before the first block of the tape
    double leadSeconds = 0.4;       // lead tone before every further block
    double trailerSeconds = 0.05;   // tone after each block's last byte
    double gapSeconds = 0.2;        // silence between files
};

class TapeWriter {
public:
    explicit TapeWriter(const SignalSettings& settings = {}, const TapeLayout& layout = {});

    void addFile(const TapeFile& file);
    void addBlock(const BlockImage& block, const BlockDamage& damage = {});
    void gap(double seconds);               // silence
    void leadTone(double seconds);

    SignalWriter& signal() { return writer; }
    const std::vector<uint8_t>& samples() const { return writer.samples(); }
    const std::vector<float>& floats() const { return writer.floats(); }

private:
    SignalWriter writer;
    TapeLayout layout;
    bool first = true;
};

// What a recording chain does to a clean float signal (tone amplitude 1), applied in this
// order: the head's low-pass, hum, DC, clipping, wideband noise, then the overall level.
struct Channel {
    double lowPassHz = 0;     // 0: none; else two one-pole low-passes with this corner
    double humLevel = 0;      // a sine of this amplitude (the tone's is 1) ...
    double humHz = 50;        // ... at this frequency
    double dc = 0;            // added
    double clip = 0;          // 0: none; else clamped to plus or minus this
    double snrDb = 1e9;       // white Gaussian noise: the tone's power (a sine of amplitude 1,
                              // so 1/2) over the noise power, in dB; 1e9 and above: none
    double levelDb = 0;       // the whole signal scaled so the tone's amplitude is this, in dB
    uint32_t seed = 1;        // for the noise
};
void applyChannel(std::vector<float>& samples, int sampleRate, const Channel& channel);

// Float samples as the unsigned 8-bit samples velmorin reads: 128 + scale * x, rounded and
// clamped to 0 to 255.
std::vector<uint8_t> toUnsigned8(const std::vector<float>& samples, double scale = 100);

// Files on disk.
void writeRaw(const std::filesystem::path& path, const std::vector<uint8_t>& samples);

struct WavLayout {
    int bitsPerSample = 8;  // 8 or 16
    int channels = 1;       // 1 or 2; the second channel carries other material
    int sampleRate = 44100;
};
void writeWav(const std::filesystem::path& path, const std::vector<uint8_t>& samples, const WavLayout& layout);

// The listing line the decoder is expected to print for a block: name, then tab-separated
// lower-case hexadecimal load, exec, block number, length and flag, then a line feed.
std::string listingLine(const BlockImage& block, bool dataCrcError = false);

} // namespace tapegen
