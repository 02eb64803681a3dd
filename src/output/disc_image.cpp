#include "output/disc_image.h"

#include "output/file_handle.h"
#include "safewrite/safe_write.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace velmorin {

namespace {

constexpr uint32_t sectorSize = 256;
constexpr uint32_t catalogueSize = 2 * sectorSize;
constexpr int newImageSectors = 800;
constexpr uint32_t largestFileSectors = newImageSectors - 2; // all of an empty disc
constexpr int fullCatalogue = 31 * 8;                        // count8 of 31 entries
constexpr int nameLength = 7;
constexpr size_t titleLength = 12;   // eight characters in sector 0, four in sector 1
constexpr size_t titleFirstPart = 8;

// Catalogue offsets (sector 0 names, sector 1 addresses).
constexpr int countOffset = 0x105;
constexpr int sectorsHighOffset = 0x106; // boot option in bits 4-5, sector count bits 8-9 in bits 0-1
constexpr int sectorsLowOffset = 0x107;
constexpr int namesOffset = 0x008;
constexpr int addressesOffset = 0x108;
constexpr int entrySize = 8;
constexpr int movedEntryBytes = 30 * entrySize; // entries 0 to 29 move down one slot

uint32_t sectorsFor(uint32_t length)
{
    return static_cast<uint32_t>((uint64_t{length} + sectorSize - 1) / sectorSize);
}

// A DFS name: directory character and up to 7 name characters, padded with spaces.
struct DfsName {
    char directory = '$';
    char name[nameLength] = {' ', ' ', ' ', ' ', ' ', ' ', ' '};
    size_t used = 0; // name characters before the padding

    std::string text() const { return std::string(1, directory) + '.' + std::string(name, used); }
};

// $.HELLO from HELLO; a tape name with its own directory (X.GAME) keeps it; at most 7 name
// characters. Bit 7 of the directory byte is the lock attribute in the catalogue, so it
// cannot come from the tape name. A '.' anywhere but after the directory becomes '_': DFS
// reads it as the separator, so that SABRE.W on the disc could never be loaded by its name.
DfsName makeDfsName(const std::string& tapeName)
{
    std::string formed = tapeName.substr(0, 9);
    if (formed.size() < 2 || formed[1] != '.')
        formed = "$." + formed;
    formed.resize(std::min<size_t>(formed.size(), 9));

    DfsName dfs;
    dfs.directory = static_cast<char>(formed[0] & 0x7F);
    dfs.used = formed.size() - 2;
    std::memcpy(dfs.name, formed.data() + 2, dfs.used);
    if (dfs.directory == '.')
        dfs.directory = '_';
    std::replace(dfs.name, dfs.name + dfs.used, '.', '_');
    return dfs;
}

bool sameLetter(uint8_t a, int b)
{
    return std::toupper(a) == std::toupper(b);
}

class Catalogue {
public:
    std::array<uint8_t, catalogueSize> bytes{};

    int count8() const { return bytes[countOffset]; }
    int entries() const { return count8() / entrySize; }
    uint32_t totalSectors() const { return (bytes[sectorsHighOffset] & 0x03) * 256u + bytes[sectorsLowOffset]; }

    uint32_t startSector(int entry) const
    {
        const uint8_t* address = &bytes[addressesOffset + entry * entrySize];
        return (address[6] & 0x03) * 256u + address[7];
    }
    uint32_t fileLength(int entry) const
    {
        const uint8_t* address = &bytes[addressesOffset + entry * entrySize];
        return ((address[6] >> 4) & 0x03) * 65536u + address[5] * 256u + address[4];
    }
    uint32_t endSector(int entry) const { return startSector(entry) + sectorsFor(fileLength(entry)); }

    // Entry 0 holds the file with the highest start sector, so the free space begins after it.
    uint32_t firstFreeSector() const { return entries() == 0 ? 2 : endSector(0); }

    // Damage that would make adding a file write outside the disc, over the catalogue or
    // over a file already on it.
    bool usable() const
    {
        if (count8() % entrySize != 0 || count8() > fullCatalogue || totalSectors() < 2)
            return false;
        if (entries() == 0)
            return true;
        const uint32_t firstFree = firstFreeSector();
        if (firstFree < 2 || firstFree > totalSectors())
            return false;
        for (int i = 1; i < entries(); ++i) {
            if (fileLength(i) != 0 && endSector(i) > firstFree)
                return false;
        }
        return true;
    }

    // Name and directory compared with bit 7 of every catalogue byte cleared, and letters
    // without their case, as DFS finds a file: $.Arcadia would hide behind $.ARCADIA.
    bool holds(const DfsName& dfs) const
    {
        for (int i = 0; i < entries(); ++i) {
            const uint8_t* entry = &bytes[namesOffset + i * entrySize];
            bool same = sameLetter(static_cast<uint8_t>(dfs.directory), entry[7] & 0x7F);
            for (int j = 0; same && j < nameLength; ++j)
                same = sameLetter(static_cast<uint8_t>(dfs.name[j]), entry[j] & 0x7F);
            if (same)
                return true;
        }
        return false;
    }

    // The new file becomes entry 0; every other entry moves down one slot.
    void insertFirst(const DfsName& dfs, uint32_t load, uint32_t exec, uint32_t length, uint32_t start)
    {
        std::memmove(&bytes[namesOffset + entrySize], &bytes[namesOffset], movedEntryBytes);
        std::memmove(&bytes[addressesOffset + entrySize], &bytes[addressesOffset], movedEntryBytes);

        uint8_t* name = &bytes[namesOffset];
        std::memcpy(name, dfs.name, nameLength);
        name[7] = static_cast<uint8_t>(dfs.directory); // bit 7 clear: not locked
        bytes[countOffset] = static_cast<uint8_t>(count8() + entrySize);

        uint8_t* address = &bytes[addressesOffset];
        address[0] = load & 0xFF;
        address[1] = (load >> 8) & 0xFF;
        address[2] = exec & 0xFF;
        address[3] = (exec >> 8) & 0xFF;
        address[4] = length & 0xFF;
        address[5] = (length >> 8) & 0xFF;
        address[6] = static_cast<uint8_t>(((start >> 8) & 0x03) | ((load >> 14) & 0x0C) | ((length >> 12) & 0x30) |
                                          ((exec >> 10) & 0xC0));
        address[7] = start & 0xFF;
    }
};

} // namespace

bool stepDiscImageName(std::string& imageName)
{
    const size_t slash = imageName.rfind('/');
    const size_t first = slash == std::string::npos ? 0 : slash + 1;
    if (first >= imageName.size())
        return false;
    std::string stepped = imageName;
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(stepped[first]);
        if (c < ' ' || c >= '~')
            return false;
        stepped[first] = static_cast<char>(c + 1);
        const std::string own = stepped.substr(first);
        const bool allDots = own.find_first_not_of('.') == std::string::npos;
        if (stepped[first] != '/' && !allDots)
            break;
    }
    imageName = stepped;
    return true;
}

namespace {

// The messages of one call, told to the caller's sink as whole lines: the formats keep
// velmorin's texts, the name put in place of the "%s" and the line feed left to the sink.
class Messages {
public:
    explicit Messages(report::Sink& sink) : sink(sink) {}

    void tell(const char* format, const std::string& name) const
    {
        std::string text = lineOf(format);
        const size_t at = text.find("%s");
        if (at != std::string::npos)
            text.replace(at, 2, name);
        sink.note(text);
    }
    void tell(const char* text) const { sink.note(lineOf(text)); }
    void unwritable(const std::string& name, int error) const { unwritable(name, std::string(std::strerror(error))); }
    void unwritable(const std::string& name, const std::string& reason) const
    {
        sink.problem("Can't write file " + name + ": " + reason);
    }

private:
    static std::string lineOf(const char* text)
    {
        std::string line = text;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        return line;
    }
    report::Sink& sink;
};

// Once per retry: the reason, then the new image or why there is none.
bool beginNewImage(std::string& imageName, const char* reason, const Messages& messages)
{
    messages.tell(reason);
    const std::string old = imageName;
    if (!stepDiscImageName(imageName)) {
        messages.tell("No further disc image name after %s: file not added\n", old);
        return false;
    }
    messages.tell("Creating a new disk image called %s\n", imageName);
    return true;
}

bool readAt(std::FILE* file, uint32_t offset, void* bytes, size_t count)
{
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

// The reason of the failure that just happened, never 0.
int lastError()
{
    return errno != 0 ? errno : EIO;
}

// 0, or why the write failed.
int writeAt(std::FILE* file, uint32_t offset, const void* bytes, size_t count)
{
    if (count == 0)
        return 0; // an empty file writes no sector
    errno = 0;
    const bool written = std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
                         std::fwrite(bytes, 1, count, file) == count && std::fflush(file) == 0;
    return written ? 0 : lastError();
}

// Writes the data sectors, then the catalogue, so that a failed write leaves the files
// already on the disc as they were; the image is cut back to its old length then, while it
// is still locked, so that nothing another process adds afterwards is cut. 0, or why the
// image could not be written.
int writeFile(FileHandle& image, const Catalogue& before, const Catalogue& after, uint32_t firstFree,
              const std::vector<uint8_t>& sectors)
{
    struct stat old {};
    const bool sized = ::fstat(::fileno(image.get()), &old) == 0;
    int error = writeAt(image.get(), firstFree * sectorSize, sectors.data(), sectors.size());
    bool catalogueTouched = false;
    if (error == 0) {
        catalogueTouched = true;
        error = writeAt(image.get(), 0, after.bytes.data(), after.bytes.size());
    }
    if (catalogueTouched && error != 0)
        writeAt(image.get(), 0, before.bytes.data(), before.bytes.size());
    if (error != 0 && sized && ::ftruncate(::fileno(image.get()), old.st_size) != 0) {
        // Left longer than before: the catalogue, put back, does not reach the extra sectors.
    }
    if (!closeChecked(image) && error == 0)
        error = lastError();
    return error;
}

// An empty catalogue of the given sector count and boot option, the title in its two parts.
std::array<uint8_t, catalogueSize> emptyCatalogue(int sectors, const NewImage& settings)
{
    std::array<uint8_t, catalogueSize> catalogue{};
    const std::string& title = settings.title;
    for (size_t i = 0; i < title.size() && i < titleLength; ++i)
        catalogue[i < titleFirstPart ? i : sectorSize + i - titleFirstPart] = static_cast<uint8_t>(title[i]);
    catalogue[sectorsHighOffset] = static_cast<uint8_t>(((settings.bootOption & 0x03) << 4) | ((sectors >> 8) & 0x03));
    catalogue[sectorsLowOffset] = static_cast<uint8_t>(sectors & 0xFF);
    return catalogue;
}

// 0, or why the image could not be created. The image appears with its whole catalogue or
// not at all, and only where nothing of that name is: when another process has just made it,
// that one is used.
int writeNewImage(const std::string& imageName, int sectors, const NewImage& settings)
{
    const std::array<uint8_t, catalogueSize> catalogue = emptyCatalogue(sectors, settings);
    const WriteResult created = createWholeFile(imageName, catalogue);
    return created.ok() || created.error == EEXIST ? 0 : created.error;
}

// True when the file is on the image. The file's bytes come from the host file of that name,
// or from contents when it is given.
bool addFile(std::string& imageName, const std::string& tapeName, uint32_t load, uint32_t exec, uint32_t length,
             const std::string& hostName, const std::span<const uint8_t>* contents, const NewImage& settings,
             const Messages& messages)
{
    const uint32_t needed = sectorsFor(length);
    if (needed > largestFileSectors) {
        messages.tell("file %s is too large for a disc image\n", makeDfsName(tapeName).text());
        return false;
    }
    for (;;) {
        // Only a name that is not there yet is created: an existing file is never cut.
        int createError = 0;
        std::error_code ec;
        if (!std::filesystem::exists(imageName, ec) && !ec)
            createError = writeNewImage(imageName, newImageSectors, settings);

        FileHandle host = contents ? FileHandle{} : openPlainFile(hostName, "rb");
        if (!contents && !host) {
            messages.tell("Can't find file %s\n", hostName);
            return false;
        }
        FileHandle image = openPlainFile(imageName, "r+b");
        if (!image) {
            const int error = createError != 0 ? createError : lastError();
            messages.tell(fileExists(imageName) ? "Can't write to disc image %s\n" : "Can't find file %s\n", imageName);
            messages.unwritable(imageName, error);
            return false;
        }
        // Another process adding to the same image reads the catalogue only after this one
        // has written it back: neither loses a file.
        if (const int error = lockExclusive(::fileno(image.get()), settings.lockPatience); error != 0) {
            messages.tell("Can't write to disc image %s\n", imageName);
            messages.unwritable(imageName, error == EWOULDBLOCK ? std::string("another process is adding to it")
                                                                : errorText(error));
            return false;
        }
        Catalogue catalogue;
        if (!readAt(image.get(), 0, catalogue.bytes.data(), catalogue.bytes.size()) || !catalogue.usable()) {
            messages.tell("not a usable disc image %s\n", imageName);
            return false;
        }
        if (catalogue.count8() == fullCatalogue) {
            host.reset();
            image.reset();
            if (!beginNewImage(imageName, "There are already 31 files on the diskimage\n", messages))
                return false;
            continue;
        }

        DfsName dfs = makeDfsName(tapeName);
        while (catalogue.holds(dfs))
            dfs.directory = dfs.directory == '$' ? 'A' : static_cast<char>((dfs.directory + 1) & 0x7F);

        const uint32_t firstFree = catalogue.firstFreeSector();
        if (firstFree + needed > catalogue.totalSectors()) {
            host.reset();
            image.reset();
            if (!beginNewImage(imageName, "Not enough space on the diskimage\n", messages))
                return false;
            continue;
        }

        // The last sector is filled with zeros, also where the host file is shorter.
        std::vector<uint8_t> sectors(size_t{needed} * sectorSize, 0);
        if (contents)
            std::copy_n(contents->begin(), std::min<size_t>(length, contents->size()), sectors.begin());
        else if (length != 0)
            std::fread(sectors.data(), 1, length, host.get());
        host.reset();

        Catalogue updated = catalogue;
        updated.insertFirst(dfs, load, exec, length, firstFree);
        const int error = writeFile(image, catalogue, updated, firstFree, sectors);
        if (error == 0) {
            messages.tell("adding file %s\n", dfs.text());
            return true;
        }
        messages.tell("Could not write file %s to the disc image\n", dfs.text());
        messages.unwritable(imageName, error);
        return false;
    }
}

} // namespace

void createDiscImage(const std::string& imageName, int sectors)
{
    try {
        const std::array<uint8_t, catalogueSize> catalogue = emptyCatalogue(sectors, NewImage{});
        writeWholeFile(imageName, catalogue);
    } catch (const std::exception&) {
        // Never throws: a failed creation shows when the image is opened next.
    }
}

bool addFileToDiscImage(std::string& imageName, const std::string& tapeName, uint32_t load, uint32_t exec,
                        uint32_t length, const std::string& hostName, report::Sink& messages)
{
    try {
        return addFile(imageName, tapeName, load, exec, length, hostName, nullptr, NewImage{}, Messages(messages));
    } catch (const std::exception&) {
        // Out of memory for the sectors or a name: the file is not added, decoding goes on.
        return false;
    }
}

bool addBytesToDiscImage(std::string& imageName, const std::string& tapeName, uint32_t load, uint32_t exec,
                         std::span<const uint8_t> contents, report::Sink& messages, const NewImage& settings)
{
    try {
        if (contents.size() > UINT32_MAX) {
            messages.note("file too large for a disc image");
            return false;
        }
        return addFile(imageName, tapeName, load, exec, static_cast<uint32_t>(contents.size()), std::string(),
                       &contents, settings, Messages(messages));
    } catch (const std::exception&) {
        return false;
    }
}

bool addTapeFileToDiscImage(std::string& imageName, const tape::TapeFile& file, std::span<const uint8_t> contents,
                            report::Sink& messages, const NewImage& settings)
{
    try {
        std::string shown = file.name;
        for (char& c : shown) {
            const unsigned char u = static_cast<unsigned char>(c);
            if (u < 0x20 || u >= 0x7F)
                c = '_';
        }
        return addBytesToDiscImage(imageName, shown, file.load, file.exec, contents, messages, settings);
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace velmorin
