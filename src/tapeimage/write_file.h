// A tape image written whole or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmorin::tapeimage {

// Writes bytes to path through a temporary file beside it, renamed over path once all is
// written: path is never left half-written. Returns an error message naming path, empty on
// success.
std::string writeWholeFile(const std::string& path, std::span<const uint8_t> bytes);

} // namespace velmorin::tapeimage
