/*
 * Opens, closes and probes stdio files, leaving the reason for a failed open or close in errno.
 */
#include "output/file_handle.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace velmorin {

FileHandle openPlainFile(const std::string& name, const char* mode)
{
    if (name.empty()) {
        errno = ENOENT;
        return nullptr;
    }
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(name, ec);
    // The status follows links, so a link to a directory is refused too; a missing name passes,
    // letting "wb" create it.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        errno = std::filesystem::is_directory(status) ? EISDIR : EPERM;
        return nullptr;
    }
    errno = 0;
    FileHandle file(std::fopen(name.c_str(), mode));
    // Callers such as saveBlock take errno 0 as success, so a failed open must not leave it 0.
    if (!file && errno == 0)
        errno = EIO;
    return file;
}

bool closeChecked(FileHandle& file)
{
    if (!file) {
        errno = EBADF;
        return false;
    }
    // The first failure is the one worth telling; a write that failed earlier without a
    // reason kept is an I/O error.
    int error = 0;
    if (std::fflush(file.get()) != 0)
        error = errno != 0 ? errno : EIO;
    else if (std::ferror(file.get()))
        error = EIO;
    // release() empties the handle first, so its deleter cannot close the stream again.
    if (std::fclose(file.release()) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    errno = error;
    return error == 0;
}

bool fileExists(const std::string& name)
{
    std::error_code ec;
    // Links are not followed: a dangling one counts as existing.
    return !name.empty() && std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

} // namespace velmorin
