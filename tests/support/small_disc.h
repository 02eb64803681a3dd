// A disc that fills: a tmpfs of a few kilobytes mounted on a scratch folder, so that writes
// fail with ENOSPC as on a full disc. Mounting needs root; elsewhere mounted() is false and
// the test says why it skips.
#pragma once

#include "support/run_program.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <sys/mount.h>

class SmallDisc {
public:
    explicit SmallDisc(size_t kilobytes)
    {
        const std::string options = "size=" + std::to_string(kilobytes) + "k";
        if (::mount("tmpfs", scratch.path().c_str(), "tmpfs", 0, options.c_str()) == 0)
            isMounted = true;
        else
            why = std::strerror(errno);
    }
    ~SmallDisc()
    {
        if (isMounted)
            ::umount2(scratch.path().c_str(), MNT_DETACH);
    }
    SmallDisc(const SmallDisc&) = delete;
    SmallDisc& operator=(const SmallDisc&) = delete;

    bool mounted() const { return isMounted; }
    std::string skipReason() const { return "cannot mount a small tmpfs (needs root): " + why; }
    const std::filesystem::path& path() const { return scratch.path(); }
    std::filesystem::path operator/(const std::string& name) const { return scratch / name; }

private:
    ScratchDir scratch;
    bool isMounted = false;
    std::string why;
};
