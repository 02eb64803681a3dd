// Writing an output file whole without destroying what the name already reaches: the one way
// both commands write the files they replace (saved files, catalogues, tape images, reports)
// and create disc images. Linux and other POSIX systems.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace velmorin {

// How a write ended. error is 0 when every byte is in place, else an errno value; reason says
// it in words (the system's, or ours where the system's would mislead).
struct WriteResult {
    int error = 0;
    std::string reason;
    // On failure: what the name held before is still there, unchanged (false only where the
    // file was written through and the write broke off half way).
    bool oldKept = true;
    bool ok() const { return error == 0; }
};

// Writes bytes as the whole content of path.
// - A symbolic link is followed (also one that points at nothing yet); the file it reaches is
//   the one written.
// - A regular file, or a new name, is written to a temporary of a unique name beside it
//   (created with O_EXCL) and renamed over it only once every byte is written and synced:
//   on any failure (a full disc) the old file stays as it was. A file written over keeps its
//   mode and owner. Where the owner cannot be kept (another user's file) or the folder
//   cannot take the temporary, the file is written through instead.
// - A file with more than one hard link is written through, in place, so that every link
//   still reaches it; its room is reserved first, so that a full disc leaves it as it was.
// - A pipe or character device (/dev/null, a terminal) is written through, never replaced;
//   a pipe that no process reads is refused rather than waited on. A directory, a block
//   device or a socket is refused.
WriteResult writeWholeFile(const std::string& path, std::span<const uint8_t> bytes);

// Creates path holding bytes, only when nothing of that name exists: the name appears with
// all its bytes or not at all, so a process that finds it never reads it half-written. A
// symbolic link that points at nothing is followed. error is EEXIST when something of that
// name exists (it is then left as it is).
WriteResult createWholeFile(const std::string& path, std::span<const uint8_t> bytes);

// Takes the exclusive advisory lock (flock) of the open file, waiting up to patience while
// another process holds it. 0, or an errno value (EWOULDBLOCK when the wait ran out); 0 also
// on a file system that keeps no such locks, where there is nothing to wait for.
int lockExclusive(int fd, std::chrono::milliseconds patience);

// The words for an errno value, as strerror gives them.
std::string errorText(int error);

} // namespace velmorin
