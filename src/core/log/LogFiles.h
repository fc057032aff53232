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
    // Closes the file; later writes go to the file of `path`.
    void SetPath(std::string path);
    void Close();
    void Write(std::string_view bytes);

private:
    bool PathNamesOpenFile() const;

    std::string FPath;
    int FFd = -1;
    dev_t FDevice = 0; // of the open file
    ino_t FInode = 0;
};

// The per-run log of this run: the first that no running instance holds,
// locked while the claim lives (flock, so the lock ends with the process
// however it ends) and emptied for this run.
class TPerRunClaim {
public:
    TPerRunClaim() = default; // nothing claimed
    explicit TPerRunClaim(const std::string& appFolder);
    ~TPerRunClaim();
    TPerRunClaim(TPerRunClaim&& other) noexcept;
    TPerRunClaim& operator=(TPerRunClaim&& other) noexcept;
    TPerRunClaim(const TPerRunClaim&) = delete;
    TPerRunClaim& operator=(const TPerRunClaim&) = delete;

    const std::string& Path() const { return FPath; }

private:
    void Release();

    std::string FPath;
    int FLockFd = -1; // -1: used without a lock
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
    // Writes what is gathered; the per-run log's lock goes after its file.
    ~TLogFiles();
    TLogFiles(const TLogFiles&) = delete;
    TLogFiles& operator=(const TLogFiles&) = delete;

    // Creates Logs, claims the per-run log (the one claimed before, if any,
    // is let go first) and appends the run header to the all-runs log.
    void Prepare(TDateTime now);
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

private:
    static constexpr std::size_t MaxQueued = 4; // parts waiting for a writer

    void HandOver();
    // Gives an emptied buffer back for the next lines.
    void Recycle(std::string buffer);

    std::string FAppFolder;
    TFileLinePrefix FPrefix;
    TPerRunClaim FClaim; // before its file: let go after the file is closed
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
