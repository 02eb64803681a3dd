// Standard output as a stream that keeps why its first write failed: a reader that has gone
// (`| head -1`, EPIPE) or a full disc. The command runs to its end all the same, writing
// every file, image and report asked for, and then says what standard output lost.
#pragma once

#include <array>
#include <iosfwd>
#include <streambuf>

namespace velmorin::rescue {

class StandardOutput final : public std::streambuf {
public:
    explicit StandardOutput(int fd);
    ~StandardOutput() override;
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    // The errno of the first write that failed; 0 while every byte went out. After a failure
    // nothing more is written.
    int error() const { return firstError; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    bool drain();
    int fd;
    int firstError = 0;
    std::array<char, 8192> buffer{};
};

// Flushes out and, when its writes failed, says so on err ("velmorin-rescue: standard output:
// REASON") and makes a run that passed end with status 2. The status to end with.
int finishStandardOutput(std::ostream& out, const StandardOutput& buffer, int status, std::ostream& err);

} // namespace velmorin::rescue
