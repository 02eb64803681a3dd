#include "recordings/wav_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace velmorin::recordings {

namespace {

// Why libsndfile failed on file (null: at opening), with the system's reason where it had one.
std::string sndfileReason(SNDFILE* file, int systemError)
{
    if (sf_error(file) == SF_ERR_SYSTEM && systemError != 0)
        return std::strerror(systemError);
    return sf_strerror(file);
}

} // namespace

report::Result WavWriter::open(const std::string& name, int32_t rate, int32_t bytes)
{
    (void)close();
    why.clear();
    left.clear();
    broken = full = false;
    data = 0;
    path = name;
    sampleBytes = bytes == 2 ? 2 : 1;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | (sampleBytes == 2 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_U8);
    if (const WriteResult opened = out.open(name); !opened.ok())
        return report::Result::failure(name + ": cannot write: " + opened.reason);
    errno = 0;
    file = sf_open_fd(out.fd(), SFM_WRITE, &info, SF_FALSE);
    if (!file) {
        const std::string reason = sndfileReason(nullptr, errno);
        // Nothing is kept: a temporary goes, and an old file stays as it was.
        const bool temporary = out.inTemporary();
        const std::string written = out.writtenTo();
        (void)out.finish(false);
        if (temporary)
            ::unlink(written.c_str());
        return report::Result::failure(name + ": cannot write: " + reason);
    }
    // The header follows every write, so that the file is whole at any moment.
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return {};
}

void WavWriter::fail(const std::string& reason)
{
    if (why.empty())
        why = reason;
    broken = true;
}

void WavWriter::write(const uint8_t* samples, size_t count)
{
    if (!file || broken || full)
        return;
    const auto bytes = static_cast<uint64_t>(count) * static_cast<uint64_t>(sampleBytes);
    if (data + bytes > maxDataBytes) {
        count = static_cast<size_t>((maxDataBytes - data) / static_cast<uint64_t>(sampleBytes));
        full = true;
        why = path + " is full (a WAV holds 4 GiB): the rest of the capture is not kept";
    }
    // As 16-bit values, which libsndfile writes exactly in either width: 8-bit samples
    // centred and scaled up, 16-bit ones in the machine's order as they are.
    for (size_t at = 0; at < count;) {
        const size_t n = std::min(converted.size(), count - at);
        if (sampleBytes == 2)
            std::memcpy(converted.data(), samples + 2 * at, 2 * n);
        else
            for (size_t i = 0; i < n; ++i)
                converted[i] = static_cast<short>((samples[at + i] - 128) * 256);
        errno = 0;
        if (sf_write_short(file, converted.data(), static_cast<sf_count_t>(n)) != static_cast<sf_count_t>(n)) {
            fail(path + ": cannot write: " + sndfileReason(file, errno));
            return;
        }
        data += static_cast<uint64_t>(n) * static_cast<uint64_t>(sampleBytes);
        at += n;
    }
}

report::Result WavWriter::close()
{
    if (file) {
        // libsndfile writes the pad byte of an odd chunk and the final sizes.
        errno = 0;
        const int closed = sf_close(file);
        file = nullptr;
        if (closed != 0 && !broken)
            fail(path + ": cannot write: " +
                 (closed == SF_ERR_SYSTEM && errno != 0 ? std::strerror(errno) : sf_error_number(closed)));
        const bool temporary = out.inTemporary();
        if (const WriteResult finished = out.finish(!broken); !finished.ok() && !broken)
            fail(path + ": cannot write: " + finished.reason);
        if (broken && temporary)
            left = path + " is left as it was; the samples kept until then are in " + out.writtenTo();
    }
    if (!broken)
        return {};
    return report::Result::failure(left.empty() ? why : why + "; " + left);
}

} // namespace velmorin::recordings
