// SPDX-License-Identifier: MIT
#include "core/log/LogIntake.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "core/lib/Worker.h"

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

// Kept open for appending: opening and closing per line would cost more than
// everything else a line needs. A file that cannot be opened or written is
// skipped and opened again on a later write.
class TLogFile {
public:
    explicit TLogFile(std::string path) : FPath(std::move(path)) {}
    ~TLogFile() { Close(); }
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    const std::string& Path() const { return FPath; }

    void Close()
    {
        if (FFd >= 0) {
            ::close(FFd);
            FFd = -1;
        }
    }

    void Write(std::string_view bytes)
    {
        if (bytes.empty())
            return;
        // A file deleted while open (by hand, or by the start of a second
        // run) would swallow every later line unseen, and a renamed one (by
        // hand, or by a log rotation tool) would take them under its new
        // name: open the file of this name again.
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

private:
    bool PathNamesOpenFile() const
    {
        struct stat st {};
        if (::stat(FPath.c_str(), &st) != 0)
            return errno != ENOENT && errno != ENOTDIR; // gone; other errors: keep writing
        return st.st_dev == FDevice && st.st_ino == FInode;
    }

    std::string FPath;
    int FFd = -1;
    dev_t FDevice = 0; // of the open file
    ino_t FInode = 0;
};

// Writes what a long batch has gathered to both files on a thread of its own,
// in the order handed over, while the lines after it are being taken in: a
// burst's writes then cost the window next to nothing. Wait returns once
// everything handed over is in both files.
class TLogWriter {
public:
    // The files as the intake holds them: the per-run one is replaced when a
    // run claims its log, while the writer is idle.
    TLogWriter(std::unique_ptr<TLogFile>& perRun, std::unique_ptr<TLogFile>& append)
        : FPerRun(perRun), FAppend(append)
    {
    }

    // Takes the bytes of `lines`, which is left empty with room to gather more.
    void Submit(std::string& lines)
    {
        TWorker::TJob job = [this, batch = std::move(lines)]() mutable {
            WriteBoth(batch);
            batch.clear();
            std::lock_guard lock(FSpareMutex);
            if (FSpare.size() < MaxQueued)
                FSpare.push_back(std::move(batch));
        };
        // Files slower than the stream: the window waits rather than memory
        // growing without bound.
        if (!FWorker.Submit(job, MaxQueued))
            job(); // no thread to be had: written here
        lines = std::string();
        std::lock_guard lock(FSpareMutex);
        if (!FSpare.empty()) {
            lines = std::move(FSpare.back());
            FSpare.pop_back();
        }
    }

    void Wait() { FWorker.WaitIdle(); }

    void WriteBoth(std::string_view lines)
    {
        FPerRun->Write(lines);
        FAppend->Write(lines);
    }

private:
    static constexpr std::size_t MaxQueued = 4;

    std::unique_ptr<TLogFile>& FPerRun;
    std::unique_ptr<TLogFile>& FAppend;
    std::mutex FSpareMutex;
    std::vector<std::string> FSpare; // emptied buffers, their room kept
    TWorker FWorker;                 // last: its end runs jobs that use the rest
};

namespace {

// More windows than anyone opens at once; past that the search gives up.
constexpr int MaxPerRunLogs = 1000;

struct TClaimedLog {
    std::string Path;
    int LockFd = -1; // -1: used without a lock
};

// The first per-run log that no running instance holds: locked (flock, so the
// lock ends with the process however it ends) and emptied for this run. It is
// emptied rather than deleted, which would leave the lock on a file that no
// longer has the name. Where nothing can be locked (no Logs folder, a file
// system without locks) the first name is used as before there were locks.
TClaimedLog ClaimFreePerRunLog(const std::string& appFolder)
{
    for (int n = 1; n <= MaxPerRunLogs; ++n) {
        const std::string path = PerRunLogFileName(appFolder, n);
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
            return {path, fd};
        }
        const int error = errno;
        if (error == EWOULDBLOCK) {
            ::close(fd); // another running instance writes this one
            continue;
        }
        // No locks on this file system: one run at a time, as before.
        [[maybe_unused]] const int rc = ::ftruncate(fd, 0);
        ::close(fd);
        return {path, -1};
    }
    return {PerRunLogFileName(appFolder), -1};
}

} // namespace

TLogIntake::TLogIntake(TEventLog& eventLog, ILogList& list, std::string appFolder, TLocaleFormats locale,
                       IClock& clock)
    : FEventLog(eventLog), FList(list), FAppFolder(std::move(appFolder)), FLocale(std::move(locale)),
      FClock(clock), FPerRun(std::make_unique<TLogFile>(PerRunLogFileName(FAppFolder))),
      FAppend(std::make_unique<TLogFile>(AppendLogFileName(FAppFolder))),
      FWriter(std::make_unique<TLogWriter>(FPerRun, FAppend)),
      FPrefixPerSecond(!ShowsMilliseconds(FLocale.ShortDate) && !ShowsMilliseconds(FLocale.LongTime))
{
}

TLogIntake::~TLogIntake()
{
    FlushLogFiles();
    FPerRun.reset();
    ReleasePerRunLock();
}

const std::string& TLogIntake::PerRunLogPath() const
{
    return FPerRun->Path();
}

void TLogIntake::ReleasePerRunLock()
{
    if (FPerRunLock >= 0) {
        ::close(FPerRunLock);
        FPerRunLock = -1;
    }
}

void TLogIntake::ClaimPerRunLog()
{
    FPerRun->Close();
    ReleasePerRunLock();
    TClaimedLog claimed = ClaimFreePerRunLog(FAppFolder);
    FPerRunLock = claimed.LockFd;
    FPerRun = std::make_unique<TLogFile>(std::move(claimed.Path));
}

void TLogIntake::PrepareLogFiles()
{
    ::mkdir((FAppFolder + "Logs").c_str(), 0777); // an existing folder is fine
    FlushLogFiles();                              // the writer idle before the file changes
    ClaimPerRunLog();

    const TDateTime now = FClock.Now();
    const std::string rule(80, '=');
    std::string header = rule;
    header += "\r\nNew Log Session: ";
    header += FormatDateTimePattern(FLocale.LongDate, now, FLocale);
    header += " - ";
    header += FormatDateTimePattern(FLocale.LongTime, now, FLocale);
    header += "\r\n";
    header += rule;
    header += "\r\n";
    FAppend->Write(header);
}

const std::string& TLogIntake::FileLinePrefix(TDateTime time)
{
    if (time == FPrefixTime)
        return FPrefix;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    DecodeDateTime(time, year, month, day, hour, minute, second, millisecond);
    const std::int64_t key =
        ((std::int64_t{year} * 13 + month) * 32 + day) * 86400 + hour * 3600 + minute * 60 + second;
    FPrefixTime = time;
    if (FPrefixPerSecond && key == FPrefixSecond)
        return FPrefix;
    FPrefixSecond = key;
    FPrefix = FormatDateTimePattern(FLocale.ShortDate, time, FLocale);
    // During the first second after midnight only the date is written.
    if (hour != 0 || minute != 0 || second != 0) {
        FPrefix += ' ';
        FPrefix += FormatDateTimePattern(FLocale.LongTime, time, FLocale);
    }
    FPrefix += '\t';
    return FPrefix;
}

void TLogIntake::StoreLogLine(std::string_view text, TColour colour, std::uint32_t flags, std::uint8_t indent,
                              TDateTime time)
{
    const std::int32_t index = FEventLog.Add(text, colour, indent, flags, time);

    // Both files get the same bytes: gathered once.
    FPending += FileLinePrefix(time);
    FPending += text;
    FPending += "\r\n";

    const std::string_view rowText = LogRowText(text);
    if (index > FList.RowCount() - 1)
        FList.AppendRow(rowText);
    else
        FList.ReplaceRow(index, rowText);
}

void TLogIntake::FlushLogFiles()
{
    FWriter->Wait();
    FWriter->WriteBoth(FPending);
    FPending.clear();
}

void TLogIntake::WaitForWrites()
{
    FWriter->Wait();
}

void TLogIntake::BeginBatch()
{
    ++FBatchDepth;
}

void TLogIntake::EndBatch()
{
    if (FBatchDepth > 0 && --FBatchDepth == 0)
        FlushLogFiles();
}

std::int32_t TLogIntake::AddLogText(TColour colour, std::string_view text, std::uint32_t flags,
                                    std::uint8_t indent)
{
    // One clock reading for the whole text: a received chunk's lines arrived
    // together, and the local time costs more than storing a line.
    const TDateTime now = FClock.Now();
    std::int32_t count = 0;
    std::size_t widest = 0;
    if (text == "-") {
        StoreLogLine(text, colour, flags | lfSeparator, indent, now);
    } else if (text.empty()) {
        StoreLogLine(text, colour, flags | lfTimeMark, indent, now);
    } else {
        FLineIterator.SetText(text);
        std::string_view line;
        while (FLineIterator.Remaining() > 0) {
            FLineIterator.NextLine(line);
            if (line.size() > 2 && line[0] == '\x1b' && line[1] == '[' && line[2] == 'H') {
                FEventLog.Clear();
                FList.RemoveAllRows();
                line.remove_prefix(3);
            }
            if (line.size() > LongestLogLine) {
                FNotice = BytesReceivedNotice(line.size());
                line = FNotice;
            }
            widest = std::max(widest, line.size());
            StoreLogLine(line, colour, flags, indent, now);
            ++count;
        }
    }
    if (FBatchDepth == 0)
        FlushLogFiles();
    else if (FPending.size() >= FlushBytes)
        FWriter->Submit(FPending);

    FWidest = std::max(FWidest, widest);
    const int extent = FTextOffset + FCharWidth * (static_cast<int>(widest) + 2);
    if (FList.HorizontalExtent() < extent)
        FList.SetHorizontalExtent(extent);

    const int rows = FList.RowCount();
    const int sel = FList.SelectedRow();
    if (sel == -1 || sel >= rows - count - 2)
        FList.SetSelectedRow(rows - 1);

    FList.Invalidate();
    return count;
}

void TLogIntake::SetTextOffset(int pixels)
{
    FTextOffset = pixels;
    if (FList.RowCount() == 0)
        return;
    const int extent = FTextOffset + FCharWidth * (static_cast<int>(FWidest) + 2);
    if (FList.HorizontalExtent() < extent)
        FList.SetHorizontalExtent(extent);
}

void TLogIntake::ClearAll()
{
    FWidest = 0;
    FList.SetHorizontalExtent(0);
    FList.RemoveAllRows();
    FEventLog.Clear();
}

void TLogIntake::ClearEntries()
{
    FEventLog.Clear();
    FList.RemoveAllRows();
}
