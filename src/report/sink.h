// Where a library's messages go, and how an operation failed. Libraries never write to the
// standard streams: the front end passes a sink in and decides where each kind of line goes.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace velmorin::report {

// Receives whole lines, without their line feed.
class Sink {
public:
    // What was done or stepped over, for the user who asked for it (velmorin's messages of
    // saving and of the disc image).
    virtual void note(std::string_view line) = 0;
    // Something asked for that could not be done, or went wrong on the way.
    virtual void problem(std::string_view line) = 0;

protected:
    Sink() = default;
    ~Sink() = default;
};

// Notes to one stream, problems to another; the notes' stream is flushed before a problem is
// written, so that where both reach one terminal or file the lines keep their order.
class StreamSink final : public Sink {
public:
    StreamSink(std::ostream& notes, std::ostream& problems) : notes(notes), problems(problems) {}
    void note(std::string_view line) override;
    void problem(std::string_view line) override;

private:
    std::ostream& notes;
    std::ostream& problems;
};

// How an operation ended: done, or failed with the reason in words ("cannot write take.wav:
// No space left on device") and, where the system said why, its error number.
class [[nodiscard]] Result {
public:
    Result() = default; // done
    static Result failure(std::string reason) { return Result(std::move(reason), 0); }
    // The reason is what, a colon and the system's text for error (errno).
    static Result systemFailure(const std::string& what, int error);

    bool ok() const { return !failed; }
    explicit operator bool() const { return ok(); }
    const std::string& reason() const { return why; } // empty when done
    int systemError() const { return error; }          // 0 when done or not from the system

private:
    Result(std::string reason, int error) : why(std::move(reason)), error(error), failed(true) {}
    std::string why;
    int error = 0;
    bool failed = false;
};

} // namespace velmorin::report
