// SPDX-License-Identifier: MIT
#include "core/lib/AtomicSave.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/lib/Files.h"

namespace {

std::error_code LastError()
{
    // A failing call that set no errno (a write that took nothing) still failed.
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

bool HasWriteBit(const struct stat& st)
{
    return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

// Temporary files are named after the file, the writing process and a count:
// "lintrel.ini.~1234-1". Returns the process id, or 0 for other names.
long WriterOfTemporary(std::string_view name, std::string_view base)
{
    if (!name.starts_with(base) || !name.substr(base.size()).starts_with(".~"))
        return 0;
    std::string_view rest = name.substr(base.size() + 2);
    long pid = 0;
    std::size_t i = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
        if (pid > (LONG_MAX - 9) / 10)
            return 0;
        pid = pid * 10 + (rest[i] - '0');
    }
    if (i == 0 || i >= rest.size() || rest[i] != '-')
        return 0;
    const std::string_view count = rest.substr(i + 1);
    if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos)
        return 0;
    return pid;
}

// The mode, then the owner, then the content, so the file never holds the
// content under wider permissions than it ends with.
bool FillTemporary(int fd, const struct stat* original, std::optional<unsigned> mode,
                   const std::function<bool(int fd)>& fill)
{
    if (mode) {
        if (::fchmod(fd, static_cast<mode_t>(*mode & 07777)) != 0)
            return false;
    } else if (original) {
        (void)::fchmod(fd, original->st_mode & 07777);
    }
    if (original) {
        if (::fchown(fd, original->st_uid, original->st_gid) != 0) {
            // Not permitted unless we own the file or are root; the content matters more.
        }
    }
    errno = 0;
    return fill(fd) && ::fsync(fd) == 0;
}

} // namespace

std::string SaveTarget(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            std::string target = real;
            std::free(real);
            return target;
        }
    }
    return path;
}

void RemoveStaleTemporaries(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    DIR* dir = ::opendir(FolderOf(target).c_str());
    if (dir == nullptr)
        return;
    const long self = static_cast<long>(::getpid());
    while (const dirent* entry = ::readdir(dir)) {
        const long pid = WriterOfTemporary(entry->d_name, base);
        if (pid <= 0 || pid == self || pid > INT_MAX)
            continue;
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue; // still running, or not ours to judge
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            (void)::unlinkat(::dirfd(dir), entry->d_name, 0);
    }
    ::closedir(dir);
}

std::error_code SaveAtomically(const std::string& target, const std::function<bool(int fd)>& fill,
                               std::optional<unsigned> mode)
{
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return std::make_error_code(std::errc::is_a_directory);
    if (exists && !S_ISREG(st.st_mode))
        return std::make_error_code(std::errc::invalid_argument);
    if (exists && !HasWriteBit(st))
        return std::make_error_code(std::errc::permission_denied);
    const struct stat* original = exists ? &st : nullptr;
    const std::string folder = FolderOf(target);
    // Created private when the mode is to be set: between the creation and the
    // fchmod the file must not be open to more than it will be.
    const mode_t createMode = mode ? 0600 : 0666;

    // The new content is written to an unnamed file, which vanishes with a
    // killed process, and gets its temporary name only when it is complete.
    static unsigned counter = 0;
    const auto tempName = [&] {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".~%ld-%u", static_cast<long>(::getpid()), ++counter);
        return target + suffix;
    };
    std::string temp;
    bool named = false;
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, createMode);
    if (fd >= 0) {
        if (!FillTemporary(fd, original, mode, fill)) {
            const std::error_code error = LastError();
            ::close(fd);
            return error;
        }
        char self[48];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        for (int attempt = 0; attempt < 100 && !named; ++attempt) {
            temp = tempName();
            named = ::linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                    (errno != EEXIST && ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0);
            if (!named && errno != EEXIST)
                break;
        }
        if (::close(fd) != 0 && named) {
            const std::error_code error = LastError();
            ::unlink(temp.c_str());
            return error;
        }
    }
    if (!named) {
        // No unnamed files here (or no way to link one): a named file from the start.
        fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            temp = tempName();
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
            if (fd < 0 && errno != EEXIST && errno != EINTR)
                return LastError();
        }
        if (fd < 0)
            return std::make_error_code(std::errc::file_exists);
        bool ok = FillTemporary(fd, original, mode, fill);
        std::error_code error = ok ? std::error_code() : LastError();
        if (::close(fd) != 0 && ok) {
            ok = false;
            error = LastError();
        }
        if (!ok) {
            ::unlink(temp.c_str());
            return error;
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const std::error_code error = LastError();
        ::unlink(temp.c_str());
        return error;
    }
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir); // makes the rename itself durable
        ::close(dir);
    }
    return {};
}
