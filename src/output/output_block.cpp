#include "output/output_block.h"

#include "report/report.h"
#include "output/disc_image.h"
#include "output/file_handle.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace velmorin {

namespace {

constexpr size_t tapeNameBytes = sizeof(TapeBlock::name);
constexpr const char* catalogName = "__CATALOG__";

// Directory separators, wildcards, and the option sign that would make a typed name
// read as a switch.
constexpr std::string_view unsafeCharacters = "\\/*?-";

bool unsafeInHostName(signed char c)
{
    return c < 32 || unsafeCharacters.find(static_cast<char>(c)) != std::string_view::npos;
}

// The tape name up to its zero byte; never reads past the record's name field.
std::string tapeNameText(const signed char* tapeName)
{
    const char* text = reinterpret_cast<const char*>(tapeName);
    return std::string(text, strnlen(text, tapeNameBytes));
}

// 256 bytes for every block before the last, plus the last block's own length.
uint64_t expectedFileLength(const TapeBlock& block)
{
    return uint64_t{block.blockNumber} * 256 + block.length;
}

// A tape file named like the disc image would overwrite the image and every file on it.
bool isTheDiscImage(const std::string& hostName, const OutputSettings& settings)
{
    return sameFile(hostName, settings.imageName);
}

// A host file or the catalogue named like the sample file would overwrite the recording as it
// is being read, and with it the rest of the tape: it is not written, and that is said once.
bool refusedOverTheSampleFile(const std::string& name, OutputSettings& settings)
{
    if (!sameFile(name, settings.sampleFile))
        return false;
    settings.failures.any = true;
    if (settings.failures.named.insert(name).second)
        reportError("Can't write file " + name + ": it is the sample file being read");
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

// Marks the run as failed and says so, once a run for each file.
void cannotWrite(const std::string& name, int error, OutputFailures& failures)
{
    failures.any = true;
    if (failures.named.insert(name).second)
        reportUnwritable(name, error);
}

void saveBlock(const TapeBlock& block, const std::string& hostName, OutputSettings& settings)
{
    const int64_t n = block.blockNumber;
    const int64_t next = int64_t{settings.previousBlock} + 1;
    if (n != 0 && n > next)
        std::cerr << "Missing block(s) " << next << " to " << n - 1 << '\n' << std::flush;
    settings.previousBlock = static_cast<int32_t>(n);
    if (hostName.empty())
        return; // a file without a name has no host file; its listing line shows it
    if (isTheDiscImage(hostName, settings)) {
        settings.failures.any = true; // said at the file's last block
        return;
    }
    if (refusedOverTheSampleFile(hostName, settings))
        return;

    // Block 0 starts the host file afresh; every later block lands at its end.
    FileHandle file = openPlainFile(hostName, n == 0 ? "wb" : "ab");
    const size_t count = std::min<size_t>(block.length, block.data.size());
    const int error = file ? writeAndClose(file, block.data.data(), count) : errno;
    if (error != 0)
        cannotWrite(hostName, error, settings.failures);
}

void writeCatalogLine(const TapeBlock& block, const std::string& hostName, OutputSettings& settings)
{
    if (refusedOverTheSampleFile(catalogName, settings))
        return;
    OutputFailures& failures = settings.failures;
    const bool locked = (block.flag & 0x01) != 0;
    const std::string text =
        catalogLine(tapeNameText(block.name), locked, block.load, block.exec, expectedFileLength(block), hostName);

    FileHandle catalog = openPlainFile(catalogName, "a");
    const int error = catalog ? writeAndClose(catalog, text.data(), text.size()) : errno;
    if (error != 0)
        cannotWrite(catalogName, error, failures);
}

// A complete file that cannot go to the image for want of its host file. With -s, a save
// that failed has been said already.
void noHostFile(const TapeBlock& block, const std::string& hostName, int error, OutputSettings& settings)
{
    settings.failures.any = true;
    const std::string start = "not adding " + tapeNameText(block.name) + " to the disc image: ";
    if (!settings.saveFiles)
        reportError(start + "no host file " + hostName + " (save it with -s)");
    else if (settings.failures.named.count(hostName) == 0)
        reportError(start + "can't read host file " + hostName + ": " + std::strerror(error));
}

// Adds the host file to the image when it is as long as the blocks say.
void addToDiscImage(const TapeBlock& block, const std::string& hostName, OutputSettings& settings)
{
    if (isTheDiscImage(hostName, settings)) {
        printMessage("not saving file %s over the disc image\n", tapeNameText(block.name));
        settings.failures.any = true;
        return;
    }
    if (hostName.empty())
        return; // never saved, so never added
    FileHandle host = openPlainFile(hostName, "rb");
    if (!host) {
        noHostFile(block, hostName, errno, settings);
        return;
    }
    if (std::fseek(host.get(), 0, SEEK_END) != 0) {
        noHostFile(block, hostName, errno, settings);
        return;
    }
    const long size = std::ftell(host.get());
    host.reset();
    bool added = false;
    if (size >= 0 && static_cast<uint64_t>(size) == expectedFileLength(block))
        added = addFileToDiscImage(settings.imageName, block.name, block.load, block.exec,
                                   static_cast<uint32_t>(size), hostName);
    else
        printMessage("not adding corrupt file %s\n", tapeNameText(block.name));
    if (!added)
        settings.failures.any = true;
}

} // namespace

std::string makeHostName(const signed char* tapeName)
{
    std::string host = tapeNameText(tapeName);
    for (size_t i = 0; i < host.size(); ++i) {
        if (unsafeInHostName(tapeName[i]))
            host[i] = '~';
    }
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

void outputBlock(const TapeBlock& block, OutputSettings& settings)
{
    try {
        const std::string hostName = makeHostName(block.name);
        if (settings.saveFiles)
            saveBlock(block, hostName, settings);
        const bool lastBlock = (block.flag & 0x80) != 0;
        if (!lastBlock)
            return;
        if (settings.writeCatalog)
            writeCatalogLine(block, hostName, settings);
        if (!settings.imageName.empty())
            addToDiscImage(block, hostName, settings);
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
