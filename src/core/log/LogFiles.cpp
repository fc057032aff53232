// SPDX-License-Identifier: MIT
#include "core/log/LogFiles.h"

#include "core/log/PrivateFiles.h"

#include <cerrno>
#include <cstring>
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

std::string LogFileFailureText(const TLogFileFailure& failure)
{
    return "Cannot write the log file " + failure.Path + ": " + std::strerror(failure.Error);
}

void TLogFile::SetPath(std::string path)
{
    Close();
    FPath = std::move(path);
    FClaimFolder.clear();
}

void TLogFile::ClaimPerRun(const std::string& appFolder)
{
    Close(); // this run's own lock would keep it from its own name
    TClaimedLog claim = ClaimPerRunLog(appFolder);
    FPath = std::move(claim.Path);
    FClaimFolder = appFolder;
    FTorn = false; // emptied
    if (claim.Fd >= 0)
        Adopt(claim.Fd);
}

void TLogFile::Close()
{
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
}

void TLogFile::Adopt(int fd)
{
    FFd = fd;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        FDevice = st.st_dev;
        FInode = st.st_ino;
        // A line left unfinished by an earlier run (a full disk, a crash)
        // is not to be continued by this one.
        char last = '\n';
        if (st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1)
            FTorn = last != '\n';
        else
            FTorn = false;
    }
}

int TLogFile::Open()
{
    // Read access only to see how the file ends; write-only will do.
    int fd = OpenPrivateFile(FPath, O_RDWR | O_APPEND);
    if (fd < 0 && errno == EACCES)
        fd = OpenPrivateFile(FPath, O_WRONLY | O_APPEND);
    if (fd < 0)
        return errno;
    if (!FClaimFolder.empty() && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        // Deleted or renamed meanwhile, the name was free for the next start,
        // which holds it now: this run goes on under the next free name.
        ::close(fd);
        TClaimedLog claim = ClaimPerRunLog(FClaimFolder);
        FPath = std::move(claim.Path);
        if (claim.Fd < 0)
            return ENOENT;
        fd = claim.Fd;
    }
    Adopt(fd);
    return 0;
}

bool TLogFile::Write(std::string_view bytes)
{
    if (bytes.empty())
        return true;
    // A file deleted while open (by hand) would swallow every later line
    // unseen, and a renamed one (by hand, or by a log rotation tool) would
    // take them under its new name: open the file of this name again. The
    // old one stays open until then, so that its lock keeps a claim from
    // taking it for a free name in between.
    int replaced = -1;
    if (FFd >= 0 && !PathNamesOpenFile())
        replaced = std::exchange(FFd, -1);
    int error = 0;
    if (FFd < 0)
        error = Open();
    if (replaced >= 0)
        ::close(replaced);
    if (FFd < 0) {
        Failed(error);
        return false;
    }
    if ((FTorn && !WriteAll("\r\n", 2, error)) || !WriteAll(bytes.data(), bytes.size(), error)) {
        // Kept open: the next write tries again, and a per-run log keeps its lock.
        Failed(error);
        return false;
    }
    FFailing = false;
    return true;
}

bool TLogFile::WriteAll(const char* data, std::size_t size, int& error)
{
    errno = 0;
    const std::size_t done = WriteFully(FFd, data, size);
    if (done > 0)
        FTorn = data[done - 1] != '\n';
    if (done == size)
        return true;
    error = errno != 0 ? errno : EIO;
    return false;
}

void TLogFile::Failed(int error)
{
    if (FFailing)
        return;
    FFailing = true;
    FFailure = TLogFileFailure{FPath, error != 0 ? error : EIO};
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
// longer has the name.
TClaimedLog ClaimPerRunLog(const std::string& appFolder)
{
    for (int n = 1; n <= MaxPerRunLogs; ++n) {
        std::string path = PerRunLogFileName(appFolder, n);
        const int fd = OpenPrivateFile(path, O_RDWR | O_APPEND);
        if (fd < 0) {
            if (errno == ENOENT || errno == ENOTDIR)
                break; // no Logs folder: every name fails alike
            continue;  // this name is unusable (a folder, no rights): the next
        }
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd); // a device or a pipe under the name is nobody's log
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(fd); // another running instance writes this one
            continue;
        }
        // Locked, or on a file system without locks: one run at a time there,
        // as before there were locks.
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            continue;
        }
        return {std::move(path), fd};
    }
    return {PerRunLogFileName(appFolder), -1};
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
    // An existing folder is fine; one that cannot be made is said by the
    // files that cannot be written in it.
    FFolderError = PrepareLogsFolder(FAppFolder);
    Flush(); // the writer idle before the file changes
    FPerRun.ClaimPerRun(FAppFolder);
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
    // A few lines are written here sooner than two threads wake for them.
    if (FPending.size() < InlineBytes) {
        WaitForWrites();
        if (!FPending.empty()) {
            FPerRun.Write(FPending);
            FAppend.Write(FPending);
            FPending.clear();
        }
        return;
    }
    HandOver();
    WaitForWrites();
}

std::vector<TLogFileFailure> TLogFiles::TakeFailures()
{
    std::vector<TLogFileFailure> failures;
    for (TLogFile* file : {&FPerRun, &FAppend})
        if (std::optional<TLogFileFailure> failure = file->TakeFailure()) {
            // A file in a folder that could not be made (a read-only home)
            // fails for the folder's reason.
            if (failure->Error == ENOENT && FFolderError != 0)
                failure->Error = FFolderError;
            failures.push_back(std::move(*failure));
        }
    return failures;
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
