// SPDX-License-Identifier: MIT
#pragma once
// Everything shown in the log passes through AddLogText: split into lines,
// stored in both log files, the event log and the log list.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "core/lib/DvLib.h"
#include "core/log/EventLogger.h"
#include "core/log/StringIterator.h"

// The rows of the on-screen log list; the GUI implements it, tests fake it.
class ILogList {
public:
    virtual ~ILogList() = default;
    virtual int RowCount() = 0;
    virtual void AppendRow(std::string_view text) = 0;
    virtual void ReplaceRow(int index, std::string_view text) = 0;
    virtual void RemoveAllRows() = 0;
    virtual int SelectedRow() = 0;              // -1 for none
    virtual void SetSelectedRow(int index) = 0; // also scrolls it into view
    virtual int HorizontalExtent() = 0;         // pixels
    virtual void SetHorizontalExtent(int pixels) = 0;
    virtual void Invalidate() = 0;
};

// A row's own text: the first 16 characters of its line.
inline std::string_view LogRowText(std::string_view line)
{
    return line.substr(0, 16);
}

// Logs/Lintrel.log; Logs/Lintrel-N.log for the N-th of several running at once.
std::string PerRunLogFileName(const std::string& appFolder, int instance = 1);
std::string AppendLogFileName(const std::string& appFolder); // Logs/LintrelAppend.log

class TLogFile;   // one log file kept open for appending
class TLogWriter; // writes a long batch's lines while the batch goes on

// Every stored line is in both log files when AddLogText returns, or within a
// batch when the batch ends: the lines are gathered and written with one
// write per file. The lines of one call share one clock reading, which the
// event log entries and the file lines carry.
class TLogIntake {
public:
    TLogIntake(TEventLog& eventLog, ILogList& list, std::string appFolder, TLocaleFormats locale,
               IClock& clock = SystemClock());
    ~TLogIntake();
    TLogIntake(const TLogIntake&) = delete;
    TLogIntake& operator=(const TLogIntake&) = delete;

    // Creates Logs, takes the first per-run log that no running instance
    // holds (locked until this intake ends, emptied for this run) and appends
    // the run header.
    void PrepareLogFiles();
    // The per-run log this intake writes.
    const std::string& PerRunLogPath() const;

    std::int32_t AddLogText(TColour colour, std::string_view text, std::uint32_t flags, std::uint8_t indent);

    // Between these the file writes of many calls are gathered (one poll's
    // chunks, say) and written when the outermost batch ends; a long batch
    // hands over whatever FlushBytes have gathered to a writer thread, which
    // writes it while the batch goes on. Batches nest.
    void BeginBatch();
    void EndBatch();
    static constexpr std::size_t FlushBytes = 256u << 10;
    // Returns once what a batch has handed over so far is in both files.
    void WaitForWrites();

    // Esc: extent 0, rows removed, event log cleared.
    void ClearAll();
    // A new connection with ClearLogOnConnect: event log cleared, rows removed.
    void ClearEntries();

    void SetCharWidth(int width) { FCharWidth = width; }
    int CharWidth() const { return FCharWidth; }
    // Where a row's text starts, in pixels from the list's left edge (the
    // time panel and the margin): the extent counts it, so the end of the
    // widest line can be scrolled into view. The window sets it whenever the
    // font or the panel changes; the extent grows at once to fit.
    void SetTextOffset(int pixels);
    int TextOffset() const { return FTextOffset; }
    const std::string& AppFolder() const { return FAppFolder; }
    const TEventLog& EventLog() const { return FEventLog; }
    const TLocaleFormats& Locale() const { return FLocale; }

private:
    void StoreLogLine(std::string_view text, TColour colour, std::uint32_t flags, std::uint8_t indent,
                      TDateTime time);
    // Date, time and TAB of a file line; many lines share one second.
    const std::string& FileLinePrefix(TDateTime time);
    void FlushLogFiles();
    void ClaimPerRunLog();
    void ReleasePerRunLock();

    TEventLog& FEventLog;
    ILogList& FList;
    std::string FAppFolder;
    TLocaleFormats FLocale;
    IClock& FClock;
    TStringIteratorCrLf FLineIterator;
    int FCharWidth = 8;
    int FTextOffset = 0;
    std::size_t FWidest = 0; // the widest line since the extent was last 0
    std::unique_ptr<TLogFile> FPerRun;
    std::unique_ptr<TLogFile> FAppend;
    std::unique_ptr<TLogWriter> FWriter; // uses both files: goes before them
    std::string FPending;                // file lines not yet written, for both files
    int FBatchDepth = 0;
    std::string FNotice;  // a length notice in place of an overlong line
    int FPerRunLock = -1; // holds the per-run log's lock while this run lasts
    TDateTime FPrefixTime = std::numeric_limits<double>::quiet_NaN();
    std::int64_t FPrefixSecond = -1;
    bool FPrefixPerSecond = true; // false when a pattern shows milliseconds
    std::string FPrefix;
};

// One batch of the intake for as long as it lives.
class TLogBatch {
public:
    explicit TLogBatch(TLogIntake& intake) : FIntake(intake) { FIntake.BeginBatch(); }
    ~TLogBatch() { FIntake.EndBatch(); }
    TLogBatch(const TLogBatch&) = delete;
    TLogBatch& operator=(const TLogBatch&) = delete;

private:
    TLogIntake& FIntake;
};
