#include "output/output_block.h"

#include "output/disc_image.h"
#include "output/file_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <string_view>
#include <system_error>

namespace velmorin {

namespace {

constexpr const char* catalogName = "__CATALOG__";

// Directory separators, wildcards, and the option sign that would make a typed name
// read as a switch.
constexpr std::string_view unsafeCharacters = "\\/*?-";

// Control characters, the bytes above 127, and the unsafe characters.
bool unsafeInHostName(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 32 || u >= 0x80 || unsafeCharacters.find(c) != std::string_view::npos;
}

// 256 bytes for every block before the last, plus the last block's own length.
uint64_t expectedFileLength(const tape::Block& block)
{
    return uint64_t{block.header.number} * tape::format::fullBlockBytes + block.header.length;
}

// A tape file named like the disc image would overwrite the image and every file on it.
bool isTheDiscImage(const std::string& hostName, const OutputSettings& settings)
{
    if (sameFile(hostName, settings.imageName))
        return true;
    return std::any_of(settings.earlierImages.begin(), settings.earlierImages.end(),
                       [&hostName](const std::string& image) { return sameFile(hostName, image); });
}

// Every image name the disc-image step went through on its way from before to the one it
// holds now: each was full or had no room.
void noteImagesSteppedAway(std::string before, OutputSettings& settings)
{
    while (before != settings.imageName) {
        settings.earlierImages.push_back(before);
        if (!stepDiscImageName(before))
            break;
    }
}

// Marks the run as failed and says the problem, once a run for each file.
void failedOnce(const std::string& name, const std::string& problem, OutputFailures& failures,
                report::Sink& messages)
{
    failures.any = true;
    if (failures.named.insert(name).second)
        messages.problem(problem);
}

// A host file or the catalogue named like the sample file would overwrite the recording as it
// is being read, and with it the rest of the tape: it is not written, and that is said once.
bool refusedOverTheSampleFile(const std::string& name, OutputSettings& settings, report::Sink& messages)
{
    if (!sameFile(name, settings.sampleFile))
        return false;
    failedOnce(name, "Can't write file " + name + ": it is the sample file being read", settings.failures, messages);
    return true;
}

// Writes the bytes and closes the file: 0, or why it failed.
int writeAndClose(FileHandle& file, const void* bytes, size_t count)
{
    errno = 0;
    int error = 0;
    if (count != 0 && std::fwrite(bytes, 1, count, file.get()) != count)
        error = errno != 0 ? errno : EIO;
    if (!closeChecked(file) && error == 0)
        error = errno;
    return error;
}

void cannotWrite(const std::string& name, int error, OutputFailures& failures, report::Sink& messages)
{
    failedOnce(name, "Can't write file " + name + ": " + std::strerror(error), failures, messages);
}

void saveBlock(const tape::Block& block, const std::string& hostName, OutputSettings& settings,
               report::Sink& messages)
{
    const int64_t n = block.header.number;
    const int64_t next = int64_t{settings.previousBlock} + 1;
    if (n != 0 && n > next)
        messages.problem("Missing block(s) " + std::to_string(next) + " to " + std::to_string(n - 1));
    settings.previousBlock = static_cast<int32_t>(n);
    if (hostName.empty())
        return; // a file without a name has no host file; its listing line shows it
    if (isTheDiscImage(hostName, settings)) {
        settings.failures.any = true; // said at the file's last block
        return;
    }
    if (refusedOverTheSampleFile(hostName, settings, messages))
        return;

    // Block 0 starts the host file afresh; every later block lands at its end.
    FileHandle file = openPlainFile(hostName, n == 0 ? "wb" : "ab");
    const std::span<const uint8_t> data = block.data();
    const int error = file ? writeAndClose(file, data.data(), data.size()) : errno;
    if (error != 0)
        cannotWrite(hostName, error, settings.failures, messages);
}

void writeCatalogLine(const tape::Block& block, const std::string& hostName, OutputSettings& settings,
                      report::Sink& messages)
{
    if (refusedOverTheSampleFile(catalogName, settings, messages))
        return;
    const tape::BlockHeader& h = block.header;
    const std::string text = catalogLine(h.name, h.locked(), h.load, h.exec, expectedFileLength(block), hostName);

    FileHandle catalog = openPlainFile(catalogName, "a");
    const int error = catalog ? writeAndClose(catalog, text.data(), text.size()) : errno;
    if (error != 0)
        cannotWrite(catalogName, error, settings.failures, messages);
}

// A complete file that cannot go to the image for want of its host file. With -s, a save
// that failed has been said already.
void noHostFile(const tape::Block& block, const std::string& hostName, int error, OutputSettings& settings,
                report::Sink& messages)
{
    settings.failures.any = true;
    const std::string start = "not adding " + block.header.name + " to the disc image: ";
    if (!settings.saveFiles)
        messages.problem(start + "no host file " + hostName + " (save it with -s)");
    else if (settings.failures.named.count(hostName) == 0)
        messages.problem(start + "can't read host file " + hostName + ": " + std::strerror(error));
}

// Adds the host file to the image when it is as long as the blocks say.
void addToDiscImage(const tape::Block& block, const std::string& hostName, OutputSettings& settings,
                    report::Sink& messages)
{
    const tape::BlockHeader& h = block.header;
    if (isTheDiscImage(hostName, settings)) {
        messages.note("not saving file " + h.name + " over the disc image");
        settings.failures.any = true;
        return;
    }
    if (hostName.empty())
        return; // never saved, so never added
    FileHandle host = openPlainFile(hostName, "rb");
    if (!host) {
        noHostFile(block, hostName, errno, settings, messages);
        return;
    }
    if (std::fseek(host.get(), 0, SEEK_END) != 0) {
        noHostFile(block, hostName, errno, settings, messages);
        return;
    }
    const long size = std::ftell(host.get());
    host.reset();
    bool added = false;
    if (size >= 0 && static_cast<uint64_t>(size) == expectedFileLength(block)) {
        const std::string before = settings.imageName;
        added = addFileToDiscImage(settings.imageName, h.name, h.load, h.exec, static_cast<uint32_t>(size), hostName,
                                   messages);
        noteImagesSteppedAway(before, settings);
    } else
        messages.note("not adding corrupt file " + h.name);
    if (!added)
        settings.failures.any = true;
}

} // namespace

std::string makeHostName(const std::string& tapeName)
{
    std::string host = tapeName;
    std::replace_if(host.begin(), host.end(), unsafeInHostName, '~');
    // "." and ".." would name the working directory or its parent: an all-dot name
    // becomes as many '~', so that its data is still saved.
    if (!host.empty() && host.find_first_not_of('.') == std::string::npos)
        std::replace(host.begin(), host.end(), '.', '~');
    return host;
}

std::string catalogLine(const std::string& tapeName, bool locked, uint32_t load, uint32_t exec, uint64_t length,
                        const std::string& hostName)
{
    std::ostringstream line;
    line << std::left << std::setw(15) << '"' + tapeName + '"' << (locked ? " L " : "   ") << std::right << std::hex
         << std::setw(9) << load << std::setw(9) << exec << std::setw(5) << length << std::setw(5) << 0 << '"'
         << hostName << '"' << '\n';
    return line.str();
}

std::string catalogLine(const tape::TapeFile& file, uint64_t length, const std::string& hostName)
{
    return catalogLine(file.name, file.locked, file.load, file.exec, length, hostName);
}

void outputBlock(const tape::Block& block, OutputSettings& settings, report::Sink& messages)
{
    if (block.state == tape::BlockState::cutShort)
        return;
    try {
        const std::string hostName = makeHostName(block.header.name);
        if (settings.saveFiles)
            saveBlock(block, hostName, settings, messages);
        if (!block.header.lastBlock())
            return;
        if (settings.writeCatalog)
            writeCatalogLine(block, hostName, settings, messages);
        if (!settings.imageName.empty())
            addToDiscImage(block, hostName, settings, messages);
    } catch (const std::exception&) {
        // Running out of memory for a name costs this block's output, never the decoding.
        settings.failures.any = true;
    }
}

bool sameFile(const std::string& a, const std::string& b)
{
    namespace fs = std::filesystem;
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec))
        return fs::equivalent(a, b, ec);
    const fs::path x = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path y = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return !x.empty() && x == y;
}

} // namespace velmorin
