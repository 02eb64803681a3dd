// The tape-signal generator: turns tape files into blocks, blocks into framed bytes, bytes into
// cycles of 1200 Hz and 2400 Hz, and cycles into unsigned 8-bit samples.
#include "tapegen.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace tapegen {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double highTone = 2400;   // Hz: a '1' is two of these, the lead tone a run of them
constexpr double tickRate = 4800;   // tone time counts in these, so the cycles add up exactly
constexpr int highTicks = 2;        // a 2400 Hz cycle
constexpr int lowTicks = 4;         // a 1200 Hz cycle
constexpr double centre = 128;

// SplitMix64: small, fast and well mixed, so every seed gives its own noise.
uint64_t nextRandom(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double uniformOpen(uint64_t& state)  // in (0, 1), never 0, for the logarithm below
{
    return (static_cast<double>(nextRandom(state) >> 11) + 0.5) / 9007199254740992.0;
}

void putLittle(std::vector<uint8_t>& out, uint32_t value, int count)
{
    for (int i = 0; i < count; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void putCrc(std::vector<uint8_t>& out, uint16_t crc)
{
    out.push_back(static_cast<uint8_t>(crc >> 8));  // the tape carries the CRC high byte first
    out.push_back(static_cast<uint8_t>(crc));
}

std::string hex(uint32_t value)
{
    char text[12];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

void writeBytes(const std::filesystem::path& path, const void* data, size_t size)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot create " + path.string());
    file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace

// ---- SignalWriter

SignalWriter::SignalWriter(const SignalSettings& settings)
    : signal(settings), noiseState(settings.seed)
{
    if (signal.sampleRate <= 0)
        throw std::invalid_argument("sample rate must be positive");
    if (!(signal.speed > 0))
        throw std::invalid_argument("speed must be positive");
}

void SignalWriter::emit(double level)
{
    if (signal.floats)
        floatOut.push_back(signal.amplitude != 0 ? static_cast<float>((level - centre) / signal.amplitude) : 0.0f);
    level += signal.dcOffset;
    if (signal.noise > 0) {
        // Box-Muller gives two normal values per pair of uniforms; keep the second.
        double normal;
        if (spareNormal) {
            normal = spareValue;
            spareNormal = false;
        } else {
            double radius = std::sqrt(-2.0 * std::log(uniformOpen(noiseState)));
            double angle = 2.0 * pi * uniformOpen(noiseState);
            normal = radius * std::cos(angle);
            spareValue = radius * std::sin(angle);
            spareNormal = true;
        }
        level += signal.noise * normal;
    }
    out.push_back(static_cast<uint8_t>(std::clamp(std::lround(level), 0l, 255l)));
}

// One full cycle starting at the centre level going up (down when inverted). The samples fall
// at k / sampleRate; each belongs to the cycle whose span [start, end) holds its time, so
// fractional samples per cycle are carried by the time cursor instead of being rounded away.
// A sample within a millionth of a sample of a boundary counts as on it, so that rounding in
// the cursor never moves a sample that lies exactly on a boundary into the cycle before.
void SignalWriter::cycle(int ticks, bool half)
{
    const double start = time;
    advance(static_cast<uint64_t>(half ? ticks / 2 : ticks), 0);
    const double end = time;
    const double length = end - start;
    const double sign = (signal.inverted ? -1.0 : 1.0) * polarity;
    for (;;) {
        const double at = sampleTime(out.size());
        if (at >= end)
            break;
        // 0 .. 1 over the cycle; a half cycle is its first half.
        const double phase = std::max(0.0, (at - start) / length) / (half ? 2 : 1);
        const double swing = signal.shape == Shape::sine ? std::sin(2.0 * pi * phase) : (phase < 0.5 ? 1.0 : -1.0);
        emit(centre + sign * signal.amplitude * swing);
    }
    // After a single pulse the wave goes on from the other level.
    if (half)
        polarity = -polarity;
}

void SignalWriter::halfCycle(bool high)
{
    cycle(high ? highTicks : lowTicks, true);
}

void SignalWriter::advance(uint64_t ticks, double seconds)
{
    toneTicks += ticks;
    otherSeconds += seconds;
    time = (earlierTone + static_cast<double>(toneTicks) / (tickRate * baseRatio) + otherSeconds) / signal.speed;
}

void SignalWriter::base(double hz)
{
    if (!(hz > 0) || !std::isfinite(hz))
        return;
    earlierTone += static_cast<double>(toneTicks) / (tickRate * baseRatio);
    toneTicks = 0;
    baseRatio = hz / 1200;
}

double SignalWriter::sampleTime(size_t index) const
{
    const double t = (static_cast<double>(index) + 1e-6) / signal.sampleRate;
    if (signal.flutterDepth == 0 || signal.flutterRate <= 0)
        return t;
    // The tape under the head has moved by the integral of the varying speed.
    const double w = 2.0 * pi * signal.flutterRate;
    return t + signal.flutterDepth / w * (1.0 - std::cos(w * t));
}

void SignalWriter::leadTone(double seconds)
{
    highCycles(static_cast<int>(std::lround(std::max(0.0, seconds) * highTone)));
}

void SignalWriter::highCycles(int count)
{
    for (int i = 0; i < count; ++i)
        cycle(highTicks);
}

void SignalWriter::lowCycles(int count)
{
    for (int i = 0; i < count; ++i)
        cycle(lowTicks);
}

void SignalWriter::bit(int value)
{
    if (value)
        highCycles(2);
    else
        lowCycles(1);
}

void SignalWriter::byte(uint8_t value)
{
    bit(0);
    for (int i = 0; i < 8; ++i)
        bit((value >> i) & 1);
    bit(1);
}

void SignalWriter::bytes(const std::vector<uint8_t>& values)
{
    for (uint8_t value : values)
        byte(value);
}

void SignalWriter::silence(double seconds)
{
    advance(0, std::max(0.0, seconds));
    while (sampleTime(out.size()) < time)
        emit(centre);
}

void SignalWriter::constantLevel(uint8_t level, double seconds)
{
    advance(0, std::max(0.0, seconds));
    while (sampleTime(out.size()) < time) {
        out.push_back(level);
        if (signal.floats)
            floatOut.push_back(signal.amplitude != 0 ? static_cast<float>((level - centre) / signal.amplitude) : 0.0f);
    }
}

// ---- The recording chain, in floats

void applyChannel(std::vector<float>& samples, int sampleRate, const Channel& channel)
{
    if (sampleRate <= 0)
        throw std::invalid_argument("sample rate must be positive");
    const double rate = sampleRate;
    double lowA = 0, low1 = 0, low2 = 0;
    if (channel.lowPassHz > 0)
        lowA = 1.0 - std::exp(-2.0 * pi * channel.lowPassHz / rate);
    const double sigma = channel.snrDb >= 1e9 ? 0.0 : std::sqrt(0.5 / std::pow(10.0, channel.snrDb / 10.0));
    const double level = std::pow(10.0, channel.levelDb / 20.0);
    uint64_t state = channel.seed;
    bool spare = false;
    double spareValue = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        double x = samples[i];
        if (lowA > 0) {
            low1 += lowA * (x - low1);
            low2 += lowA * (low1 - low2);
            x = low2;
        }
        if (channel.humLevel != 0)
            x += channel.humLevel * std::sin(2.0 * pi * channel.humHz * static_cast<double>(i) / rate);
        x += channel.dc;
        if (channel.clip > 0)
            x = std::clamp(x, -channel.clip, channel.clip);
        if (sigma > 0) {
            double normal;
            if (spare) {
                normal = spareValue;
                spare = false;
            } else {
                const double radius = std::sqrt(-2.0 * std::log(uniformOpen(state)));
                const double angle = 2.0 * pi * uniformOpen(state);
                normal = radius * std::cos(angle);
                spareValue = radius * std::sin(angle);
                spare = true;
            }
            x += sigma * normal;
        }
        samples[i] = static_cast<float>(x * level);
    }
}

std::vector<uint8_t> toUnsigned8(const std::vector<float>& samples, double scale)
{
    std::vector<uint8_t> out(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        out[i] = static_cast<uint8_t>(std::clamp(std::lround(centre + scale * samples[i]), 0l, 255l));
    return out;
}

// ---- CRC and blocks

uint16_t tapeCrc(const uint8_t* bytes, size_t count)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

std::vector<uint8_t> BlockImage::bytes() const
{
    std::vector<uint8_t> out;
    out.reserve(name.size() + 24 + data.size());
    out.push_back(0x2A);
    const size_t headerStart = out.size();
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    putLittle(out, load, 4);
    putLittle(out, exec, 4);
    putLittle(out, blockNumber, 2);
    putLittle(out, static_cast<uint32_t>(data.size()), 2);
    out.push_back(flag);
    out.insert(out.end(), spare, spare + 4);
    putCrc(out, tapeCrc(out.data() + headerStart, out.size() - headerStart));
    if (!data.empty()) {
        out.insert(out.end(), data.begin(), data.end());
        putCrc(out, tapeCrc(data.data(), data.size()));
    }
    return out;
}

std::vector<BlockImage> splitIntoBlocks(const TapeFile& file)
{
    constexpr size_t blockSize = 256;
    std::vector<BlockImage> blocks;
    size_t offset = 0;
    do {
        BlockImage block;
        block.name = file.name;
        block.load = file.load;
        block.exec = file.exec;
        block.blockNumber = static_cast<uint16_t>(blocks.size());
        size_t count = std::min(blockSize, file.data.size() - offset);
        block.data.assign(file.data.begin() + static_cast<std::ptrdiff_t>(offset),
                          file.data.begin() + static_cast<std::ptrdiff_t>(offset + count));
        offset += count;
        block.flag = file.locked ? 0x01 : 0x00;
        blocks.push_back(std::move(block));
    } while (offset < file.data.size());
    blocks.back().flag |= 0x80;
    return blocks;
}

// ---- TapeWriter

TapeWriter::TapeWriter(const SignalSettings& settings, const TapeLayout& layout)
    : writer(settings), layout(layout)
{
}

void TapeWriter::addFile(const TapeFile& file)
{
    for (const BlockImage& block : splitIntoBlocks(file))
        addBlock(block);
    writer.silence(layout.gapSeconds);
}

void TapeWriter::addBlock(const BlockImage& block, const BlockDamage& damage)
{
    writer.leadTone(first ? layout.firstLeadSeconds : layout.leadSeconds);
    first = false;
    if (damage.syncBugFixByte) {
        writer.byte(0xAA);
        writer.leadTone(damage.toneAfterFixByte);
    }

    std::vector<uint8_t> image = block.bytes();
    for (const BlockDamage::Flip& flip : damage.flips)
        if (flip.offset < image.size())
            image[flip.offset] ^= flip.mask;

    for (size_t i = 0; i < image.size(); ++i) {
        if (i == damage.dropoutAt) {
            // The tape loses this byte: silence where it would have been.
            writer.silence(damage.dropoutSeconds);
            continue;
        }
        if (damage.badStopBitAt >= 0 && i == static_cast<size_t>(damage.badStopBitAt)) {
            writer.bit(0);
            for (int b = 0; b < 8; ++b)
                writer.bit((image[i] >> b) & 1);
            writer.bit(0);
            continue;
        }
        if (i == damage.slipAt && damage.slipBits != 0) {
            // The frame's start bit, data bits and stop bit, some lost or some read twice after
            // the third data bit.
            std::vector<int> frame = {0};
            for (int b = 0; b < 8; ++b)
                frame.push_back((image[i] >> b) & 1);
            frame.push_back(1);
            const auto at = frame.begin() + 4;
            if (damage.slipBits > 0)
                frame.erase(at, at + std::min(damage.slipBits, 6));
            else
                frame.insert(at, static_cast<size_t>(std::min(-damage.slipBits, 6)), frame[3]);
            for (int bit : frame)
                writer.bit(bit);
            continue;
        }
        writer.byte(image[i]);
    }
    writer.leadTone(layout.trailerSeconds);
}

void TapeWriter::gap(double seconds)
{
    writer.silence(seconds);
}

void TapeWriter::leadTone(double seconds)
{
    writer.leadTone(seconds);
}

// ---- Files

void writeRaw(const std::filesystem::path& path, const std::vector<uint8_t>& samples)
{
    writeBytes(path, samples.data(), samples.size());
}

void writeWav(const std::filesystem::path& path, const std::vector<uint8_t>& samples, const WavLayout& layout)
{
    if (layout.bitsPerSample != 8 && layout.bitsPerSample != 16)
        throw std::invalid_argument("bits per sample must be 8 or 16");
    if (layout.channels != 1 && layout.channels != 2)
        throw std::invalid_argument("channels must be 1 or 2");

    const uint32_t bytesPerSample = static_cast<uint32_t>(layout.bitsPerSample / 8);
    const uint32_t frameSize = bytesPerSample * static_cast<uint32_t>(layout.channels);
    if (samples.size() > (0xFFFFFFFFu - 36) / frameSize)
        throw std::invalid_argument("too many samples for a WAV file");  // the RIFF sizes are 32 bits
    const uint32_t dataSize = static_cast<uint32_t>(samples.size()) * frameSize;

    std::vector<uint8_t> chunk;
    chunk.reserve(65536 + 8);
    auto text = [&](const char* four) { chunk.insert(chunk.end(), four, four + 4); };
    text("RIFF");
    putLittle(chunk, 36 + dataSize, 4);
    text("WAVE");
    text("fmt ");
    putLittle(chunk, 16, 4);
    putLittle(chunk, 1, 2);  // PCM
    putLittle(chunk, static_cast<uint32_t>(layout.channels), 2);
    putLittle(chunk, static_cast<uint32_t>(layout.sampleRate), 4);
    putLittle(chunk, static_cast<uint32_t>(layout.sampleRate) * frameSize, 4);
    putLittle(chunk, frameSize, 2);
    putLittle(chunk, static_cast<uint32_t>(layout.bitsPerSample), 2);
    text("data");
    putLittle(chunk, dataSize, 4);

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file)
        throw std::runtime_error("cannot create " + path.string());
    auto flush = [&] {
        file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
        chunk.clear();
    };
    // The second channel carries the signal upside down, so a reader that took it would fail.
    // 16-bit samples get a low byte that varies but never carries into the high byte.
    for (size_t i = 0; i < samples.size(); ++i) {
        const uint8_t first = samples[i];
        const uint8_t second = static_cast<uint8_t>(255 - first);
        for (int channel = 0; channel < layout.channels; ++channel) {
            const uint8_t value = channel == 0 ? first : second;
            if (layout.bitsPerSample == 8) {
                chunk.push_back(value);
            } else {
                chunk.push_back(static_cast<uint8_t>((i * 37 + static_cast<size_t>(channel) * 101) & 0x7F));
                chunk.push_back(static_cast<uint8_t>(value ^ 0x80));  // (value - 128) as a signed high byte
            }
        }
        if (chunk.size() >= 65536)
            flush();
    }
    flush();
    if (!file)
        throw std::runtime_error("cannot write " + path.string());
}

std::string listingLine(const BlockImage& block, bool dataCrcError)
{
    std::string line = block.name;
    for (uint32_t field : {block.load, block.exec, static_cast<uint32_t>(block.blockNumber),
                           static_cast<uint32_t>(block.data.size() & 0xFFFF), static_cast<uint32_t>(block.flag)}) {
        line += '\t';
        line += hex(field);
    }
    if (dataCrcError)
        line += " Data CRC error!";
    line += "\n";
    return line;
}

} // namespace tapegen
