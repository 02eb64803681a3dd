// Whole-buffer gzip/zlib inflate with a bound, and gzip deflate, for tape images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velmorin::tapeimage {

struct Inflated {
    std::vector<uint8_t> bytes;  // what came out, also when the stream broke off
    std::string error;           // empty when the stream ended cleanly
    bool overLimit = false;      // stopped at the bound: bytes holds the first maxBytes
    size_t trailingBytes = 0;    // after the last stream (gzip: the last member), not read
    bool trailingZeros = true;   // and all of them zero (padding)
};

// Inflates a gzip or zlib stream (told apart by its header), never beyond maxBytes. gzip
// members back to back are inflated one after another into one result.
Inflated inflateBounded(std::span<const uint8_t> data, size_t maxBytes);

// A gzip stream of data; empty with error set when zlib fails.
std::vector<uint8_t> gzipBytes(std::span<const uint8_t> data, std::string& error);

// A zlib stream made piece by piece, so that what goes in need never be held whole.
class ZlibWriter {
public:
    ZlibWriter();
    ~ZlibWriter();
    ZlibWriter(const ZlibWriter&) = delete;
    ZlibWriter& operator=(const ZlibWriter&) = delete;
    // False (with error set) once zlib has failed.
    bool add(std::span<const uint8_t> data);
    bool finish();
    std::vector<uint8_t>& bytes() { return out; }
    const std::string& error() const { return problem; }

private:
    bool run(std::span<const uint8_t> data, bool last);
    struct State;
    std::unique_ptr<State> state;
    std::vector<uint8_t> out;
    std::string problem;
};

} // namespace velmorin::tapeimage
