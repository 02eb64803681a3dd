// Single-sided Acorn DFS disc images: 256-byte sectors, catalogue in sectors 0 and 1.
#pragma once

#include "report/sink.h"
#include "tape/files.h"

#include <cstdint>
#include <span>
#include <string>

namespace velmorin {

// Writes an empty catalogue of the given sector count (at most 1023): 512 bytes.
void createDiscImage(const std::string& imageName, int sectors);

// Adds the host file to the image, creating the image when it is missing and beginning a
// new one (imageName changed in place) when the catalogue is full or the disc has no room.
// tapeName is the file's name as on tape. Every outcome is told to messages as a note ("adding
// file $.HELLO"); an image that cannot be created or written also says why as a problem
// ("Can't write file image.ssd: ..."). True when the file is on the image.
bool addFileToDiscImage(std::string& imageName, const std::string& tapeName, uint32_t load, uint32_t exec,
                        uint32_t length, const std::string& hostName, report::Sink& messages);

// The same for a file held in memory, by the same rules (a unique DFS name, a new image when
// this one is full). True when the file is on the image.
bool addBytesToDiscImage(std::string& imageName, const std::string& tapeName, uint32_t load, uint32_t exec,
                         std::span<const uint8_t> contents, report::Sink& messages);

// A file of the tape, its bytes given, by the same rules, under its tape name with every
// byte that DFS does not show (control characters, 127 and above) made '_'. True when the file
// is on the image.
bool addTapeFileToDiscImage(std::string& imageName, const tape::TapeFile& file, std::span<const uint8_t> contents,
                            report::Sink& messages);

} // namespace velmorin
