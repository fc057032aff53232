// SPDX-License-Identifier: MIT
#pragma once
// The two log files in the folder Logs: Lintrel.log holds one run (a numbered
// one for each further run at the same time), LintrelAppend.log every run,
// each run after a header of its own. A line is the local date and time, a
// TAB and the text, ended by CR LF; both files get the same lines.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "core/lib/DvLib.h"
#include "core/lib/Worker.h"

// Logs/Lintrel.log; Logs/Lintrel-N.log for the N-th of several running at once.
std::string PerRunLogFileName(const std::string& appFolder, int instance = 1);
std::string AppendLogFileName(const std::string& appFolder); // Logs/LintrelAppend.log

// A log file that could not be written: its path and the reason (an errno).
struct TLogFileFailure {
    std::string Path;
    int Error = 0;

    bool operator==(const TLogFileFailure&) const = default;
};
// The error line that says so.
std::string LogFileFailureText(const TLogFileFailure& failure);

// The per-run log of this run: the first name that no running instance holds,
// locked (flock, so the lock ends with the process however it ends) and
// emptied. Fd is that file, opened for appending; -1 where nothing could be
// opened (no Logs folder), and then Path is the first name. Where nothing can
// be locked (a file system without locks) the first name is used unlocked.
struct TClaimedLog {
    std::string Path;
    int Fd = -1;
};
TClaimedLog ClaimPerRunLog(const std::string& appFolder);

// Kept open for appending: opening and closing per line would cost more than
// everything else a line needs. A file that cannot be opened or written is
// skipped and tried again with the next write; the first failure after it
// last worked is kept for the caller to say. A write that stopped inside a
// line (a full disk) has the next one begin on a line of its own.
class TLogFile {
public:
    explicit TLogFile(std::string path) : FPath(std::move(path)) {}
    ~TLogFile() { Close(); }
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Where the lines go; for the per-run log it changes when the name is
    // taken by another instance. Read it between writes.
    const std::string& Path() const { return FPath; }
    // Closes the file; later writes go to the file of `path`.
    void SetPath(std::string path);
    // Makes this the per-run log of a run in appFolder (ClaimPerRunLog). A
    // file opened again under the name is locked as well; one that another
    // running instance has locked meanwhile is left to it, and the lines go
    // to the next free name.
    void ClaimPerRun(const std::string& appFolder);
    // Closes the file; for the per-run log that lets go of the claim.
    void Close();
    // True when every byte reached the file.
    bool Write(std::string_view bytes);
    // The failure not said yet, if any; each is handed out once.
    std::optional<TLogFileFailure> TakeFailure() { return std::exchange(FFailure, std::nullopt); }

private:
    bool PathNamesOpenFile() const;
    int Open(); // 0 or the errno of the failure
    void Adopt(int fd);
    bool WriteAll(const char* data, std::size_t size, int& error);
    void Failed(int error);

    std::string FPath;
    std::string FClaimFolder; // the per-run log's app folder; "" for another file
    int FFd = -1;
    dev_t FDevice = 0; // of the open file
    ino_t FInode = 0;
    bool FTorn = false;    // the file ends inside a line
    bool FFailing = false; // failed, and has not worked since
    std::optional<TLogFileFailure> FFailure;
};

// Date, time and TAB at the head of a file line: the locale's short date, a
// blank and its long time; during the first second after midnight the date
// alone. Many lines share one second, and so one prefix.
class TFileLinePrefix {
public:
    explicit TFileLinePrefix(TLocaleFormats locale);
    const std::string& For(TDateTime time);
    const TLocaleFormats& Locale() const { return FLocale; }

private:
    TLocaleFormats FLocale;
    bool FPerSecond; // false when a pattern shows milliseconds
    TDateTime FTime = std::numeric_limits<double>::quiet_NaN();
    std::int64_t FSecond = -1;
    std::string FPrefix;
};

// The three lines that open a run in the all-runs log, each ended by CR LF.
std::string RunHeader(const TLocaleFormats& locale, TDateTime time);

// Both log files of one run. Lines are gathered and reach the files with one
// write per file; a long run of lines goes, part by part, to a writer thread
// that writes it while the lines after it are gathered.
class TLogFiles {
public:
    static constexpr std::size_t FlushBytes = 256u << 10;

    TLogFiles(std::string appFolder, TLocaleFormats locale);
    // Writes what is gathered and lets go of the per-run log.
    ~TLogFiles();
    TLogFiles(const TLogFiles&) = delete;
    TLogFiles& operator=(const TLogFiles&) = delete;

    // Creates Logs, claims the per-run log (the one claimed before, if any,
    // is let go first) and appends the run header to the all-runs log.
    void Prepare(TDateTime now);
    // Between writes: the per-run log moves when another instance takes its
    // name.
    const std::string& PerRunPath() const { return FPerRun.Path(); }

    // Gathers one file line.
    void Add(std::string_view text, TDateTime time);
    // Returns once every line gathered is in both files.
    void Flush();
    // Hands what has gathered to the writer thread once it is FlushBytes or
    // more, so that memory stays bounded.
    void FlushIfLong();
    // Returns once what went to the writer thread is in both files.
    void WaitForWrites()
    {
        FPerRunWriter.WaitIdle();
        FAppendWriter.WaitIdle();
    }
    // Hands what has gathered to the writer threads without waiting for
    // them: the next Flush does.
    void FlushLater();
    // After a Flush: what failed since the last call, the first failure of
    // each file after it last worked.
    std::vector<TLogFileFailure> TakeFailures();

private:
    static constexpr std::size_t MaxQueued = 4;           // parts waiting for a writer
    static constexpr std::size_t InlineBytes = 64u << 10; // less is written by Flush itself

    void HandOver();
    // Gives an emptied buffer back for the next lines.
    void Recycle(std::string buffer);

    std::string FAppFolder;
    TFileLinePrefix FPrefix;
    int FFolderError = 0; // why Logs could not be made, 0 when it could
    TLogFile FPerRun;
    TLogFile FAppend;
    std::string FPending; // lines not yet written, for both files
    std::mutex FSpareMutex;
    std::vector<std::string> FSpare; // buffers the writers emptied, their room kept
    // One thread a file: the two files get the same bytes at once, each on
    // a core of its own. Last: their end runs jobs that use the rest.
    TWorker FPerRunWriter;
    TWorker FAppendWriter;
};
