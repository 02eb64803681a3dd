// The decoder against the clock: renders a long tape once (raw and 16-bit stereo WAV),
// decodes it with the real binary, and sets the time and peak memory beside a plain read of
// the same file in 65,536-byte blocks. A short tape is decoded too, so that the peak memory
// of the two lengths can be compared: it must not grow with the tape. The runs are
// interleaved, one of each a round, and the best of the rounds (three unless told) counts.
#include "tapegen/tapegen.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int sampleRate = 44100;

struct Measurement {
    double seconds = 1e30;    // best wall-clock time of the rounds
    double cpuSeconds = 1e30; // least processor time (user and system, every thread) of the rounds
    long peakKiB = 0;         // largest peak resident set of the rounds
    int status = 0;
};

// The peak memory that wait4 reports for a child counts what the child held before its exec,
// and a forked copy of this program holds the tape it rendered. So every command runs below a
// fresh, small copy of this program (--measured), which times it and reports its peak.
std::string self;

// --measured OUTFILE COMMAND...: runs the command with standard output to OUTFILE and prints
// "seconds cpuSeconds peakKiB status" on its own standard output.
int measured(const char* outFile, char** command)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0)
            ::_exit(126);
        ::dup2(out, 1);
        ::close(out);
        ::execv(command[0], command);
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    auto time = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    const double cpu = time(usage.ru_utime) + time(usage.ru_stime);
    std::printf("%.6f %.6f %ld %d\n", seconds, cpu, usage.ru_maxrss, code); // Linux gives ru_maxrss in KiB
    return 0;
}

// One run of the command with standard output to outFile, taken into m: the best time and
// the largest peak memory so far, and the last status that was not 0.
void measureOnce(const std::vector<std::string>& command, const fs::path& outFile, Measurement& m)
{
    std::string line = "'" + self + "' --measured '" + outFile.string() + "'";
    for (const std::string& a : command)
        line += " '" + a + "'";
    std::FILE* report = ::popen(line.c_str(), "r");
    double seconds = 0, cpu = 0;
    long peak = 0;
    int status = -1;
    if (!report || std::fscanf(report, "%lf %lf %ld %d", &seconds, &cpu, &peak, &status) != 4)
        status = -1;
    if (report)
        ::pclose(report);
    m.seconds = std::min(m.seconds, seconds);
    m.cpuSeconds = std::min(m.cpuSeconds, cpu);
    m.peakKiB = std::max(m.peakKiB, peak);
    if (status != 0)
        m.status = status;
}

// The baseline: read the file in 65,536-byte blocks and sum its bytes, nothing else.
int baseline(const char* path)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return 1;
    static unsigned char block[65536];
    unsigned long long sum = 0;
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0)
        for (size_t i = 0; i < n; ++i)
            sum += block[i];
    std::fclose(file);
    std::printf("%llu\n", sum);
    return 0;
}

// A tape as long as asked: files of 2 to 20 KiB with the usual lead tones and gaps. Returns
// the number of blocks on it.
size_t renderTape(double minutes, std::vector<uint8_t>& samples)
{
    tapegen::TapeWriter tape;
    const size_t wanted = static_cast<size_t>(minutes * 60 * sampleRate);
    size_t blocks = 0;
    for (int n = 0; tape.samples().size() < wanted; ++n) {
        tapegen::TapeFile file;
        char name[11];
        std::snprintf(name, sizeof name, "FILE%d", n);
        file.name = name;
        file.load = 0x1900;
        file.exec = 0x8023;
        file.data.resize(static_cast<size_t>(2048 + (n * 7919) % (18 * 1024)));
        for (size_t i = 0; i < file.data.size(); ++i)
            file.data[i] = static_cast<uint8_t>(i * 31 + static_cast<size_t>(n));
        blocks += (file.data.size() + 255) / 256;
        tape.addFile(file);
    }
    samples = tape.samples();
    return blocks;
}

size_t countLines(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

struct Tape {
    fs::path raw, wav;
    size_t samples = 0, blocks = 0;
};

Tape makeTape(const fs::path& dir, const std::string& stem, double minutes)
{
    Tape tape;
    tape.raw = dir / (stem + ".raw");
    tape.wav = dir / (stem + ".wav");
    std::vector<uint8_t> samples;
    tape.blocks = renderTape(minutes, samples);
    tape.samples = samples.size();
    tapegen::writeRaw(tape.raw, samples);
    tapegen::WavLayout layout;
    layout.bitsPerSample = 16;
    layout.channels = 2;
    layout.sampleRate = sampleRate;
    tapegen::writeWav(tape.wav, samples, layout);
    return tape;
}

// One line of the table; the ratio to the baseline only where both read the same file. The
// processor time beside the wall-clock time: on a machine others load, the wall-clock time of
// a single thread grows with their load, its processor time far less.
void row(const char* what, size_t samples, const Measurement& m, const Measurement* base)
{
    const double rate = static_cast<double>(samples) / m.seconds;
    std::printf("%-28s %9.3f s (%7.3f s CPU) %8.1f M samples/s %7.0fx real time %7ld KiB peak", what, m.seconds,
                m.cpuSeconds, rate / 1e6, rate / sampleRate, m.peakKiB);
    if (base)
        std::printf("  %6.1fx baseline", m.seconds / base->seconds);
    std::printf("\n");
}

int usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s [--minutes N] [--short-minutes N] [--repeats N] [--work DIR] [--velmorin PATH]\n"
                 "          [--robust PATH] [--rescue PATH]\n"
                 "       %s --baseline FILE\n"
                 "       %s --measured OUTFILE COMMAND...\n",
                 self, self, self);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    double minutes = 60, shortMinutes = 6;
    int repeats = 3;
    fs::path work;
    std::string velmorin = VELMORIN_BINARY;
    std::string robust = VELMORIN_ROBUST_BINARY;
    std::string rescue = VELMORIN_RESCUE_BINARY;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--baseline" && more)
            return baseline(argv[i + 1]);
        if (a == "--measured" && i + 2 < argc)
            return measured(argv[i + 1], argv + i + 2);
        if (a == "--minutes" && more)
            minutes = std::atof(argv[++i]);
        else if (a == "--short-minutes" && more)
            shortMinutes = std::atof(argv[++i]);
        else if (a == "--repeats" && more)
            repeats = std::max(1, std::atoi(argv[++i]));
        else if (a == "--work" && more)
            work = argv[++i];
        else if (a == "--velmorin" && more)
            velmorin = argv[++i];
        else if (a == "--robust" && more)
            robust = argv[++i];
        else if (a == "--rescue" && more)
            rescue = argv[++i];
        else
            return usage(argv[0]);
    }
    if (!(minutes > 0) || !(shortMinutes > 0))
        return usage(argv[0]);

    bool ownWork = false;
    if (work.empty()) {
        std::string pattern = (fs::temp_directory_path() / "velmorin-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return 1;
        work = pattern;
        ownWork = true;
    }
    fs::create_directories(work);
    self = fs::canonical("/proc/self/exe").string();

    std::printf("rendering %.1f and %.1f minutes of tape at %d samples/s into %s\n", minutes, shortMinutes, sampleRate,
                work.c_str());
    std::fflush(stdout);
    const Tape longTape = makeTape(work, "long", minutes);
    const Tape shortTape = makeTape(work, "short", shortMinutes);
    std::printf("long tape: %zu samples (%.1f minutes), %zu blocks; raw %.0f MB, WAV %.0f MB\n\n", longTape.samples,
                static_cast<double>(longTape.samples) / sampleRate / 60, longTape.blocks,
                static_cast<double>(fs::file_size(longTape.raw)) / 1e6,
                static_cast<double>(fs::file_size(longTape.wav)) / 1e6);
    std::fflush(stdout);

    // Every round runs each command once, so that a slow spell of the machine (other work,
    // the page cache) falls on all of them alike; the best of the rounds counts.
    struct Run {
        std::vector<std::string> command;
        fs::path out;
        const Tape* tape = nullptr; // a decode, whose listing is checked
        Measurement m;
    };
    // Four takes of the long tape for velmorin-rescue, as four files (one file named twice is
    // read once): on four free cores they take about the time of one.
    std::vector<std::string> fourTakes = {rescue, "--quiet", "--raw-rate", std::to_string(sampleRate)};
    for (int take = 0; take < 4; ++take) {
        std::string name = "take";
        name += std::to_string(take);
        name += ".raw";
        const fs::path copy = work / name;
        if (take > 0)
            fs::copy_file(longTape.raw, copy, fs::copy_options::overwrite_existing);
        fourTakes.push_back(take == 0 ? longTape.raw.string() : copy.string());
    }
    // The same with the JSON, which names each recording by its SHA-256.
    std::vector<std::string> fourTakesJson = fourTakes;
    fourTakesJson[1] = "--json";
    const std::vector<std::string> oneTakeJson(fourTakesJson.begin(), fourTakesJson.begin() + 5);
    const fs::path listing = work / "listing.txt";
    const fs::path sum = work / "sum.txt";
    Run runs[] = {
        {{self, "--baseline", longTape.raw.string()}, sum, nullptr, {}},
        {{self, "--baseline", longTape.wav.string()}, sum, nullptr, {}},
        {{velmorin, "-r", longTape.raw.string()}, listing, &longTape, {}},
        {{velmorin, "-w", longTape.wav.string()}, listing, &longTape, {}},
        {{velmorin, "-r", shortTape.raw.string()}, listing, &shortTape, {}},
        {{velmorin, "-w", shortTape.wav.string()}, listing, &shortTape, {}},
        {{robust, longTape.raw.string()}, listing, &longTape, {}},
        {{robust, shortTape.raw.string()}, listing, &shortTape, {}},
        {{rescue, "--quiet", "--raw-rate", std::to_string(sampleRate), longTape.raw.string()}, sum, nullptr, {}},
        {fourTakes, sum, nullptr, {}},
        {oneTakeJson, sum, nullptr, {}},
        {fourTakesJson, sum, nullptr, {}},
    };
    int failures = 0;
    for (int round = 0; round < repeats; ++round) {
        for (Run& run : runs) {
            measureOnce(run.command, run.out, run.m);
            if (!run.tape || round > 0)
                continue;
            // The header line and one line per block: anything else means the run went wrong.
            const size_t lines = countLines(run.out);
            if (run.m.status != 0 || lines != run.tape->blocks + 1) {
                std::string what;
                for (size_t k = 1; k < run.command.size(); ++k)
                    what += (k > 1 ? " " : "") + run.command[k];
                std::printf("!! %s %s: status %d, %zu listing lines for %zu blocks\n", run.command[0].c_str(),
                            what.c_str(), run.m.status, lines, run.tape->blocks);
                ++failures;
            }
        }
    }
    const Measurement& rawBase = runs[0].m;
    const Measurement& wavBase = runs[1].m;
    const Measurement& raw = runs[2].m;
    const Measurement& wav = runs[3].m;
    const Measurement& rawShort = runs[4].m;
    const Measurement& wavShort = runs[5].m;
    const Measurement& robustRaw = runs[6].m;
    const Measurement& robustShort = runs[7].m;

    row("baseline read, raw", longTape.samples, rawBase, nullptr);
    row("baseline read, WAV", longTape.samples, wavBase, nullptr);
    row("decode raw (-r)", longTape.samples, raw, &rawBase);
    row("decode WAV 16-bit stereo", longTape.samples, wav, &wavBase);
    row("decode raw, short tape", shortTape.samples, rawShort, nullptr);
    row("decode WAV, short tape", shortTape.samples, wavShort, nullptr);
    row("robust decoder, raw", longTape.samples, robustRaw, &rawBase);
    row("robust decoder, short tape", shortTape.samples, robustShort, nullptr);
    row("velmorin-rescue, one take", longTape.samples, runs[8].m, &rawBase);
    row("velmorin-rescue, four takes", 4 * longTape.samples, runs[9].m, &rawBase);
    row("velmorin-rescue, one, JSON", longTape.samples, runs[10].m, &rawBase);
    row("velmorin-rescue, four, JSON", 4 * longTape.samples, runs[11].m, &rawBase);
    std::printf("\n");

    // A few hundred KiB of slack for the allocator and the C library; the tape is ten
    // times longer, so anything that grew with it would show as megabytes.
    const long slackKiB = 512;
    const bool flat = raw.peakKiB <= rawShort.peakKiB + slackKiB && wav.peakKiB <= wavShort.peakKiB + slackKiB;
    std::printf("peak memory %s: raw %ld KiB over %.1f min, %ld KiB over %.1f min; WAV %ld KiB, %ld KiB\n",
                flat ? "flat" : "GROWS WITH THE TAPE", raw.peakKiB, minutes, rawShort.peakKiB, shortMinutes,
                wav.peakKiB, wavShort.peakKiB);
    if (!flat)
        ++failures;
    // The robust decoder: flat too, within 16 MiB, and at least 100 M samples a second.
    const double robustRate = static_cast<double>(longTape.samples) / robustRaw.seconds;
    const bool robustFlat = robustRaw.peakKiB <= robustShort.peakKiB + slackKiB && robustRaw.peakKiB <= 16 * 1024;
    std::printf("robust decoder: peak memory %s (%ld KiB over %.1f min, %ld KiB over %.1f min), %.0f M samples/s%s\n",
                robustFlat ? "flat and within 16 MiB" : "TOO LARGE OR GROWS", robustRaw.peakKiB, minutes,
                robustShort.peakKiB, shortMinutes, robustRate / 1e6, robustRate >= 100e6 ? "" : " (BELOW 100 M)");
    if (!robustFlat)
        ++failures;
    // On four free cores four takes take about the time of one; the processor time, four
    // times one's, says that the work itself did not grow.
    std::printf("velmorin-rescue: four takes in %.2f times the time of one (%.2f times its processor time); with the "
                "JSON %.2f (%.2f)\n",
                runs[9].m.seconds / runs[8].m.seconds, runs[9].m.cpuSeconds / runs[8].m.cpuSeconds,
                runs[11].m.seconds / runs[10].m.seconds, runs[11].m.cpuSeconds / runs[10].m.cpuSeconds);

    if (ownWork)
        fs::remove_all(work);
    return failures == 0 ? 0 : 1;
}
