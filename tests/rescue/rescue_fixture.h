// Tapes for the rescue command's tests: generated with our tape-signal generator, written as
// WAV, and the command run on them in this process or as a program.
#pragma once

#include "rescue/rescue.h"
#include "support/run_program.h"
#include "tapegen/tapegen.h"

#include <filesystem>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace rescuetest {

inline std::filesystem::path rescueBinary()
{
    return VELMORIN_RESCUE_BINARY;
}

inline ProgramResult runRescue(const std::vector<std::string>& args, const RunSettings& settings = {})
{
    return runProgram(rescueBinary(), args, settings);
}

struct InProcess {
    int status = -1;
    std::string out;
    std::string err;
};

inline InProcess rescue(std::vector<std::string> args)
{
    args.insert(args.begin(), "velmorin-rescue");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    InProcess r;
    r.status = velmorin::rescue::rescueMain(static_cast<int>(args.size()), argv.data(), out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

inline std::vector<uint8_t> pattern(size_t count, uint8_t seed)
{
    std::vector<uint8_t> bytes(count);
    uint32_t state = seed * 2654435761u + 1;
    for (uint8_t& b : bytes) {
        state = state * 1103515245u + 12345u;
        b = static_cast<uint8_t>(state >> 16);
    }
    return bytes;
}

inline tapegen::TapeFile tapeFile(std::string name, size_t length, uint8_t seed, uint32_t load = 0x1900,
                                  uint32_t exec = 0x8023, bool locked = false)
{
    tapegen::TapeFile f;
    f.name = std::move(name);
    f.load = load;
    f.exec = exec;
    f.data = pattern(length, seed);
    f.locked = locked;
    return f;
}

// A short tape layout: the tests decode many of them.
inline tapegen::TapeLayout quickLayout()
{
    tapegen::TapeLayout layout;
    layout.firstLeadSeconds = 0.6;
    layout.leadSeconds = 0.3;
    layout.gapSeconds = 0.2;
    return layout;
}

// Writes the files as a 16-bit WAV tape at path.
inline void writeTape(const std::filesystem::path& path, const std::vector<tapegen::TapeFile>& files,
                      const tapegen::SignalSettings& settings = {})
{
    tapegen::TapeWriter writer(settings, quickLayout());
    for (const tapegen::TapeFile& f : files)
        writer.addFile(f);
    writer.leadTone(0.2);
    tapegen::writeWav(path, writer.samples(), {16, 1, settings.sampleRate});
}

inline std::vector<uint8_t> bytesOf(const std::filesystem::path& path)
{
    const std::string text = readFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Occurrences of needle in text.
inline size_t count(const std::string& text, const std::string& needle)
{
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

} // namespace rescuetest
