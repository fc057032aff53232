// SPDX-License-Identifier: MIT
#include "core/log/FileIOClass.h"

#include "core/lib/DvLib.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TFileIOClass::~TFileIOClass()
{
    CloseFile();
}

bool TFileIOClass::OpenFile(const std::string& path, bool allowExisting, std::uint8_t mode)
{
    // No error state survives between calls, so a failed WriteBlock cannot
    // spoil this open.
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    // Tests run as root, who may write anything: read-only is the mode bits.
    if (exists && (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0 || !allowExisting))
        return false;

    // Reopening without a close would leak the earlier descriptor.
    CloseFile();
    int fd = -1;
    if (!exists) {
        do
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        while (fd < 0 && errno == EINTR);
    } else {
        int access = O_RDWR;
        if ((mode & 3) == 0)
            access = O_RDONLY;
        else if ((mode & 3) == 1)
            access = O_WRONLY;
        do
            fd = ::open(path.c_str(), access | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        // Emptying a file opened for reading only fails, as it must: the
        // caller asked for no write access.
        if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        return false;
    FFd = fd;
    return true;
}

bool TFileIOClass::CloseFile()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    return true;
}

void TFileIOClass::WriteBlock(std::int32_t length, const void* data)
{
    if (FFd < 0 || length <= 0 || data == nullptr)
        return;
    // Dumps fail silently: a short write is not reported.
    (void)WriteFully(FFd, data, static_cast<std::size_t>(length));
}

std::string RecvOutputFileName(const std::string& appFolder)
{
    return appFolder + "Logs/RecvOutput.bin";
}

std::string LastRecvFileName(const std::string& appFolder, std::int32_t count)
{
    const int slot = ((count % 3) + 3) % 3;
    return appFolder + "Logs/LastRecv" + std::to_string(slot) + ".bin";
}

std::string LastSendFileName(const std::string& appFolder)
{
    return appFolder + "Logs/LastSend.bin";
}
