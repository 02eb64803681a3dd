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

// A file written as it grows, for an output that cannot be held whole first (the audio kept
// while a tape plays), by the rules of writeWholeFile where a stream allows them:
// - a symbolic link is followed;
// - a new name is created (O_EXCL) and written in place, so that what is written so far is
//   always there under its name;
// - a regular file already there is written in a temporary beside it (its mode and owner
//   taken over), which takes its place when finished: until then, and when a write failed
//   (a full disc), the old file stays as it was and what was written stays under the
//   temporary's name. Where the owner cannot be kept or the folder takes no temporary, and
//   for a file of more than one hard link, the file is written through in place;
// - a pipe or character device is written through, never replaced (a pipe nobody reads is
//   refused); a directory, a block device or a socket is refused.
class GrowingFile {
public:
    GrowingFile() = default;
    // Closes the file; a temporary not finished stays where it is, under its own name.
    ~GrowingFile();
    GrowingFile(const GrowingFile&) = delete;
    GrowingFile& operator=(const GrowingFile&) = delete;

    WriteResult open(const std::string& path);
    // The file to write to while open; -1 when not.
    int fd() const { return file; }
    // Where the bytes go: the temporary's name while one stands in for the file.
    const std::string& writtenTo() const { return name; }
    bool inTemporary() const { return !replaces.empty(); }
    // Appends bytes (waiting for a pipe's reader to take them).
    WriteResult write(std::span<const uint8_t> bytes);
    // Ends the file: synced and closed, and, when whole, the temporary put in the file's place.
    // When not whole (a write failed) an old file is kept and the temporary left as it is.
    WriteResult finish(bool whole);

private:
    int file = -1;
    std::string name;
    std::string replaces;  // the file the temporary takes the place of, when finished whole
};

// Takes the exclusive advisory lock (flock) of the open file, waiting up to patience while
// another process holds it. 0, or an errno value (EWOULDBLOCK when the wait ran out); 0 also
// on a file system that keeps no such locks, where there is nothing to wait for.
int lockExclusive(int fd, std::chrono::milliseconds patience);

// The words for an errno value, as strerror gives them.
std::string errorText(int error);

} // namespace velmorin
