#include "safewrite/safe_write.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmorin {

namespace {

namespace fs = std::filesystem;

// As many links in a row as the kernel follows before it says ELOOP.
constexpr int linkHops = 40;
// Room in a file name for the temporary's suffix: names stay within NAME_MAX.
constexpr size_t longestTemporaryBase = 200;
constexpr int temporaryAttempts = 100;
constexpr auto lockRetry = std::chrono::milliseconds(10);

WriteResult failure(int error, bool oldKept = true)
{
    return {error != 0 ? error : EIO, errorText(error != 0 ? error : EIO), oldKept};
}

WriteResult refusal(int error, std::string reason)
{
    return {error, std::move(reason), true};
}

// What a name finally reaches once its symbolic links are followed.
struct Target {
    std::string path;
    bool exists = false;
    struct stat status {};
};

// 0, or why the name's links cannot be followed.
int resolve(const std::string& path, Target& target)
{
    std::string current = path;
    for (int hop = 0; hop < linkHops; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno != ENOENT)
                return errno;
            target = {current, false, {}};
            return 0;
        }
        if (!S_ISLNK(status.st_mode)) {
            target = {current, true, status};
            return 0;
        }
        std::error_code ec;
        const fs::path link = fs::read_symlink(current, ec);
        if (ec)
            return ec.value();
        const fs::path folder = fs::path(current).parent_path();
        current = (link.is_absolute() || folder.empty() ? link : folder / link).string();
    }
    return ELOOP;
}

bool writeAll(int fd, std::span<const uint8_t> bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A name for the temporary no other process shares: the target's own name with a random
// suffix, created with O_EXCL beside it (so that the rename stays within one file system).
int createTemporary(const std::string& target, std::string& name)
{
    const fs::path path(target);
    std::string base = path.filename().string();
    if (base.size() > longestTemporaryBase)
        base.resize(longestTemporaryBase);
    uint64_t seed = static_cast<uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
                    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device device;
        seed ^= (uint64_t{device()} << 32) | device();
    } catch (const std::exception&) {
        // The pid and the clock are unique enough; O_EXCL catches the rest.
    }
    std::mt19937_64 random(seed);
    for (int attempt = 0; attempt < temporaryAttempts; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%012llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFFFFFFFFull));
        name = (path.parent_path() / (base + suffix)).string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// Writes, syncs and closes the temporary: 0, or why not (the temporary is then removed).
int fillTemporary(int fd, const std::string& name, std::span<const uint8_t> bytes)
{
    errno = 0;
    int error = 0;
    if (!writeAll(fd, bytes) || ::fsync(fd) != 0)
        error = errno != 0 ? errno : EIO;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlink(name.c_str());
    return error;
}

// Makes the temporary's owner and mode those of the file it replaces: false when the owner
// cannot be given (another user's file, without the right to give it away).
bool takeOverOwnerAndMode(int fd, const struct stat& old)
{
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        return false;
    // After the owner, which clears the set-id bits.
    return ::fchmod(fd, old.st_mode & 07777) == 0;
}

// The file's room reserved before its old bytes are written over, where the file system can:
// false, with errno, when there is no room (nothing has been changed then).
bool reserveRoom(int fd, size_t length)
{
#ifdef FALLOC_FL_KEEP_SIZE
    if (length == 0 || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0)
        return true;
    return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
#else
    (void)fd;
    (void)length;
    return true;
#endif
}

// A regular file written in place: every hard link still reaches it, its owner and mode stay.
WriteResult writeRegularThrough(const Target& target, std::span<const uint8_t> bytes)
{
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0)
        return failure(errno);
    if (!reserveRoom(fd, bytes.size())) {
        const int error = errno;
        ::close(fd);
        return failure(error);
    }
    errno = 0;
    int error = 0;
    bool touched = false;
    if (!bytes.empty()) {
        touched = true;
        if (!writeAll(fd, bytes))
            error = errno != 0 ? errno : EIO;
    }
    if (error == 0) {
        touched = touched || target.status.st_size != 0;
        if (::ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd) != 0)
            error = errno != 0 ? errno : EIO;
    }
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error == 0 ? WriteResult{} : failure(error, !touched);
}

// A pipe or a character device: written through as a stream, never replaced.
WriteResult writeStreamThrough(const Target& target, std::span<const uint8_t> bytes)
{
    const bool pipe = S_ISFIFO(target.status.st_mode);
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (pipe ? O_NONBLOCK : 0));
    if (fd < 0) {
        if (pipe && errno == ENXIO)
            return refusal(ENXIO, "it is a pipe that no process reads");
        return failure(errno);
    }
    // Opened without waiting for a reader; the writes may wait for it to take them.
    if (pipe)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    errno = 0;
    int error = writeAll(fd, bytes) ? 0 : (errno != 0 ? errno : EIO);
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error == 0 ? WriteResult{} : failure(error, false);
}

// The reason a name that is neither a regular file nor a stream is not written, or 0.
WriteResult refusedKind(const struct stat& status)
{
    if (S_ISDIR(status.st_mode))
        return failure(EISDIR);
    if (S_ISBLK(status.st_mode))
        return refusal(EPERM, "it is a block device, which is not written over");
    if (S_ISSOCK(status.st_mode))
        return refusal(ENXIO, "it is a socket");
    return {};
}

// What write gives for the file path finally reaches, once its links are followed. Never
// throws: running out of memory fails the write.
template <class Write>
WriteResult onTarget(const std::string& path, Write write)
{
    if (path.empty())
        return failure(ENOENT);
    try {
        Target target;
        if (const int error = resolve(path, target); error != 0)
            return failure(error);
        return write(target);
    } catch (const std::exception&) {
        return failure(ENOMEM);
    }
}

} // namespace

WriteResult writeWholeFile(const std::string& path, std::span<const uint8_t> bytes)
{
    return onTarget(path, [bytes](const Target& target) {
        if (target.exists) {
            if (WriteResult refused = refusedKind(target.status); !refused.ok())
                return refused;
            if (!S_ISREG(target.status.st_mode))
                return writeStreamThrough(target, bytes);
            if (target.status.st_nlink > 1)
                return writeRegularThrough(target, bytes);
        }
        std::string temporary;
        const int fd = createTemporary(target.path, temporary);
        if (fd < 0)
            return target.exists ? writeRegularThrough(target, bytes) : failure(errno);
        if (target.exists && !takeOverOwnerAndMode(fd, target.status)) {
            ::close(fd);
            ::unlink(temporary.c_str());
            return writeRegularThrough(target, bytes);
        }
        if (const int error = fillTemporary(fd, temporary, bytes); error != 0)
            return failure(error);
        if (::rename(temporary.c_str(), target.path.c_str()) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            return failure(error);
        }
        return WriteResult{};
    });
}

WriteResult createWholeFile(const std::string& path, std::span<const uint8_t> bytes)
{
    return onTarget(path, [bytes](const Target& target) {
        if (target.exists)
            return failure(EEXIST);
        std::string temporary;
        const int fd = createTemporary(target.path, temporary);
        if (fd < 0)
            return failure(errno);
        if (const int error = fillTemporary(fd, temporary, bytes); error != 0)
            return failure(error);
        // A link, unlike a rename, never takes the place of a file that appeared meanwhile.
        const int linked = ::link(temporary.c_str(), target.path.c_str()) == 0 ? 0 : errno;
        ::unlink(temporary.c_str());
        if (linked == 0 || linked == EEXIST)
            return linked == 0 ? WriteResult{} : failure(EEXIST);
        if (linked != EPERM && linked != EOPNOTSUPP && linked != ENOSYS && linked != EMLINK)
            return failure(linked);
        // A file system without hard links: created exclusively and written in place.
        const int direct = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (direct < 0)
            return failure(errno);
        if (const int error = fillTemporary(direct, target.path, bytes); error != 0)
            return failure(error);
        return WriteResult{};
    });
}

GrowingFile::~GrowingFile()
{
    if (file >= 0)
        ::close(file);
}

WriteResult GrowingFile::open(const std::string& path)
{
    if (file >= 0)
        (void)finish(false);
    name.clear();
    replaces.clear();
    return onTarget(path, [this](const Target& target) {
        if (target.exists) {
            if (WriteResult refused = refusedKind(target.status); !refused.ok())
                return refused;
            if (!S_ISREG(target.status.st_mode)) {
                const bool pipe = S_ISFIFO(target.status.st_mode);
                file = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (pipe ? O_NONBLOCK : 0));
                if (file < 0)
                    return pipe && errno == ENXIO ? refusal(ENXIO, "it is a pipe that no process reads") : failure(errno);
                if (pipe)
                    ::fcntl(file, F_SETFL, ::fcntl(file, F_GETFL) & ~O_NONBLOCK);
                name = target.path;
                return WriteResult{};
            }
            if (target.status.st_nlink == 1) {
                file = createTemporary(target.path, name);
                if (file >= 0 && takeOverOwnerAndMode(file, target.status)) {
                    replaces = target.path;
                    return WriteResult{};
                }
                if (file >= 0) {
                    ::close(file);
                    ::unlink(name.c_str());
                }
            }
            // Written through: every hard link still reaches it, its owner and mode stay.
            file = ::open(target.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
        } else {
            file = ::open(target.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0666);
        }
        if (file < 0)
            return failure(errno);
        name = target.path;
        return WriteResult{};
    });
}

WriteResult GrowingFile::write(std::span<const uint8_t> bytes)
{
    if (file < 0)
        return failure(EBADF);
    errno = 0;
    return writeAll(file, bytes) ? WriteResult{} : failure(errno, !replaces.empty());
}

WriteResult GrowingFile::finish(bool whole)
{
    if (file < 0)
        return failure(EBADF);
    errno = 0;
    int error = ::fsync(file) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
    if (::close(file) != 0 && error == 0)
        error = errno;
    file = -1;
    if (error == 0 && whole && !replaces.empty() && ::rename(name.c_str(), replaces.c_str()) != 0)
        error = errno;
    if (error == 0 && whole && !replaces.empty())
        name = replaces, replaces.clear();
    return error == 0 ? WriteResult{} : failure(error, true);
}

int lockExclusive(int fd, std::chrono::milliseconds patience)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        const int error = errno;
        if (error == EINTR)
            continue;
        // A file system that keeps no locks has nothing to wait for.
        if (error == ENOLCK || error == EOPNOTSUPP || error == EINVAL)
            return 0;
        if (error != EWOULDBLOCK)
            return error;
        if (std::chrono::steady_clock::now() >= deadline)
            return EWOULDBLOCK;
        std::this_thread::sleep_for(lockRetry);
    }
}

std::string errorText(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

} // namespace velmorin
