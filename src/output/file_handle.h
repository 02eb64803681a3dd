// Files of the output steps, opened and closed within one step.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace velmorin {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens name with the stdio mode when it is a regular file, or when nothing of that name
// exists yet. A directory, pipe or device of that name is never opened: a pipe would hold
// the run until someone reads it. Never throws. When nothing is opened, errno tells why
// (EISDIR for a directory, EPERM for a pipe or device, ENOENT for an empty name).
FileHandle openPlainFile(const std::string& name, const char* mode);

// Closes the file; false when a write to it failed or the close did (a full disc shows up
// as late as the close), and errno then tells why.
bool closeChecked(FileHandle& file);

// True when something of that name exists.
bool fileExists(const std::string& name);

} // namespace velmorin
