// The real cassette transcriptions of the shared folder, where it exists: tests that read them
// skip when it has none. The folder is $VELMORIN_SHARED when that is set, else ../shared
// beside the checkout.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velmorin::testsupport {

inline std::filesystem::path sharedFolder()
{
    const char* given = std::getenv("VELMORIN_SHARED");
    return given && *given ? std::filesystem::path(given) : std::filesystem::path(VELMORIN_SHARED_DIR);
}

inline std::filesystem::path realTapesDir()
{
    return sharedFolder() / "tapes";
}

// Why a test of real tapes is skipped, and how to give them.
inline std::string noRealTapes(const std::string& what)
{
    return "no " + what + " in " + realTapesDir().string() + " (set VELMORIN_SHARED to the folder holding tapes/)";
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
