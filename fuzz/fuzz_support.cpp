#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzzing {

namespace {

fs::path scratch;

// Swallows everything, but still takes the formatting: the report code runs as usual.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};
NullBuffer nullBuffer;

void removeScratch()
{
    if (scratch.empty())
        return;
    std::error_code ignored;
    fs::current_path(scratch.parent_path(), ignored);
    fs::remove_all(scratch, ignored);
}

} // namespace

void enterScratchDir()
{
    if (!scratch.empty())
        return;
    std::string pattern = (fs::temp_directory_path() / "velmorin-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch = pattern;
    fs::current_path(scratch);
    std::atexit(removeScratch);

    if (!std::getenv("VELMORIN_FUZZ_VERBOSE")) {
        // printf and the listing both go to descriptor 1; libFuzzer reports on 2.
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, 1);
            ::close(devNull);
        }
        std::cerr.rdbuf(&nullBuffer);
    }
}

void clearScratchDir()
{
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch, ignored)) {
        // A directory or a read-only file left behind is taken away all the same.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(entry.path(), ignored);
    }
}

void writeInput(const fs::path& name, const uint8_t* data, size_t size)
{
    std::ofstream file(name, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    require(static_cast<bool>(file), "could not write the input file");
}

void require(bool condition, const char* what)
{
    if (condition)
        return;
    std::fprintf(stderr, "broken rule: %s\n", what);
    std::abort();
}

} // namespace fuzzing
