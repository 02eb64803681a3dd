#include "report/report.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace velmorin {

void writeReport(std::ostream& channel, const InputException& failure)
{
    channel << failure.text;
    if (failure.first == failure.last)
        channel << " at " << failure.first;
    else
        channel << " in [" << failure.first << "," << failure.last << "]";
    channel << '\n' << std::flush;
}

void openDebugLog(std::ofstream& debugLog, const char* device)
{
    // A console that cannot be opened leaves the stream closed and failed, and such a
    // stream drops everything written to it without doing the formatting.
    debugLog.open(device, std::ios::out);
}

void printMessage(const char* format, const std::string& name)
{
    // The standard streams stay synchronised with stdio, so printf lands in order
    // with the listing written through std::cout.
    std::printf(format, name.c_str());
}

void printMessage(const char* text)
{
    std::fputs(text, stdout);
}

void reportUnwritable(const std::string& name, int error)
{
    reportError("Can't write file " + name + ": " + std::strerror(error));
}

void reportError(const std::string& line)
{
    std::cout.flush();
    std::fflush(stdout);
    std::cerr << line << '\n' << std::flush;
}

} // namespace velmorin
