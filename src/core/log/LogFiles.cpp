// SPDX-License-Identifier: MIT
#include "core/log/LogFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string PerRunLogFileName(const std::string& appFolder, int instance)
{
    if (instance <= 1)
        return appFolder + "Logs/Lintrel.log";
    return appFolder + "Logs/Lintrel-" + std::to_string(instance) + ".log";
}

std::string AppendLogFileName(const std::string& appFolder)
{
    return appFolder + "Logs/LintrelAppend.log";
}

void TLogFile::SetPath(std::string path)
{
    Close();
    FPath = std::move(path);
}

void TLogFile::Close()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

void TLogFile::Write(std::string_view bytes)
{
    if (bytes.empty())
        return;
    // A file deleted while open (by hand, or by the start of a second run)
    // would swallow every later line unseen, and a renamed one (by hand, or
    // by a log rotation tool) would take them under its new name: open the
    // file of this name again.
    if (FFd >= 0 && !PathNamesOpenFile())
        Close();
    if (FFd < 0) {
        do
            FFd = ::open(FPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        while (FFd < 0 && errno == EINTR);
        struct stat st {};
        if (FFd >= 0 && ::fstat(FFd, &st) == 0) {
            FDevice = st.st_dev;
            FInode = st.st_ino;
        }
    }
    if (FFd >= 0 && WriteFully(FFd, bytes.data(), bytes.size()) != bytes.size())
        Close();
}

bool TLogFile::PathNamesOpenFile() const
{
    struct stat st {};
    if (::stat(FPath.c_str(), &st) != 0)
        return errno != ENOENT && errno != ENOTDIR; // gone; other errors: keep writing
    return st.st_dev == FDevice && st.st_ino == FInode;
}

namespace {

// More windows than anyone opens at once; past that the search gives up.
constexpr int MaxPerRunLogs = 1000;

} // namespace

// Emptied rather than deleted, which would leave the lock on a file that no
// longer has the name. Where nothing can be locked (no Logs folder, a file
// system without locks) the first name is used as before there were locks.
TPerRunClaim::TPerRunClaim(const std::string& appFolder)
{
    for (int n = 1; n <= MaxPerRunLogs; ++n) {
        std::string path = PerRunLogFileName(appFolder, n);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                break; // no Logs folder: every name fails alike
            continue;  // this name is unusable (a folder, no rights): the next
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (::ftruncate(fd, 0) != 0) {
                ::close(fd);
                continue;
            }
            FPath = std::move(path);
            FLockFd = fd;
            return;
        }
        const int error = errno;
        if (error == EWOULDBLOCK) {
            ::close(fd); // another running instance writes this one
            continue;
        }
        // No locks on this file system: one run at a time, as before.
        [[maybe_unused]] const int rc = ::ftruncate(fd, 0);
        ::close(fd);
        FPath = std::move(path);
        return;
    }
    FPath = PerRunLogFileName(appFolder);
}

TPerRunClaim::~TPerRunClaim()
{
    Release();
}

TPerRunClaim::TPerRunClaim(TPerRunClaim&& other) noexcept
    : FPath(std::move(other.FPath)), FLockFd(std::exchange(other.FLockFd, -1))
{
}

TPerRunClaim& TPerRunClaim::operator=(TPerRunClaim&& other) noexcept
{
    if (this != &other) {
        Release();
        FPath = std::move(other.FPath);
        FLockFd = std::exchange(other.FLockFd, -1);
    }
    return *this;
}

void TPerRunClaim::Release()
{
    if (FLockFd >= 0) {
        ::close(FLockFd);
        FLockFd = -1;
    }
}

TFileLinePrefix::TFileLinePrefix(TLocaleFormats locale)
    : FLocale(std::move(locale)),
      FPerSecond(!ShowsMilliseconds(FLocale.ShortDate) && !ShowsMilliseconds(FLocale.LongTime))
{
}

const std::string& TFileLinePrefix::For(TDateTime time)
{
    if (time == FTime)
        return FPrefix;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeDateTime(time, year, month, day, hour, minute, second, millisecond);
    const std::int64_t key =
        ((std::int64_t{year} * 13 + month) * 32 + day) * 86400 + hour * 3600 + minute * 60 + second;
    FTime = time;
    if (FPerSecond && key == FSecond)
        return FPrefix;
    FSecond = key;
    FPrefix = FormatDateTimePattern(FLocale.ShortDate, time, FLocale);
    // During the first second after midnight only the date is written.
    if (hour != 0 || minute != 0 || second != 0) {
        FPrefix += ' ';
        FPrefix += FormatDateTimePattern(FLocale.LongTime, time, FLocale);
    }
    FPrefix += '\t';
    return FPrefix;
}

std::string RunHeader(const TLocaleFormats& locale, TDateTime time)
{
    const std::string rule(80, '=');
    std::string header = rule;
    header += "\r\nNew Log Session: ";
    header += FormatDateTimePattern(locale.LongDate, time, locale);
    header += " - ";
    header += FormatDateTimePattern(locale.LongTime, time, locale);
    header += "\r\n";
    header += rule;
    header += "\r\n";
    return header;
}

TLogFiles::TLogFiles(std::string appFolder, TLocaleFormats locale)
    : FAppFolder(std::move(appFolder)), FPrefix(std::move(locale)), FPerRun(PerRunLogFileName(FAppFolder)),
      FAppend(AppendLogFileName(FAppFolder))
{
}

TLogFiles::~TLogFiles()
{
    Flush();
    FPerRun.Close();
}

void TLogFiles::Prepare(TDateTime now)
{
    ::mkdir((FAppFolder + "Logs").c_str(), 0777); // an existing folder is fine
    Flush();                                      // the writer idle before the file changes
    FPerRun.Close();
    // This run's own lock would keep it from its own name.
    FClaim = TPerRunClaim();
    FClaim = TPerRunClaim(FAppFolder);
    FPerRun.SetPath(FClaim.Path());
    FAppend.Write(RunHeader(FPrefix.Locale(), now));
}

void TLogFiles::Add(std::string_view text, TDateTime time)
{
    FPending += FPrefix.For(time);
    FPending += text;
    FPending += "\r\n";
}

void TLogFiles::Flush()
{
    HandOver();
    WaitForWrites();
}

void TLogFiles::FlushIfLong()
{
    if (FPending.size() >= FlushBytes)
        HandOver();
}

void TLogFiles::FlushLater()
{
    HandOver();
}

void TLogFiles::Recycle(std::string buffer)
{
    buffer.clear();
    std::lock_guard lock(FSpareMutex);
    if (FSpare.size() < MaxQueued)
        FSpare.push_back(std::move(buffer));
}

void TLogFiles::HandOver()
{
    if (FPending.empty())
        return;
    // Both writers read the same bytes; the second to finish gives them back.
    struct TShared {
        TShared(TLogFiles& files, std::string lines) : Files(files), Lines(std::move(lines)) {}
        ~TShared() { Files.Recycle(std::move(Lines)); }
        TShared(const TShared&) = delete;
        TShared& operator=(const TShared&) = delete;
        TLogFiles& Files;
        std::string Lines;
    };
    const auto shared = std::make_shared<TShared>(*this, std::move(FPending));
    const std::pair<TWorker*, TLogFile*> writers[] = {{&FPerRunWriter, &FPerRun}, {&FAppendWriter, &FAppend}};
    for (const auto& [writer, file] : writers) {
        TWorker::TJob job = [shared, file = file] { file->Write(shared->Lines); };
        // Files slower than the stream: the caller waits rather than memory
        // growing without bound.
        if (!writer->Submit(job, MaxQueued))
            job(); // no thread to be had: written here
    }
    FPending = std::string();
    std::lock_guard lock(FSpareMutex);
    if (!FSpare.empty()) {
        FPending = std::move(FSpare.back());
        FSpare.pop_back();
    }
}
