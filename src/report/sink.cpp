/*
 * Puts a library's lines on two streams and words system errors as failures.
 */
#include "report/sink.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace velmorin::report {

void StreamSink::note(std::string_view line)
{
    notes << line << '\n';
}

void StreamSink::problem(std::string_view line)
{
    notes.flush();
    problems << line << '\n' << std::flush;
}

Result Result::systemFailure(const std::string& what, int error)
{
    // If 0 were kept, systemError() would read as a failure not from the system.
    const int why = error != 0 ? error : EIO; // a failure the system did not explain
    return Result(what + ": " + std::strerror(why), why);
}

} // namespace velmorin::report
