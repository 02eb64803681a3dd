// Single-sided Acorn DFS disc images: 256-byte sectors, catalogue in sectors 0 and 1.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace velmorin {

// Writes an empty catalogue of the given sector count (at most 1023): 512 bytes.
void createDiscImage(const std::string& imageName, int sectors);

// Adds the host file to the image, creating the image when it is missing and beginning a
// new one (imageName changed in place) when the catalogue is full or the disc has no room.
// Every outcome is told by a message on standard output; an image that cannot be created or
// written also says why on standard error. True when the file is on the image.
bool addFileToDiscImage(std::string& imageName, const signed char* tapeName, uint32_t load, uint32_t exec,
                        uint32_t length, const std::string& hostName);

// Receives each message of the disc-image steps as its whole text, line feed included.
using DiscMessageSink = std::function<void(const std::string& text)>;

// The same for a file held in memory, by the same rules (a unique DFS name, a new image when
// this one is full), with every outcome told to messages instead of standard output. True
// when the file is on the image.
bool addBytesToDiscImage(std::string& imageName, const signed char* tapeName, uint32_t load, uint32_t exec,
                         std::span<const uint8_t> contents, const DiscMessageSink& messages);

} // namespace velmorin
