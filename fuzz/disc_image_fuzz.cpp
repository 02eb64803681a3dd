// Adding files to a disc image of arbitrary content (or to a fresh one, or to a folder in
// its place): no crash, no hang, and a fresh image always keeps a sound catalogue.
#include "disc_image_fuzz.h"
#include "fuzz_support.h"
#include "output/disc_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

using namespace velmorin;

namespace fs = std::filesystem;

namespace {

// Longer than any image name the writer derives from "image.ssd", so the two never meet.
const char* const hostName = "host-file.bin";
constexpr int discSectors = 800;

std::vector<uint8_t> readAll(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Every image that was begun in this run: a catalogue of whole entries whose files lie
// inside the disc and inside the image file.
void checkFreshImage(const fs::path& path)
{
    const std::vector<uint8_t> image = readAll(path);
    fuzzing::require(image.size() >= 512, "a new image shorter than its catalogue");
    fuzzing::require(image[0x106] == 0x33 && image[0x107] == 0x20, "a new image without 800 sectors");
    const unsigned count8 = image[0x105];
    fuzzing::require(count8 % 8 == 0 && count8 <= 248, "a catalogue count that is not whole entries");
    unsigned nextStart = discSectors + 1;
    for (unsigned i = 0; i < count8 / 8; ++i) {
        const uint8_t* entry = &image[0x108 + 8 * i];
        const unsigned start = (entry[6] & 0x03u) * 256 + entry[7];
        const unsigned length = ((entry[6] >> 4) & 0x03u) * 65536 + entry[5] * 256u + entry[4];
        const unsigned sectors = (length + 255) / 256;
        fuzzing::require(start >= 2 && start + sectors <= discSectors, "a file outside the disc");
        fuzzing::require(start + sectors <= nextStart, "entries out of order or overlapping");
        fuzzing::require(sectors == 0 || image.size() >= (start + sectors) * 256u, "a file past the image's end");
        nextStart = start;
    }
}

// What the image steps say is not looked at.
struct Dropped final : report::Sink {
    void note(std::string_view) override {}
    void problem(std::string_view) override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::enterScratchDir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using Input = fuzzing::DiscImageInput;
    fuzzing::clearScratchDir();
    const Input in = Input::parse(data, size);

    const bool directory = (in.flags & Input::imageIsDirectory) != 0;
    const bool existing = !directory && (in.flags & Input::imageExists) != 0;
    if (directory)
        fs::create_directory("image.ssd");
    else if (existing)
        fuzzing::writeInput("image.ssd", in.image.data(), in.image.size());
    fuzzing::writeInput(hostName, in.hostFile.data(), in.hostFile.size());

    // A name as a reader gives it: the bytes before the zero that ends it on tape.
    std::string tapeName(in.tapeName.begin(), in.tapeName.end());
    tapeName.resize(std::min(tapeName.find('\0'), tapeName.size()));
    const uint32_t length = (in.flags & Input::lengthAsGiven) ? in.length : static_cast<uint32_t>(in.hostFile.size());

    Dropped messages;
    std::string imageName = "image.ssd";
    for (int i = 0; i < in.additions(); ++i)
        addFileToDiscImage(imageName, tapeName, in.load, in.exec, length, hostName, messages);

    if (directory)
        fuzzing::require(fs::is_directory("image.ssd"), "the folder in the image's place was replaced");
    std::error_code ignored;
    for (const fs::directory_entry& entry : fs::directory_iterator(".", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name == hostName || (existing && name == "image.ssd") || !entry.is_regular_file())
            continue;
        checkFreshImage(entry.path());
    }
    return 0;
}
