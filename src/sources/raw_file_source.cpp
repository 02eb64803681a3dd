#include "sources/raw_file_source.h"

#include <new>
#include <sys/stat.h>

namespace velmorin {

bool RawFileSource::open(const char* name)
{
    reason = "";
    stream = std::fopen(name, "rb");
    if (!stream)
        return false; // "Sample file not found." says it all; no reason to add
    // A folder opens on Linux but yields no sample; pipes and devices stay welcome.
    struct stat info {};
    if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::fclose(stream);
        stream = nullptr;
        reason = "is a folder, not a sample file";
        return false;
    }

    buffer.reset(new (std::nothrow) uint8_t[bufferSize]);
    if (!buffer) {
        std::fclose(stream);
        stream = nullptr;
        reason = "out of memory for the sample buffer";
        return false;
    }
    endSeen = false;
    fillBuffer();
    return true;
}

void RawFileSource::fillBuffer()
{
    direct = {};
    if (endSeen)
        return;
    const size_t fillLength = std::fread(buffer.get(), 1, bufferSize, stream);
    // A read error is not told apart from the end of the file: what was read still counts.
    endSeen = std::feof(stream) || std::ferror(stream);
    if (fillLength == 0) {
        endSeen = true;
        return;
    }
    direct.next = buffer.get();
    fillEnd = buffer.get() + fillLength;
    direct.end = fillEnd - 1;
}

int32_t RawFileSource::nextSample()
{
    if (atEnd())
        return -1;
    const int32_t sample = *direct.next++;
    if (direct.next == fillEnd)
        fillBuffer();
    return sample;
}

bool RawFileSource::close()
{
    buffer.reset();
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
    }
    endSeen = true;
    direct = {};
    return true;
}

} // namespace velmorin
