// SPDX-License-Identifier: MIT
#include "support/OwnMount.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

#include "support/ChildProcess.h"
#include "support/TempDir.h"

// Runs body in a forked child that has its own mount namespace and a fresh tmpfs on a temporary
// directory, and passes it that directory's path. A failing step returns text that begins with
// OwnMountUnavailable and names the step, so a caller can tell it from body's own result.
std::string InOwnMount(const TOwnMount& mount, const std::function<std::string(const std::string&)>& body,
                       int timeoutSeconds)
{
    const TempDir dir; // stays empty outside: the tmpfs is the child's only
    return InChild(
        [&] {
            if (unshare(CLONE_NEWNS) != 0)
                return std::string(OwnMountUnavailable) + "unshare: " + std::strerror(errno);
            // Nothing mounted here may reach the machine's mount table.
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
                return std::string(OwnMountUnavailable) + "private /: " + std::strerror(errno);
            // For 1048576 bytes this gives "size=1048576,mode=0755".
            const std::string options = "size=" + std::to_string(mount.Bytes) + ",mode=0755";
            // Read-only holds from the mount on, so body then finds an empty directory it cannot
            // fill.
            const unsigned long flags = MS_NOSUID | MS_NODEV | (mount.ReadOnly ? MS_RDONLY : 0);
            if (::mount("tmpfs", dir.Path().c_str(), "tmpfs", flags, options.c_str()) != 0)
                return std::string(OwnMountUnavailable) + "tmpfs: " + std::strerror(errno);
            return body(dir.Path());
        },
        timeoutSeconds);
}
