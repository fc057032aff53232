// SPDX-License-Identifier: MIT
#include "core/lib/Files.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/lib/Integers.h"

// Moves whole buffers through POSIX descriptors, where one call may transfer only part of the data
// or be cut short by a signal. Writes loop over the bytes that remain and reads loop to the end of
// the file, both repeating a call that ended with EINTR. WriteTextLine sends its text through
// WriteFully and compares the count with the text's size to decide success. A descriptor opened
// here is closed before its function returns.
std::size_t WriteFully(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // a write that takes nothing would repeat for ever
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::error_code ReadWholeFile(const std::string& path, std::string& content)
{
    content.clear();
    int fd;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return {errno, std::generic_category()};
    struct stat st {};
    // The size is only a hint that saves reallocations: the loop below reads to the end of the
    // file whatever fstat reported.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        content.reserve(static_cast<std::size_t>(st.st_size));
    std::error_code error;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Taken before close, which may overwrite errno.
            error = {errno, std::generic_category()};
            break;
        }
        if (n == 0)
            break;
        content.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (error)
        content = std::string();
    return error;
}

// Purely textual, the disk is not asked: "a/b/c.txt" gives "a/b", and "a/b/" gives "a/b" too.
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool WriteTextLine(const std::string& fileName, std::string_view text, bool append)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | IfThenInt(O_TRUNC, 0, append);
    int fd;
    do
        fd = ::open(fileName.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    bool written = true;
    // Without O_APPEND the position starts at 0, so text would overwrite the beginning of the
    // file.
    if (append && ::lseek(fd, 0, SEEK_END) < 0)
        written = false;
    if (written)
        written = WriteFully(fd, text.data(), text.size()) == text.size();
    // The line end's outcome does not change the result.
    (void)WriteFully(fd, "\r\n", 2);
    ::close(fd);
    return written;
}
