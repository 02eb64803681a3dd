#include "output/output_block.h"

#include "report/report.h"
#include "output/disc_image.h"
#include "output/file_handle.h"

#include <algorithm>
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
    if (settings.imageName.empty() || hostName.empty())
        return false;
    std::error_code ec;
    if (std::filesystem::equivalent(hostName, settings.imageName, ec))
        return true;
    return std::filesystem::path(hostName).lexically_normal() ==
           std::filesystem::path(settings.imageName).lexically_normal();
}

void saveBlock(const TapeBlock& block, const std::string& hostName, OutputSettings& settings)
{
    const int64_t n = block.blockNumber;
    const int64_t next = int64_t{settings.previousBlock} + 1;
    if (n != 0 && n > next)
        std::cerr << "Missing block(s) " << next << " to " << n - 1 << '\n' << std::flush;
    settings.previousBlock = static_cast<int32_t>(n);
    if (isTheDiscImage(hostName, settings))
        return;

    // Block 0 starts the host file afresh; every later block lands at its end.
    FileHandle file = openPlainFile(hostName, n == 0 ? "wb" : "ab");
    if (!file)
        return;
    const size_t count = std::min<size_t>(block.length, block.data.size());
    if (count != 0)
        std::fwrite(block.data.data(), 1, count, file.get());
    closeChecked(file);
}

void writeCatalogLine(const TapeBlock& block, const std::string& hostName)
{
    const bool locked = (block.flag & 0x01) != 0;
    std::ostringstream line;
    line << std::left << std::setw(15) << '"' + tapeNameText(block.name) + '"' << (locked ? " L " : "   ")
         << std::right << std::hex << std::setw(9) << block.load << std::setw(9) << block.exec << std::setw(5)
         << expectedFileLength(block) << std::setw(5) << 0 << '"' << hostName << '"' << '\n';
    const std::string text = line.str();

    FileHandle catalog = openPlainFile(catalogName, "a");
    if (!catalog)
        return;
    std::fwrite(text.data(), 1, text.size(), catalog.get());
    closeChecked(catalog);
}

// Adds the host file to the image when it is as long as the blocks say; a missing host
// file (nothing saved, or an empty name) passes in silence.
void addToDiscImage(const TapeBlock& block, const std::string& hostName, OutputSettings& settings)
{
    if (isTheDiscImage(hostName, settings)) {
        printMessage("not saving file %s over the disc image\n", tapeNameText(block.name));
        return;
    }
    FileHandle host = openPlainFile(hostName, "rb");
    if (!host)
        return;
    if (std::fseek(host.get(), 0, SEEK_END) != 0)
        return;
    const long size = std::ftell(host.get());
    host.reset();
    if (size >= 0 && static_cast<uint64_t>(size) == expectedFileLength(block))
        addFileToDiscImage(settings.imageName, block.name, block.load, block.exec, static_cast<uint32_t>(size),
                           hostName);
    else
        printMessage("not adding corrupt file %s\n", tapeNameText(block.name));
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
            writeCatalogLine(block, hostName);
        if (!settings.imageName.empty())
            addToDiscImage(block, hostName, settings);
    } catch (const std::exception&) {
        // Running out of memory for a name costs this block's output, never the decoding.
    }
}

} // namespace velmorin
