// Whole-buffer gzip/zlib inflate with a bound, and gzip deflate, for tape images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmorin::tapeimage {

struct Inflated {
    std::vector<uint8_t> bytes;  // what came out, also when the stream broke off
    std::string error;           // empty when the stream ended cleanly
    bool overLimit = false;      // stopped at the bound: bytes holds the first maxBytes
};

// Inflates a gzip or zlib stream (told apart by its header), never beyond maxBytes.
Inflated inflateBounded(std::span<const uint8_t> data, size_t maxBytes);

// A gzip stream of data; empty with error set when zlib fails.
std::vector<uint8_t> gzipBytes(std::span<const uint8_t> data, std::string& error);

} // namespace velmorin::tapeimage
