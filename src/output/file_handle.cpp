#include "output/file_handle.h"

#include <filesystem>
#include <system_error>

namespace velmorin {

FileHandle openPlainFile(const std::string& name, const char* mode)
{
    if (name.empty())
        return nullptr;
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(name, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return nullptr;
    return FileHandle(std::fopen(name.c_str(), mode));
}

bool closeChecked(FileHandle& file)
{
    if (!file)
        return false;
    const bool written = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    const bool closed = std::fclose(file.release()) == 0;
    return written && closed;
}

bool fileExists(const std::string& name)
{
    std::error_code ec;
    return !name.empty() && std::filesystem::exists(std::filesystem::symlink_status(name, ec));
}

} // namespace velmorin
