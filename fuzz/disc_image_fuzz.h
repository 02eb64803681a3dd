// The layout of one disc-image fuzz input, shared by the target and the seed maker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzing {

// Byte 0: flags; bytes 1-4 load, 5-8 exec, 9-11 a length (little-endian); byte 12 the tape
// name's length (taken modulo 11), then the name; two bytes (little-endian) the host file's
// length, then its bytes; whatever remains is the image file.
struct DiscImageInput {
    enum Flag : uint8_t {
        imageExists = 0x01,    // the remaining bytes are written as image.ssd
        lengthAsGiven = 0x02,  // pass the length field instead of the host file's length
        imageIsDirectory = 0x04,
        // bits 4-5: how many times the same file is added, less one
    };
    uint8_t flags = 0;
    uint32_t load = 0;
    uint32_t exec = 0;
    uint32_t length = 0; // 24 bits
    std::vector<uint8_t> tapeName;
    std::vector<uint8_t> hostFile;
    std::vector<uint8_t> image;

    int additions() const { return 1 + ((flags >> 4) & 0x03); }

    static DiscImageInput parse(const uint8_t* data, size_t size);
    std::vector<uint8_t> serialise() const;
};

inline DiscImageInput DiscImageInput::parse(const uint8_t* data, size_t size)
{
    DiscImageInput in;
    size_t at = 0;
    auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    auto little = [&](int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= static_cast<uint32_t>(byte()) << (8 * i);
        return value;
    };
    auto bytes = [&](size_t count) {
        const size_t n = at + count <= size ? count : size - at;
        std::vector<uint8_t> out(data + at, data + at + n);
        at += n;
        return out;
    };
    in.flags = byte();
    in.load = little(4);
    in.exec = little(4);
    in.length = little(3);
    in.tapeName = bytes(byte() % 11);
    in.hostFile = bytes(little(2));
    in.image = bytes(size - at);
    return in;
}

inline std::vector<uint8_t> DiscImageInput::serialise() const
{
    std::vector<uint8_t> out;
    auto little = [&](uint32_t value, int count) {
        for (int i = 0; i < count; ++i)
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    };
    out.push_back(flags);
    little(load, 4);
    little(exec, 4);
    little(length, 3);
    out.push_back(static_cast<uint8_t>(tapeName.size()));
    out.insert(out.end(), tapeName.begin(), tapeName.end());
    little(static_cast<uint32_t>(hostFile.size()), 2);
    out.insert(out.end(), hostFile.begin(), hostFile.end());
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

} // namespace fuzzing
