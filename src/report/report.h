// Failures that unwind the decoder, and the report channels: the failure line, the debug
// console and the messages of the output steps. Holds no state of its own.
#pragma once

#include <cstdint>
#include <exception>
#include <fstream>
#include <iosfwd>
#include <string>

namespace velmorin {

// Root of the failure hierarchy; owns its message, which what() gives too.
class Exception : public std::exception {
public:
    explicit Exception(const char* message) : text(message) {}
    const char* what() const noexcept override { return text.c_str(); }
    std::string text;
};

// A failure in the sample input, located by sample numbers (values of sampleCount).
class InputException : public Exception {
public:
    InputException(const char* message, int32_t sample) : Exception(message), first(sample), last(sample) {}
    int32_t first;
    int32_t last;
};

// The input has ended; decoding stops.
class GiveUpInputEx : public InputException {
public:
    using InputException::InputException;
};

// The block in hand is abandoned; decoding goes on with the next block.
class GiveUpBlockEx : public InputException {
public:
    using InputException::InputException;
};

// "text at N" or "text in [first,last]", a line feed, then a flush.
void writeReport(std::ostream& channel, const InputException& failure);

// Opens a decoding's debug console (an unopened stream drops every write) on the console
// device, the controlling terminal. When that fails the log stays silent and decoding is
// unaffected.
void openDebugLog(std::ofstream& debugLog, const char* device = "/dev/tty");

// Formatted messages of the output steps on standard output: the format's "%s" is
// replaced by name. Kept in order with the stream output of the listing.
void printMessage(const char* format, const std::string& name);
void printMessage(const char* text);

// An output that could not be written, on standard error: "Can't write file NAME: REASON",
// REASON as strerror gives it for error. Standard output is flushed first, so that the two
// appear in the order in which they were written.
void reportUnwritable(const std::string& name, int error);

// One line on standard error (line feed added), after standard output is flushed.
void reportError(const std::string& line);

} // namespace velmorin
