// How the rescue command shows tape names, times and numbers in its listing and its JSON.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace velmorin::rescue {

// Seconds as tape time m:ss.s (minutes grow as needed), rounded to a tenth.
std::string tapeTime(double seconds);

// A tape name (raw bytes) for a terminal: printable ASCII as it is, a backslash as "\\",
// every other byte as \xHH.
std::string shownName(const std::string& raw);

// Tape names are bytes, not UTF-8: as a JSON string every byte stands for the code point of
// its value, so any JSON reader takes it and the bytes can be had back exactly.
nlohmann::ordered_json jsonBytes(const std::string& raw);

// A JSON value as one line of pure ASCII: every code point outside printable ASCII escaped.
std::string jsonLine(const nlohmann::ordered_json& value);

// jsonLine(jsonBytes(raw)): the string literal with its quotes.
std::string jsonString(const std::string& raw);

// Lower-case hexadecimal without prefix or leading zeros, as velmorin writes its fields.
std::string hex(uint32_t value);

} // namespace velmorin::rescue
