// The real cassette transcriptions of the shared folder, where it exists: tests that read them
// skip when it has none.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velmorin::testsupport {

inline std::filesystem::path realTapesDir()
{
    return std::filesystem::path(VELMORIN_SHARED_DIR) / "tapes";
}

// The images of one kind ("uef", "csw") in its own folder, in name order; none when it is absent.
inline std::vector<std::filesystem::path> realTapes(const std::string& kind)
{
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(realTapesDir() / kind, ec))
        if (entry.path().extension() == "." + kind)
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace velmorin::testsupport
