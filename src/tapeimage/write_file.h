// A tape image written whole or not at all.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace velmorin::tapeimage {

// Writes bytes to path whole or not at all, by velmorin::writeWholeFile: never half-written,
// a link followed, a device or pipe written through and never replaced, a file written over
// keeping its mode, owner and links. Returns an error message naming path, empty on success.
std::string writeWholeFile(const std::string& path, std::span<const uint8_t> bytes);

} // namespace velmorin::tapeimage
