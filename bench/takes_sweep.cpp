// What a second and a third take are worth: the same generated tape recorded three times, each
// take with its own noise and a slightly different speed, read by the robust decoder; the
// files recovered byte-exact from one take, from the merge of two and of three, against the
// white-noise SNR. The dB a take is worth is how much lower the SNR can go for the same share
// of files.
// --dropouts: the same for takes with a dropout of a few bytes in every block, by its depth.
// Then the time the merge takes over three takes of an hour-long tape (blocks only, no audio).
// --speed, --flutter and --rate set the condition every take is recorded under; --why says, per
// number of takes, where the blocks of lost files went (no block with their header, a block
// whose header failed, a block whose data failed); --jobs spreads the seeds over threads.
// usage: velmorin-takes-sweep [--seeds N] [--jobs N] [--snr a,b,c] [--repair on|off] [--speed F] [--flutter DEPTH]
//                             [--rate HZ] [--list N] [--decoder-list N] [--why] [--split] [--dropouts] [--speed-only]
//                             [--slips N] [--merge-weak X] [--merge-flip X] [--lead-errors N] [--frame-errors N]
//                             [--cache DIR]
// --slips N: every block of take 2 loses a bit, and every block of take 3 reads one twice, at a
// byte of its last N (after its header): from there each take reads every byte a bit off.
// --list and --decoder-list: the weakest bits the repair draws pairs and triples from, in the
// merge and in the decoder.
// --split: per SNR, take 1's blocks by what the decoder read (wrong bits before any repair: in the
// data only, in the header, cut short, missing) and how many of each the merge gave good; the
// blocks two and three takes lose, by how many of the takes hold a whole copy of them; and why
// the merge gave up those that two or more takes hold whole (its note, without the numbers).
// --merge-weak, --merge-flip: the merge's weak bits (doubtful bytes, sure disagreement) and the
// bits its repair may flip; --lead-errors, --frame-errors: the sync hunt's allowed errors.
#include "tape_trials.h"
#include "takes/slip.h"
#include "takes/takes.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

// The SNR where the share of files first reaches the goal, going up, interpolated between the
// two SNRs that straddle it.
double threshold(const std::vector<double>& snrs, const std::vector<double>& share, double goal)
{
    // snrs from high to low
    for (size_t i = snrs.size(); i-- > 0;) {
        if (share[i] >= goal) {
            if (i + 1 >= snrs.size())
                return snrs[i];
            const double t = (goal - share[i + 1]) / (share[i] - share[i + 1]);
            return snrs[i + 1] + t * (snrs[i] - snrs[i + 1]);
        }
    }
    return NAN;
}

// Three takes of an hour of tape: 1,400 blocks of 256 bytes, every tenth damaged in one take
// (a weak dropout) and every thirtieth in all three (a vote), with soft values.
void mergeSpeed()
{
    std::vector<std::vector<velmorin::tape::Block>> takes(3);
    uint32_t state = 12345;
    auto next = [&state] { return state = state * 1664525u + 1013904223u; };
    for (int n = 0; n < 1400; ++n) {
        velmorin::tape::BlockHeader h;
        h.name = "FILE" + std::to_string(n / 40);
        h.load = 0x1900;
        h.number = static_cast<uint16_t>(n % 40);
        h.flag = n % 40 == 39 ? 0x80 : 0;
        std::vector<uint8_t> data(256);
        for (auto& b : data)
            b = static_cast<uint8_t>(next() >> 24);
        const auto bytes = velmorin::tape::blockBytes(h, data);
        for (int t = 0; t < 3; ++t) {
            auto copy = bytes;
            std::vector<float> soft(copy.size() * 8, 1.0f);
            if (n % 10 == t || n % 30 == 29)
                for (size_t i = 40 + 60 * static_cast<size_t>(t); i < 44 + 60 * static_cast<size_t>(t); ++i) {
                    copy[i] = static_cast<uint8_t>(next() >> 24);
                    for (int k = 0; k < 8; ++k)
                        soft[i * 8 + k] = 0.1f;
                }
            auto b = velmorin::tape::parseBlock(copy);
            for (size_t i = 0; i < soft.size(); ++i)
                b.soft.push_back((copy[i / 8] >> (i % 8)) & 1 ? soft[i] : -soft[i]);
            b.start = n * 2.6 * (1 + 0.01 * t);
            takes[static_cast<size_t>(t)].push_back(std::move(b));
        }
    }
    const auto start = std::chrono::steady_clock::now();
    const auto merged = velmorin::takes::mergeTakes(takes);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("merge of 3 takes of 1400 blocks: %.0f ms (%d ok, %d merged, %d damaged)\n", ms, merged.report.ok,
                merged.report.merged, merged.report.damaged);
}

// One take of the tape with a dropout in every block: `lost` bytes from `offset` on (counted
// from the sync byte) fall by `depthDb` (the tape moves on, nothing after them shifts), then
// the recording chain's noise.
std::vector<velmorin::tape::Block> dropoutTake(const std::vector<tapegen::TapeFile>& files, size_t offset, size_t lost,
                                               double depthDb, double snrDb, double speed, uint32_t seed)
{
    tapegen::SignalSettings settings;
    settings.floats = true;
    settings.speed = speed;
    tapegen::TapeWriter writer(settings);
    auto& signal = writer.signal();
    std::vector<std::pair<size_t, size_t>> faded;
    signal.silence(0.3);
    for (const auto& f : files) {
        for (const auto& block : tapegen::splitIntoBlocks(f)) {
            const auto bytes = block.bytes();
            signal.leadTone(1.0);
            for (size_t i = 0; i < bytes.size(); ++i) {
                const size_t before = signal.floats().size();
                signal.byte(bytes[i]);
                if (i >= offset && i < offset + lost)
                    faded.emplace_back(before, signal.floats().size());
            }
            signal.leadTone(0.05);
        }
        signal.silence(0.2);
    }
    signal.silence(0.3);
    std::vector<float> samples = signal.takeFloats();
    const float gain = static_cast<float>(std::pow(10.0, -depthDb / 20));
    for (const auto& [from, to] : faded)
        for (size_t k = from; k < to && k < samples.size(); ++k)
            samples[k] *= gain;
    tapegen::Channel channel;
    channel.snrDb = snrDb;
    channel.seed = seed;
    tapegen::applyChannel(samples, settings.sampleRate, channel);
    return trials::decode(samples, settings.sampleRate);
}

// Dropouts of a few bytes, of several depths, in every block of every take (each take at
// other offsets): the blocks read to their whole length from one take, and the files the
// merge of two and of three gives.
void dropouts(int seeds)
{
    std::printf("dropouts of 4 bytes in every block, %d seeds of 3 files (blocks of whole length, files byte-exact)\n", seeds);
    std::printf("%6s %8s | %18s | %10s | %10s | %s\n", "SNR dB", "depth dB", "take 1: whole", "takes 1+2", "takes 1+2+3", "wrong");
    const size_t offsets[3] = {60, 140, 220};
    int wrongTotal = 0;
    for (double snr : {8.0, 3.0}) {
        for (double depth : {20.0, 26.0, 30.0, 40.0, 200.0}) {
            int files = 0, whole = 0, blocks = 0, recovered[2] = {0, 0}, wrong = 0;
            for (int seed = 1; seed <= seeds; ++seed) {
                const auto tapeFiles = trials::someFiles(static_cast<uint32_t>(seed + 40), 3);
                std::vector<std::vector<velmorin::tape::Block>> takes;
                for (int t = 0; t < 3; ++t)
                    takes.push_back(dropoutTake(tapeFiles, offsets[t], 4, depth, snr, 1 + 0.01 * (t - 1),
                                                static_cast<uint32_t>(seed * 31 + t)));
                for (const auto& f : tapeFiles)
                    for (const auto& image : tapegen::splitIntoBlocks(f)) {
                        ++blocks;
                        const size_t size = image.bytes().size();
                        for (const auto& b : takes[0])
                            if (b.header.name == f.name && b.header.number == image.blockNumber && b.bytes.size() == size) {
                                ++whole;
                                break;
                            }
                    }
                files += static_cast<int>(tapeFiles.size());
                for (int n = 2; n <= 3; ++n) {
                    const std::vector<std::vector<velmorin::tape::Block>> some(takes.begin(), takes.begin() + n);
                    const auto s = trials::score(tapeFiles, velmorin::takes::blocksOf(velmorin::takes::mergeTakes(some)));
                    recovered[n - 2] += s.recovered;
                    wrong += s.falseBlocks;
                }
                for (const auto& t : takes)
                    wrong += trials::score(tapeFiles, t).falseBlocks;
            }
            wrongTotal += wrong;
            std::printf("%+6.1f %8.0f | %8d/%-9d | %4d/%-5d | %4d/%-5d | %d\n", snr, depth, whole, blocks, recovered[0], files,
                        recovered[1], files, wrong);
            std::fflush(stdout);
        }
    }
    std::printf("blocks wrongly reported good: %d\n", wrongTotal);
}

// Why the files of a cell were lost: the blocks of the tape that the merge did not give good,
// by what the merge made of them.
struct Losses {
    int noEntry = 0;        // no block of the merged tape carries its header (header lost)
    int damagedHeader = 0;  // only as a block whose header failed
    int damagedData = 0;    // its header good, its data not
    void add(const Losses& o) { noEntry += o.noEntry, damagedHeader += o.damagedHeader, damagedData += o.damagedData; }
};

Losses lossesOf(const std::vector<tapegen::TapeFile>& files, const velmorin::takes::MergedTape& merged)
{
    Losses l;
    int headerless = 0;
    for (const auto& m : merged.blocks)
        headerless += !m.block.headerOk;
    for (const auto& f : files)
        for (const auto& image : tapegen::splitIntoBlocks(f)) {
            bool good = false, seen = false;
            for (const auto& m : merged.blocks)
                if (m.block.headerOk && m.block.header.name == f.name && m.block.header.number == image.blockNumber) {
                    seen = true;
                    good = good || velmorin::tape::isGood(m.block.state);
                }
            if (good)
                continue;
            if (seen)
                ++l.damagedData;
            else if (headerless-- > 0)
                ++l.damagedHeader;
            else
                ++l.noEntry;
        }
    return l;
}

// What one take read of each block of the tape against what was recorded, as the decoder read it
// (before any repair), and what the merge made of the block: the repair's outcomes by the kind of
// damage it met. Classes: 0..3 wrong data bits, 4 or more, header bits wrong, cut short, missing.
constexpr int splitClasses = 8;
const char* const splitNames[splitClasses] = {"clean", "1 bit", "2 bits", "3 bits", "4+ bits", "header", "cut short", "missing"};

struct Split {
    int blocks[splitClasses] = {};
    int good[splitClasses] = {};
    void add(const Split& o)
    {
        for (int k = 0; k < splitClasses; ++k)
            blocks[k] += o.blocks[k], good[k] += o.good[k];
    }
};

// The class of the take's read of a recorded block: its copy is the block of the take most like
// it (under a fifth of the bits it holds wrong), undone of the decoder's repair.
struct Read {
    int kind = 7;
    size_t index = 0;  // of the copy in the take
};

Read readOf(const std::vector<uint8_t>& truth, size_t headerEnd, const std::vector<velmorin::tape::Block>& take)
{
    const velmorin::tape::Block* best = nullptr;
    std::vector<uint8_t> bestRaw;
    double bestShare = 0.2;
    for (const auto& b : take) {
        std::vector<uint8_t> raw = b.bytes;
        for (int bit : b.correctedBits)
            if (static_cast<size_t>(bit / 8) < raw.size())
                raw[static_cast<size_t>(bit / 8)] ^= static_cast<uint8_t>(1u << (bit % 8));
        const size_t n = std::min(raw.size(), truth.size());
        if (n < 16)
            continue;
        int wrong = 0;
        for (size_t i = 0; i < n; ++i)
            wrong += std::popcount(static_cast<unsigned>(raw[i] ^ truth[i]));
        const double share = wrong / (8.0 * static_cast<double>(n));
        if (share < bestShare)
            best = &b, bestRaw = std::move(raw), bestShare = share;
    }
    if (!best)
        return {};
    const size_t index = static_cast<size_t>(best - take.data());
    if (bestRaw.size() < truth.size())
        return {6, index};
    int header = 0, data = 0;
    for (size_t i = 0; i < truth.size(); ++i)
        (i < headerEnd ? header : data) += std::popcount(static_cast<unsigned>(bestRaw[i] ^ truth[i]));
    if (header > 0)
        return {5, index};
    return {std::min(data, 4), index};
}

// Where the header of a recorded block ends: before its data and data CRC.
size_t headerEndOf(const tapegen::BlockImage& image, const std::vector<uint8_t>& truth)
{
    return truth.size() - (image.data.empty() ? 0 : image.data.size() + 2);
}

bool mergedGood(const velmorin::takes::MergedTape& merged, const tapegen::BlockImage& image, const std::vector<uint8_t>& truth)
{
    for (const auto& m : merged.blocks)
        if (velmorin::tape::isGood(m.block.state) && m.block.headerOk && m.block.header.name == image.name
            && m.block.header.number == image.blockNumber && m.block.bytes == truth)
            return true;
    return false;
}

struct Condition {
    double speed = 1.0;
    double flutter = 0;
    size_t slipLast = 0;  // --slips N: every block of takes 2 and 3 slips a bit within its last N bytes
    int rate = 44100;
    int mergeList = velmorin::takes::Options{}.listSize;          // --list: the merge's repair list
    int decoderList = velmorin::robust::Tuning{}.repairCandidates;  // --decoder-list: the decoder's
    float mergeWeak = velmorin::takes::Options{}.weakBelow;          // --merge-weak: the merge's weak bits
    float mergeFlip = velmorin::takes::Options{}.flipBelow;          // --merge-flip: the bits its repair may flip
    int leadErrors = velmorin::robust::Tuning{}.leadErrors;          // --lead-errors: the sync hunt's
    int frameErrors = velmorin::robust::Tuning{}.frameErrors;        // --frame-errors
    std::string cache;                                               // --cache DIR
};

struct Cell {
    int files = 0, recovered[3] = {0, 0, 0}, wrong = 0;
    Losses losses[3];
    Split split;  // take 1 alone
    int lostByWhole[3][4] = {};  // per number of takes: blocks not good, by how many takes hold them whole
    int apart[3] = {};           // of them, those whose whole copies were not joined
    int slipped[3] = {};         // per take: copies of the whole length read a bit or two off from some byte on
    int reframed[3] = {};        // per number of takes: copies the merge re-framed
    int cut[3] = {}, missing[3] = {};  // per take: copies cut short, blocks with no copy
    // per number of takes: why the merge gave up a block that two or more takes hold whole, its
    // note with the numbers taken out
    std::map<std::string, int> whyLost[3];
};

std::string withoutNumbers(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            out += c;
        else if (out.empty() || out.back() != '#')
            out += '#';
    return out;
}

// A take's copy read a bit or two off from some byte on, against what was recorded.
bool slippedCopy(const velmorin::tape::Block& copy, const std::vector<uint8_t>& truth)
{
    std::vector<float> read(copy.bytes.size() * 8), recorded(truth.size() * 8);
    for (size_t i = 0; i < read.size(); ++i)
        read[i] = copy.soft.size() == read.size() ? copy.soft[i] : (copy.bytes[i / 8] >> (i % 8)) & 1 ? 1.0f : -1.0f;
    for (size_t i = 0; i < recorded.size(); ++i)
        recorded[i] = (truth[i / 8] >> (i % 8)) & 1 ? 10.0f : -10.0f;
    return velmorin::takes::detail::findSlip(read, recorded).has_value();
}

// --cache DIR: each seed's decoded takes kept in DIR, read back instead of decoded again when there,
// so that a change to the merge alone is swept in seconds. Only for a decoder that stays the same:
// the files know nothing of which decoder wrote them.
// Writes (an ostream) or reads (an istream) a number, or a vector of them with its length first.
template <typename T> void io(std::ostream& out, T& v) { out.write(reinterpret_cast<const char*>(&v), sizeof v); }
template <typename T> void io(std::istream& in, T& v) { in.read(reinterpret_cast<char*>(&v), sizeof v); }
template <typename Stream, typename T> void ioAll(Stream& s, std::vector<T>& v)
{
    uint64_t n = v.size();
    io(s, n);
    v.resize(static_cast<size_t>(n));
    if constexpr (std::is_base_of_v<std::ostream, Stream>)
        s.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
    else
        s.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(T)));
}

// Every field of the blocks that the merge reads, the same order both ways.
template <typename Stream> void ioTakes(Stream& s, std::vector<std::vector<velmorin::tape::Block>>& takes)
{
    uint64_t n = takes.size();
    io(s, n);
    takes.resize(static_cast<size_t>(n));
    for (auto& take : takes) {
        n = take.size();
        io(s, n);
        take.resize(static_cast<size_t>(n));
        for (auto& b : take) {
            std::vector<char> name(b.header.name.begin(), b.header.name.end());
            ioAll(s, name);
            b.header.name.assign(name.begin(), name.end());
            io(s, b.header.load), io(s, b.header.exec), io(s, b.header.number), io(s, b.header.length);
            io(s, b.header.flag), io(s, b.header.spare), io(s, b.header.headerCrc);
            ioAll(s, b.bytes), ioAll(s, b.soft);
            io(s, b.state), io(s, b.headerOk), io(s, b.dataOk), io(s, b.dataCrc), io(s, b.take);
            io(s, b.startSample), io(s, b.endSample), io(s, b.start), io(s, b.end);
            io(s, b.leadSeconds), io(s, b.gapBefore), io(s, b.baud);
            ioAll(s, b.correctedBits), ioAll(s, b.fromTakes);
        }
    }
}

void saveTakes(const std::string& path, std::vector<std::vector<velmorin::tape::Block>>& takes)
{
    std::ofstream out(path + ".part", std::ios::binary);
    ioTakes(out, takes);
    out.close();
    std::rename((path + ".part").c_str(), path.c_str());
}

bool loadTakes(const std::string& path, std::vector<std::vector<velmorin::tape::Block>>& takes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    ioTakes(in, takes);
    return static_cast<bool>(in);
}

// One seed's tape, recorded three times and merged one, two and three takes at a time.
Cell runSeed(int seed, double snr, bool repair, const Condition& condition)
{
    const double speeds[3] = {1.0, 0.985, 1.015};
    Cell cell;
    const auto tapeFiles = trials::someFiles(static_cast<uint32_t>(seed), 4);
    std::vector<tapegen::BlockImage> images;
    for (const auto& f : tapeFiles)
        for (auto& image : tapegen::splitIntoBlocks(f))
            images.push_back(std::move(image));
    std::vector<std::vector<velmorin::tape::Block>> takes;
    std::string cached;
    bool loaded = false;
    if (!condition.cache.empty()) {
        char key[200];
        std::snprintf(key, sizeof key, "/s%.4f_f%.4f_r%d_l%zu_d%d_e%d_%d_snr%+.3f_seed%d.takes", condition.speed,
                      condition.flutter, condition.rate, condition.slipLast, condition.decoderList, condition.leadErrors,
                      condition.frameErrors, snr, seed);
        cached = condition.cache + key + (repair ? "" : "_norepair");
        loaded = loadTakes(cached, takes) && takes.size() == 3;
        if (!loaded)
            takes.clear();
    }
    for (int t = 0; takes.size() < 3 && t < 3; ++t) {
        // Take 2 loses a bit in every block, take 3 reads one twice, somewhere in the block's last bytes.
        uint32_t place = static_cast<uint32_t>(seed * 2654435761u + static_cast<uint32_t>(t) * 40503u);
        auto slip = [&](size_t n) {
            tapegen::BlockDamage d;
            const auto bytes = images[n].bytes();
            const size_t first = std::max(headerEndOf(images[n], bytes) + 1, bytes.size() - std::min(bytes.size(), condition.slipLast));
            place = place * 1664525u + 1013904223u;
            if (first + 1 < bytes.size()) {
                d.slipAt = first + (place >> 8) % (bytes.size() - 1 - first);
                d.slipBits = t == 1 ? 1 : -1;
            }
            return d;
        };
        tapegen::SignalSettings signal;
        signal.speed = speeds[t] * condition.speed;
        signal.sampleRate = condition.rate;
        signal.flutterDepth = condition.flutter;
        signal.flutterRate = condition.flutter > 0 ? 5 : 0;
        tapegen::Channel channel;
        channel.snrDb = snr;
        channel.seed = static_cast<uint32_t>(seed * 7919 + t * 104729);
        const auto rec = condition.slipLast > 0 && t > 0
                             ? trials::record(tapeFiles, signal, channel, 1200, slip)
                             : trials::record(tapeFiles, signal, channel);
        velmorin::robust::Options options;
        options.repair = repair;
        velmorin::robust::Tuning tuning;
        tuning.repairCandidates = condition.decoderList;
        tuning.leadErrors = condition.leadErrors;
        tuning.frameErrors = condition.frameErrors;
        takes.push_back(trials::decode(rec.samples, rec.sampleRate, options, 4096, tuning));
    }
    if (!cached.empty() && !loaded)
        saveTakes(cached, takes);
    cell.files = static_cast<int>(tapeFiles.size());
    for (int n = 1; n <= 3; ++n) {
        const std::vector<std::vector<velmorin::tape::Block>> some(takes.begin(), takes.begin() + n);
        velmorin::takes::Options merging;
        merging.listSize = condition.mergeList;
        merging.weakBelow = condition.mergeWeak;
        merging.flipBelow = condition.mergeFlip;
        const auto merged = velmorin::takes::mergeTakes(some, merging);
        const auto s = trials::score(tapeFiles, velmorin::takes::blocksOf(merged));
        cell.recovered[n - 1] += s.recovered;
        cell.wrong += s.falseBlocks;
        cell.losses[n - 1] = lossesOf(tapeFiles, merged);
        for (const auto& m : merged.blocks)
            for (const auto& c : m.copies)
                cell.reframed[n - 1] += c.slip != 0;
        for (const auto& f : tapeFiles)
            for (const auto& image : tapegen::splitIntoBlocks(f)) {
                const auto truth = image.bytes();
                if (mergedGood(merged, image, truth))
                    continue;
                int whole = 0;
                std::vector<std::pair<size_t, size_t>> wholeCopies;  // take, index
                for (size_t t = 0; t < static_cast<size_t>(n); ++t) {
                    const Read r = readOf(truth, headerEndOf(image, truth), takes[t]);
                    if (r.kind < 6)
                        ++whole, wholeCopies.emplace_back(t, r.index);
                }
                ++cell.lostByWhole[n - 1][whole];
                if (whole >= 2)
                    for (const auto& m : merged.blocks)
                        if (std::any_of(m.copies.begin(), m.copies.end(), [&](const velmorin::takes::TakeCopy& c) {
                                return c.position == wholeCopies.front().first && c.index == wholeCopies.front().second;
                            }))
                            ++cell.whyLost[n - 1][withoutNumbers(m.note)];
                // Whole copies the alignment did not bring together into one block.
                bool together = false;
                for (const auto& m : merged.blocks) {
                    size_t in = 0;
                    for (const auto& copy : wholeCopies)
                        in += std::any_of(m.copies.begin(), m.copies.end(), [&](const velmorin::takes::TakeCopy& c) {
                            return c.position == copy.first && c.index == copy.second;
                        });
                    together = together || in == wholeCopies.size();
                }
                cell.apart[n - 1] += wholeCopies.size() >= 2 && !together;
            }
        for (const auto& image : images) {
            const auto truth = image.bytes();
            const Read r = readOf(truth, headerEndOf(image, truth), takes[static_cast<size_t>(n - 1)]);
            if (r.kind < 6 && slippedCopy(takes[static_cast<size_t>(n - 1)][r.index], truth))
                ++cell.slipped[n - 1];
            cell.cut[n - 1] += r.kind == 6;
            cell.missing[n - 1] += r.kind == 7;
        }
        if (n == 1)
            for (const auto& f : tapeFiles)
                for (const auto& image : tapegen::splitIntoBlocks(f)) {
                    const auto truth = image.bytes();
                    const int k = readOf(truth, headerEndOf(image, truth), takes[0]).kind;
                    ++cell.split.blocks[k];
                    cell.split.good[k] += mergedGood(merged, image, truth);
                }
    }
    return cell;
}

} // namespace

int main(int argc, char** argv)
{
    int seeds = 6;
    int jobs = 1;
    bool repair = true;
    bool withDropouts = false;
    bool why = false;
    bool split = false;
    Condition condition;
    std::vector<double> snrs;
    for (double s = 2; s >= -6.01; s -= 0.5)
        snrs.push_back(s);
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--seeds") && i + 1 < argc) {
            seeds = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--jobs") && i + 1 < argc) {
            jobs = std::max(1, std::atoi(argv[++i]));
        } else if (!std::strcmp(argv[i], "--repair") && i + 1 < argc) {
            repair = std::strcmp(argv[++i], "off") != 0;
        } else if (!std::strcmp(argv[i], "--snr") && i + 1 < argc) {
            snrs.clear();
            std::stringstream list(argv[++i]);
            std::string item;
            while (std::getline(list, item, ','))
                snrs.push_back(std::atof(item.c_str()));
        } else if (!std::strcmp(argv[i], "--speed") && i + 1 < argc) {
            condition.speed = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--flutter") && i + 1 < argc) {
            condition.flutter = std::atof(argv[++i]);
        } else if (!std::strcmp(argv[i], "--slips") && i + 1 < argc) {
            condition.slipLast = static_cast<size_t>(std::max(0, std::atoi(argv[++i])));
        } else if (!std::strcmp(argv[i], "--rate") && i + 1 < argc) {
            condition.rate = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--list") && i + 1 < argc) {
            condition.mergeList = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--decoder-list") && i + 1 < argc) {
            condition.decoderList = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--merge-weak") && i + 1 < argc) {
            condition.mergeWeak = static_cast<float>(std::atof(argv[++i]));
        } else if (!std::strcmp(argv[i], "--merge-flip") && i + 1 < argc) {
            condition.mergeFlip = static_cast<float>(std::atof(argv[++i]));
        } else if (!std::strcmp(argv[i], "--lead-errors") && i + 1 < argc) {
            condition.leadErrors = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--frame-errors") && i + 1 < argc) {
            condition.frameErrors = std::atoi(argv[++i]);
        } else if (!std::strcmp(argv[i], "--cache") && i + 1 < argc) {
            condition.cache = argv[++i];
        } else if (!std::strcmp(argv[i], "--why")) {
            why = true;
        } else if (!std::strcmp(argv[i], "--split")) {
            split = true;
        } else if (!std::strcmp(argv[i], "--dropouts")) {
            withDropouts = true;
        } else if (!std::strcmp(argv[i], "--speed-only")) {
            mergeSpeed();
            return 0;
        } else {
            std::fprintf(stderr, "usage: velmorin-takes-sweep [--seeds N] [--jobs N] [--snr a,b,c] [--repair on|off] [--speed F]\n"
                                 "                            [--flutter DEPTH] [--rate HZ] [--list N] [--decoder-list N] [--why] [--split]\n"
                                 "                            [--dropouts] [--speed-only] [--slips N] [--merge-weak X] [--merge-flip X]\n"
                                 "                            [--lead-errors N] [--frame-errors N] [--cache DIR]\n");
            return 2;
        }
    }
    if (withDropouts) {
        dropouts(seeds);
        return 0;
    }
    std::printf("files recovered byte-exact, %d seeds of 4 files, repair %s, speed %.3f, flutter %.0f %%, %d Hz, "
                "repair lists %d (merge) and %d (decoder)\n",
                seeds, repair ? "on" : "off", condition.speed, condition.flutter * 100, condition.rate, condition.mergeList,
                condition.decoderList);
    if (condition.slipLast > 0)
        std::printf("every block of take 2 loses a bit, of take 3 reads one twice, within its last %zu bytes\n", condition.slipLast);
    std::printf("%8s | %12s | %12s | %12s | %s\n", "SNR dB", "take 1", "takes 1+2", "takes 1+2+3", "wrong");
    std::vector<double> share[3];
    int wrongTotal = 0;
    for (double snr : snrs) {
        // Seeds over the threads, each thread its own seeds; the cells added up in seed order.
        std::vector<Cell> cells(static_cast<size_t>(seeds));
        std::vector<std::thread> threads;
        for (int j = 0; j < jobs; ++j)
            threads.emplace_back([&, j] {
                for (int seed = 1 + j; seed <= seeds; seed += jobs)
                    cells[static_cast<size_t>(seed - 1)] = runSeed(seed, snr, repair, condition);
            });
        for (auto& t : threads)
            t.join();
        Cell sum;
        for (const Cell& c : cells) {
            sum.files += c.files, sum.wrong += c.wrong;
            sum.split.add(c.split);
            for (int n = 0; n < 3; ++n)
                for (int w = 0; w < 4; ++w)
                    sum.lostByWhole[n][w] += c.lostByWhole[n][w];
            for (int n = 0; n < 3; ++n)
                sum.apart[n] += c.apart[n], sum.slipped[n] += c.slipped[n], sum.reframed[n] += c.reframed[n],
                sum.cut[n] += c.cut[n], sum.missing[n] += c.missing[n];
            for (int n = 0; n < 3; ++n)
                sum.recovered[n] += c.recovered[n], sum.losses[n].add(c.losses[n]);
            for (int n = 0; n < 3; ++n)
                for (const auto& [text, count] : c.whyLost[n])
                    sum.whyLost[n][text] += count;
        }
        wrongTotal += sum.wrong;
        std::printf("%+8.2f |", snr);
        for (int n = 0; n < 3; ++n) {
            share[n].push_back(static_cast<double>(sum.recovered[n]) / sum.files);
            std::printf(" %5d/%-6d |", sum.recovered[n], sum.files);
        }
        std::printf(" %d", sum.wrong);
        if (why)
            for (int n = 0; n < 3; ++n)
                std::printf(" | %d: lost %d, header %d, data %d", n + 1, sum.losses[n].noEntry, sum.losses[n].damagedHeader,
                            sum.losses[n].damagedData);
        if (split) {
            std::printf(" | take 1 read (good/blocks):");
            for (int k = 0; k < splitClasses; ++k)
                std::printf(" %s %d/%d", splitNames[k], sum.split.good[k], sum.split.blocks[k]);
            std::printf(" | lost blocks by takes holding them whole:");
            for (int n = 1; n < 3; ++n) {
                std::printf(" %d takes:", n + 1);
                for (int w = n + 1; w >= 0; --w)
                    std::printf(" %d", sum.lostByWhole[n][w]);
                std::printf(" (not joined %d)", sum.apart[n]);
            }
            std::printf(" | copies (slipped whole / cut short / missing): take 1 %d/%d/%d, 2 %d/%d/%d, 3 %d/%d/%d;"
                        " re-framed by the merge: 2 takes %d, 3 takes %d",
                        sum.slipped[0], sum.cut[0], sum.missing[0], sum.slipped[1], sum.cut[1], sum.missing[1], sum.slipped[2],
                        sum.cut[2], sum.missing[2], sum.reframed[1], sum.reframed[2]);
        }
        std::printf("\n");
        if (split)
            for (int n = 1; n < 3; ++n)
                for (const auto& [text, count] : sum.whyLost[n])
                    std::printf("    %d takes, lost with two or more whole copies: %4d  %s\n", n + 1, count,
                                text.empty() ? "(no note)" : text.c_str());
        std::fflush(stdout);
    }
    for (double goal : {0.5, 0.9}) {
        const double one = threshold(snrs, share[0], goal), two = threshold(snrs, share[1], goal),
                     three = threshold(snrs, share[2], goal);
        std::printf("%2.0f %% of files at: one take %+.2f dB, two %+.2f dB (%.2f dB better), three %+.2f dB (%.2f dB better)\n",
                    goal * 100, one, two, one - two, three, one - three);
    }
    std::printf("blocks wrongly reported good: %d\n", wrongTotal);
    mergeSpeed();
    return wrongTotal == 0 ? 0 : 1;
}
