#include "rescue/output_check.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <ostream>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmorin::rescue {

namespace {

namespace fs = std::filesystem;

// The folder takes a new file: one is made there and taken away again, which answers for
// permissions, a read-only file system and a full catalogue alike, as root too.
report::Result folderTakesFiles(const fs::path& folder)
{
    std::string probe = (folder / ".velmorin-rescue-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0)
        return report::Result::systemFailure("cannot make a file in " + folder.string(), errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return {};
}

// The folder a file path is in; "." for a bare name.
fs::path folderOf(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

} // namespace

report::Result canWriteFile(const std::string& path, bool readToo)
{
    std::error_code ec;
    if (fs::is_directory(path, ec))
        return report::Result::failure("is a folder");
    const fs::path folder = folderOf(path);
    const fs::file_status status = fs::status(folder, ec);
    if (!fs::exists(status))
        return report::Result::failure("its folder " + folder.string() + " does not exist");
    if (!fs::is_directory(status))
        return report::Result::failure(folder.string() + " is not a folder");
    if (report::Result taken = folderTakesFiles(folder); !taken)
        return taken;
    if (fs::exists(path, ec)) {
        // Opened without creating or emptying it: only whether it may be written.
        const int fd = ::open(path.c_str(), (readToo ? O_RDWR : O_WRONLY) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return report::Result::systemFailure("cannot be written", errno);
        ::close(fd);
    }
    return {};
}

report::Result canWriteFolder(const std::string& dir)
{
    std::error_code ec;
    fs::path folder = dir;
    // The missing folders are made when the files are saved: the nearest one there must take them.
    while (!fs::exists(folder, ec) && folder.has_relative_path() && folder.has_parent_path() &&
           folder.parent_path() != folder)
        folder = folder.parent_path();
    if (!fs::exists(folder, ec))
        folder = ".";
    if (!fs::is_directory(folder, ec))
        return report::Result::failure(folder.string() + " is not a folder");
    return folderTakesFiles(folder);
}

bool checkOutputs(const Options& options, std::ostream& err)
{
    std::vector<std::pair<std::string, report::Result>> answers;
    if (!options.outputDir.empty()) {
        answers.emplace_back(options.outputDir, canWriteFolder(options.outputDir));
        if (options.catalog && answers.back().second) {
            const std::string catalogue = (fs::path(options.outputDir) / "__CATALOG__").string();
            if (std::error_code ec; fs::is_directory(catalogue, ec))
                answers.emplace_back(catalogue, report::Result::failure("is a folder"));
        }
    }
    if (!options.ssd.empty())
        answers.emplace_back(options.ssd, canWriteFile(options.ssd, true)); // files are added to it
    for (const std::string* path : {&options.uef, &options.csw, &options.report, &options.keepAudio})
        if (!path->empty())
            answers.emplace_back(*path, canWriteFile(*path));
    bool all = true;
    for (const auto& [path, answer] : answers)
        if (!answer) {
            err << "velmorin-rescue: " << path << ": " << answer.reason() << '\n';
            all = false;
        }
    err << std::flush;
    return all;
}

} // namespace velmorin::rescue
