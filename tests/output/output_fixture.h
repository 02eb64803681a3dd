// Shared by the output tests: a scratch working directory, blocks built by hand, captured
// console output, and a reader of DFS catalogues written independently of the writer.
#pragma once

#include "dfs/dfs_reader.h"
#include "report/sink.h"
#include "support/run_program.h"
#include "tape/tape.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <span>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace outputtest {

using namespace velmorin;

// Host files, __CATALOG__ and images are plain names: every test runs inside its own folder.
class InScratchDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override { std::filesystem::current_path(previous); }

    std::string read(const std::string& name) const { return readFile(dir / name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir / name); }

    ScratchDir dir;
    std::filesystem::path previous;
};

// Names the rows of a table of cases by their title.
struct ByTitle {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.title;
    }
};

// A good block as a reader hands it on.
inline tape::Block makeBlock(const std::string& name, uint16_t number, uint8_t flag, const std::vector<uint8_t>& data,
                             uint32_t load = 0x1900, uint32_t exec = 0x8023)
{
    tape::BlockHeader header;
    header.name = name.substr(0, 10);
    header.load = load;
    header.exec = exec;
    header.number = number;
    header.flag = flag;
    return tape::parseBlock(tape::blockBytes(header, data));
}

inline std::vector<uint8_t> pattern(size_t count, uint8_t seed = 1)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

inline std::string asText(std::span<const uint8_t> bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Messages as velmorin gives them: notes on standard output, problems on standard error.
inline report::StreamSink& consoleMessages()
{
    static report::StreamSink sink(std::cout, std::cerr);
    return sink;
}

// Standard output and standard error of the calls made between construction and take().
class Console {
public:
    Console()
    {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
    }
    ~Console()
    {
        if (!taken)
            take();
    }
    void take()
    {
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        taken = true;
    }
    std::string out;
    std::string err;

private:
    bool taken = false;
};

// Writes beyond the limit fail as on a full disc.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous);
        rlimit limited = previous;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

// The catalogue as Acorn DFS reads it, from the project's independent reader.
using dfs::byteAt;
using dfs::DfsDisc;
using dfs::DfsEntry;
using dfs::fileOnDisc;
using dfs::readDisc;

inline std::vector<std::string> namesOf(const DfsDisc& disc)
{
    std::vector<std::string> names;
    for (const DfsEntry& entry : disc.entries)
        names.push_back(entry.name);
    return names;
}

} // namespace outputtest
