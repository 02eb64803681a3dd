/*
 * Builds each text from its argument alone, with no shared state. Names for JSON take two steps:
 * jsonBytes widens the bytes to UTF-8, then jsonLine escapes that to ASCII.
 */
#include "rescue/text.h"

#include <cmath>
#include <cstdio>

namespace velmorin::rescue {

std::string tapeTime(double seconds)
{
    if (!std::isfinite(seconds) || seconds < 0)
        seconds = 0;
    // Rounding before the split lets the carry reach the minutes: 59.96 becomes 600 tenths and
    // shows as 1:00.0, not 0:60.0.
    const long long tenths = std::llround(seconds * 10);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::string shownName(const std::string& raw)
{
    std::string out;
    for (unsigned char c : raw) {
        // Doubled so that a backslash in the name can't be mistaken for the start of an escape.
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out;
}

nlohmann::ordered_json jsonBytes(const std::string& raw)
{
    std::string utf8;
    for (unsigned char c : raw) {
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

std::string jsonLine(const nlohmann::ordered_json& value)
{
    // Strings reaching here are well-formed UTF-8 (tape names through jsonBytes, paths and
    // texts of our own); a path that is not is shown with U+FFFD rather than refused.
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string jsonString(const std::string& raw)
{
    return jsonLine(jsonBytes(raw));
}

std::string hex(uint32_t value)
{
    char text[16];
    // 255 gives ff, and zero still gives one digit, 0.
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(value));
    return text;
}

} // namespace velmorin::rescue
