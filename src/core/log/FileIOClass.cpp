// SPDX-License-Identifier: MIT
#include "core/log/FileIOClass.h"

#include "core/lib/DvLib.h"
#include "core/log/PrivateFiles.h"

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
        fd = OpenPrivateFile(path, O_RDWR | O_TRUNC);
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
        // An older version's dump, readable by all.
        if (fd >= 0)
            TightenFile(fd);
    }
    if (fd < 0)
        return false;
    FFd = fd;
    FSize = 0; // emptied
    struct stat opened {};
    if (::fstat(fd, &opened) == 0) {
        FDevice = opened.st_dev;
        FInode = opened.st_ino;
    }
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
    FSize += WriteFully(FFd, data, static_cast<std::size_t>(length));
}

void TFileIOClass::ReplaceContent(std::int32_t length, const void* data)
{
    if (FFd < 0 || length < 0 || (length > 0 && data == nullptr))
        return;
    if (::lseek(FFd, 0, SEEK_SET) != 0)
        return;
    // Dumps fail silently, as WriteBlock does.
    const std::size_t done = WriteFully(FFd, data, static_cast<std::size_t>(length));
    // Cut to what was written: a shorter block leaves nothing of the longer
    // one before it. Cutting to the length the file has costs as much.
    if (done < FSize) {
        while (::ftruncate(FFd, static_cast<off_t>(done)) != 0 && errno == EINTR) {
        }
    }
    FSize = done;
}

bool TFileIOClass::IsOpenAs(const std::string& path) const
{
    struct stat st {};
    return FFd >= 0 && ::stat(path.c_str(), &st) == 0 && st.st_dev == FDevice && st.st_ino == FInode;
}

void TLastBlockDumps::WriteReceived(std::int32_t count, const void* data, std::int32_t length)
{
    const int slot = ((count % 3) + 3) % 3;
    Write(FReceived[slot], LastRecvFileName(FAppFolder, count), data, length);
}

void TLastBlockDumps::WriteSent(std::string_view text)
{
    Write(FSent, LastSendFileName(FAppFolder), text.data(), static_cast<std::int32_t>(text.size()));
}

void TLastBlockDumps::Close()
{
    for (TFileIOClass& file : FReceived)
        file.CloseFile();
    FSent.CloseFile();
}

void TLastBlockDumps::Write(TFileIOClass& file, const std::string& path, const void* data,
                            std::int32_t length)
{
    // One stat a block keeps the file under its name for the tools that read
    // it, for far less than an open, an emptying and a close.
    if (file.IsOpen() && !file.IsOpenAs(path))
        file.CloseFile();
    if (!file.IsOpen() && !file.OpenFile(path, true, 1))
        return;
    file.ReplaceContent(length, data);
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
