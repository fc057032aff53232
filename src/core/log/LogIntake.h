// SPDX-License-Identifier: MIT
#pragma once
// Everything shown in the log passes through AddLogText: split into lines,
// stored in both log files, the event log and the log list.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/DvLib.h"
#include "core/log/EventLogger.h"
#include "core/log/LogFiles.h"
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

// Every stored line is in both log files when AddLogText returns, or within a
// batch when the batch ends: the lines are gathered and written with one
// write per file. The lines of one call share one clock reading, which the
// event log entries and the file lines carry.
class TLogIntake {
public:
    TLogIntake(TEventLog& eventLog, ILogList& list, std::string appFolder, TLocaleFormats locale,
               IClock& clock = SystemClock());
    TLogIntake(const TLogIntake&) = delete;
    TLogIntake& operator=(const TLogIntake&) = delete;

    // Creates Logs, takes the first per-run log that no running instance
    // holds (locked until this intake ends, emptied for this run) and appends
    // the run header.
    void PrepareLogFiles();
    // The per-run log this intake writes.
    const std::string& PerRunLogPath() const { return FFiles.PerRunPath(); }

    std::int32_t AddLogText(TColour colour, std::string_view text, std::uint32_t flags, std::uint8_t indent);

    // Between these the file writes of many calls are gathered (one poll's
    // chunks, say) and written when the outermost batch ends; a long batch
    // hands over whatever FlushBytes have gathered to a writer thread, which
    // writes it while the batch goes on. Batches nest.
    void BeginBatch();
    void EndBatch();
    static constexpr std::size_t FlushBytes = TLogFiles::FlushBytes;
    // Returns once what a batch has handed over so far is in both files.
    void WaitForWrites() { FFiles.WaitForWrites(); }

    // Esc: extent 0, rows removed, event log cleared.
    void ClearAll();
    // A new connection with ClearLogOnConnect: event log cleared, rows removed.
    void ClearEntries();

    // A log file that cannot be written is said once, in this colour, with
    // its reason; again only after it has worked and failed anew.
    void SetErrorColour(TColour colour) { FErrorColour = colour; }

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
    void SayFileFailures();

    TEventLog& FEventLog;
    ILogList& FList;
    std::string FAppFolder;
    TLocaleFormats FLocale;
    IClock& FClock;
    TStringIteratorCrLf FLineIterator;
    int FCharWidth = 8;
    int FTextOffset = 0;
    std::size_t FWidest = 0; // the widest line since the extent was last 0
    TLogFiles FFiles;
    int FBatchDepth = 0;
    TColour FErrorColour = 0x0000FF;
    bool FSayingFailures = false;
    std::string FNotice; // a length notice in place of an overlong line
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
