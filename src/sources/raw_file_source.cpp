// Sample files past 2 GiB open on 32-bit hosts too.
#define _FILE_OFFSET_BITS 64

#include "sources/raw_file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmorin {

bool RawFileSource::open(const char* name)
{
    close();
    reason = "";
    fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false; // "Sample file not found." says it all; no reason to add
    // A folder opens on Linux but yields no sample; pipes and devices stay welcome.
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        close();
        reason = "is a folder, not a sample file";
        return false;
    }
    if (!reader.start(fd, bufferSize)) {
        close();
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
    const ReadAhead::Fill fill = reader.take();
    // A read error is not told apart from the end of the file: what was read still counts.
    endSeen = fill.last;
    if (fill.length == 0) {
        endSeen = true;
        return;
    }
    direct.next = fill.data;
    fillEnd = fill.data + fill.length;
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
    reader.stop(); // before the file it reads is closed
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
    endSeen = true;
    direct = {};
    return true;
}

} // namespace velmorin
