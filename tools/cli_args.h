// Strict number parsing for the tools' command lines: the whole text must be a number.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tapegen {

inline std::optional<double> parseDecimal(const std::string& text)
{
    if (text.empty())
        return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !(value == value))  // trailing letters, or NaN
        return std::nullopt;
    return value;
}

inline std::optional<uint32_t> parseUnsigned(const std::string& text, int base = 10)
{
    uint32_t value = 0;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(text.data(), last, value, base);
    if (text.empty() || error != std::errc() || end != last)
        return std::nullopt;
    return value;
}

// -h or --help: the tool shows its usage text on standard output and ends with status 0.
inline bool asksForHelp(const std::string& argument)
{
    return argument == "-h" || argument == "--help";
}

inline int showHelp(const char* usageText)
{
    std::fputs(usageText, stdout);
    return 0;
}

// The tools' answer to a command line they cannot use: the problem, the usage text, status 2.
inline int usageError(const char* tool, const char* usageText, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%s", tool, message.c_str(), usageText);
    return 2;
}

} // namespace tapegen
