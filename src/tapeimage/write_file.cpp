#include "tapeimage/write_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velmorin::tapeimage {

std::string writeWholeFile(const std::string& path, std::span<const uint8_t> bytes)
{
    // Beside the target, so that the rename stays within one file system.
    const std::string partial = path + ".writing";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        return path + ": cannot write: " + std::strerror(errno);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    int savedErrno = written ? 0 : errno;
    if (std::fflush(file) != 0 && savedErrno == 0)
        savedErrno = errno ? errno : EIO;
    if (std::fclose(file) != 0 && savedErrno == 0)
        savedErrno = errno ? errno : EIO;
    if (!written && savedErrno == 0)
        savedErrno = EIO;
    std::error_code removeError;
    if (savedErrno != 0) {
        std::filesystem::remove(partial, removeError);
        return path + ": cannot write: " + std::strerror(savedErrno);
    }
    std::error_code renameError;
    std::filesystem::rename(partial, path, renameError);
    if (renameError) {
        std::filesystem::remove(partial, removeError);
        return path + ": cannot write: " + renameError.message();
    }
    return {};
}

} // namespace velmorin::tapeimage
