// Shared by the output tests: a scratch working directory, blocks built by hand, captured
// console output, and a reader of DFS catalogues written independently of the writer.
#pragma once

#include "blocks/tape_block.h"
#include "dfs/dfs_reader.h"
#include "support/run_program.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdint>
#include <cstring>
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

inline TapeBlock makeBlock(const std::string& name, uint16_t number, uint8_t flag, std::vector<uint8_t> data,
                           uint32_t load = 0x1900, uint32_t exec = 0x8023)
{
    TapeBlock block;
    block.ok = true;
    std::memcpy(block.name, name.data(), std::min<size_t>(name.size(), 10));
    block.load = load;
    block.exec = exec;
    block.blockNumber = number;
    block.length = static_cast<uint16_t>(data.size());
    block.flag = flag;
    block.data = std::move(data);
    return block;
}

inline std::vector<uint8_t> pattern(size_t count, uint8_t seed = 1)
{
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return bytes;
}

inline std::string asText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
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
