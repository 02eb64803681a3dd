/*
 * Adapts velmorin::writeWholeFile to this namespace's error strings: its WriteResult becomes an
 * empty string or a message.
 */
#include "tapeimage/write_file.h"

#include "safewrite/safe_write.h"

namespace velmorin::tapeimage {

std::string writeWholeFile(const std::string& path, std::span<const uint8_t> bytes)
{
    const WriteResult written = velmorin::writeWholeFile(path, bytes);
    return written.ok() ? std::string() : path + ": cannot write: " + written.reason;
}

} // namespace velmorin::tapeimage
