// SPDX-License-Identifier: MIT
#include "core/log/PrivateFiles.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t FileMode = 0600;
constexpr mode_t FolderMode = 0700;

bool Ours(const struct stat& st)
{
    return st.st_uid == ::geteuid();
}

bool AllDigits(std::string_view text)
{
    if (text.empty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

void TightenFile(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Ours(st) || (st.st_mode & 077) == 0)
        return;
    (void)::fchmod(fd, st.st_mode & 07700);
}

int OpenPrivateFile(const std::string& path, int flags)
{
    // Opened first without O_CREAT, so that a file made here is known to be
    // new and gets exactly 0600, which a umask could have narrowed.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        if (fd >= 0) {
            TightenFile(fd);
            return fd;
        }
        if (errno == EINTR)
            continue;
        if (errno != ENOENT)
            return -1;
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, FileMode);
        if (fd >= 0) {
            (void)::fchmod(fd, FileMode);
            return fd;
        }
        if (errno != EEXIST && errno != EINTR)
            return -1;
    }
    // Still neither there nor creatable alone: a dangling symbolic link, say,
    // whose target is made as before.
    int fd = -1;
    do
        fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, FileMode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        TightenFile(fd);
    return fd;
}

int MakePrivateFolder(const std::string& folder)
{
    if (::mkdir(folder.c_str(), FolderMode) == 0) {
        (void)::chmod(folder.c_str(), FolderMode); // the umask may have taken bits
        return 0;
    }
    const int error = errno;
    struct stat st {};
    // A symbolic link to a folder is the user's own arrangement: left alone.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        if (Ours(st) && (st.st_mode & 077) != 0)
            (void)::chmod(folder.c_str(), st.st_mode & 07700);
        return 0;
    }
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    return error == EEXIST ? ENOTDIR : error;
}

bool IsProgramLogsFile(std::string_view name)
{
    if (name == "Lintrel.log" || name == "LintrelAppend.log" || name == "RecvOutput.bin" ||
        name == "LastRecv0.bin" || name == "LastRecv1.bin" || name == "LastRecv2.bin" ||
        name == "LastSend.bin")
        return true;
    constexpr std::string_view head = "Lintrel-";
    constexpr std::string_view tail = ".log";
    return name.size() > head.size() + tail.size() && name.substr(0, head.size()) == head &&
           name.substr(name.size() - tail.size()) == tail &&
           AllDigits(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

int PrepareLogsFolder(const std::string& appFolder)
{
    const std::string logs = appFolder + "Logs";
    const int error = MakePrivateFolder(logs);
    if (error != 0)
        return error;
    DIR* dir = ::opendir(logs.c_str());
    if (dir == nullptr)
        return 0;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsProgramLogsFile(entry->d_name))
            continue;
        // Through a descriptor that follows no link and blocks on no pipe:
        // a link in Logs may point at anything, /dev/full included.
        const int fd =
            ::openat(dirFd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        TightenFile(fd);
        ::close(fd);
    }
    ::closedir(dir);
    return 0;
}
