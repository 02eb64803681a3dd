// Single-sided Acorn DFS disc images: 256-byte sectors, catalogue in sectors 0 and 1.
#pragma once

#include "report/sink.h"
#include "tape/files.h"

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace velmorin {

// What a new image is made with, and how long adding waits for another process that is
// adding to the same image.
struct NewImage {
    int bootOption = 3;    // *OPT 4: 0 none, 1 *LOAD, 2 *RUN, 3 *EXEC of $.!BOOT (velmorin's)
    std::string title;     // at most 12 characters; longer ones are cut
    std::chrono::milliseconds lockPatience{5000};
};

// Writes an empty catalogue of the given sector count (at most 1023): 512 bytes.
void createDiscImage(const std::string& imageName, int sectors);

// Adds the host file to the image, creating the image when it is missing and beginning a
// new one (imageName changed in place) when the catalogue is full or the disc has no room.
// tapeName is the file's name as on tape. Every outcome is told to messages as a note ("adding
// file $.HELLO"); an image that cannot be created or written also says why as a problem
// ("Can't write file image.ssd: ..."). True when the file is on the image.
// The image is locked (flock) while a file is added, so that two processes adding to one
// image both add their files whole; one that waits in vain for the lock says so and adds
// nothing. A new image appears with its whole catalogue or not at all.
bool addFileToDiscImage(std::string& imageName, const std::string& tapeName, uint32_t load, uint32_t exec,
                        uint32_t length, const std::string& hostName, report::Sink& messages);

// The same for a file held in memory, by the same rules (a unique DFS name, a new image when
// this one is full); new images are made as settings say. True when the file is on the image.
bool addBytesToDiscImage(std::string& imageName, const std::string& tapeName, uint32_t load, uint32_t exec,
                         std::span<const uint8_t> contents, report::Sink& messages, const NewImage& settings = {});

// The first character of the image's own file name, one code further: image.ssd becomes
// jmage.ssd, discs/image.ssd becomes discs/jmage.ssd: the name of the image begun when this
// one is full. Stays within the printable characters, never makes a '/' (a new directory
// part) or an all-dot name; false when no further name is left.
bool stepDiscImageName(std::string& imageName);

// A file of the tape, its bytes given, by the same rules, under its tape name with every
// byte that DFS does not show (control characters, 127 and above) made '_'. True when the file
// is on the image. New images are made as settings say.
bool addTapeFileToDiscImage(std::string& imageName, const tape::TapeFile& file, std::span<const uint8_t> contents,
                            report::Sink& messages, const NewImage& settings = {});

} // namespace velmorin
