// SPDX-License-Identifier: MIT
#pragma once
// Everything shown in the log passes through the intake: split into lines,
// stored in the event log and in both log files. Received text comes as a
// stream: a line that a read ended inside is held until its rest arrives (or
// the owner says it waited long enough), so it is stored once, whole.
//
// The intake writes; whoever shows the log reads the event log (a
// TEventLogView on another thread) and keeps its rows in step with it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/DvLib.h"
#include "core/log/EventLogger.h"
#include "core/log/LineJoiner.h"
#include "core/log/LogFiles.h"
#include "core/log/StringIterator.h"

// A row's own text: the first 16 characters of its line.
inline std::string_view LogRowText(std::string_view line)
{
    return line.substr(0, 16);
}

// "N older lines left the view ...": the line that says how many lines the
// memory limit took from the view.
std::string LinesLeftViewText(std::uint64_t lines, std::size_t limitBytes, const TLocaleFormats& locale);

// Every stored line is in both log files when AddLogText returns, or within a
// batch when the batch ends: the lines are gathered and written with one
// write per file. The lines of one call share one clock reading, which the
// event log entries and the file lines carry.
class TLogIntake {
public:
    TLogIntake(TEventLog& eventLog, std::string appFolder, TLocaleFormats locale,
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
    // One received chunk of text (no NUL in it). With hold, a line the chunk
    // ends inside waits for the next chunk (or FlushHeldLine); without (a
    // datagram), the chunk is whole. Returns the lines stored.
    std::int32_t AddReceivedText(TColour colour, std::string_view chunk, bool hold);
    bool HoldingLine() const { return FJoiner.Holding(); }
    // Nothing more waits behind the last chunk: the next one starts anew.
    void StreamPaused() { FJoiner.Pause(); }
    // The held line, as it is, at once: news of the connection follows, or
    // it has waited long enough.
    void FlushHeldLine();

    // Between these the file writes of many calls are gathered (one poll's
    // chunks, say) and written when the outermost batch ends; a long batch
    // hands over whatever FlushBytes have gathered to a writer thread, which
    // writes it while the batch goes on. Batches nest.
    void BeginBatch();
    // wait false: the outermost batch hands its lines to the writers without
    // waiting for them (more lines follow at once); the next batch that
    // waits, or the next line outside a batch, finds them all written.
    void EndBatch(bool wait = true);
    static constexpr std::size_t FlushBytes = TLogFiles::FlushBytes;
    // Returns once what a batch has handed over so far is in both files.
    void WaitForWrites() { FFiles.WaitForWrites(); }

    // A new connection with ClearLogOnConnect: the log cleared, for good.
    void ClearEntries();
    // Esc: the view emptied up to the log's index `upTo` (-1: all of it),
    // kept for an undo when asked.
    void ClearView(bool keepForUndo, std::int64_t upTo = -1);
    bool UndoClear() { return FEventLog.UndoClear(); }
    void ForgetCleared() { FEventLog.ForgetCleared(); }
    // The memory the stored log may take (0: no limit); lines that leave the
    // view for it are told in one line in this colour.
    void SetMemoryLimit(std::size_t bytes) { FEventLog.SetMemoryLimit(bytes); }
    void SetNoticeColour(TColour colour) { FNoticeColour = colour; }
    // A log file that cannot be written is said once, in this colour, with
    // its reason; again only after it has worked and failed anew.
    void SetErrorColour(TColour colour) { FErrorColour = colour; }

    // The log's index of the last line a caller's text stored: the line that
    // tells of a trim for the memory limit, which may follow it, is not one.
    std::int64_t LastEntryIndex() const { return FLastStored; }
    const std::string& AppFolder() const { return FAppFolder; }
    const TEventLog& EventLog() const { return FEventLog; }
    TEventLog& EventLogMutable() { return FEventLog; }
    const TLocaleFormats& Locale() const { return FLocale; }

private:
    std::int32_t StoreText(TColour colour, std::string_view text, std::uint32_t flags, std::uint8_t indent);
    void StoreLogLine(std::string_view text, TColour colour, std::uint32_t flags, std::uint8_t indent,
                      TDateTime time);
    void TellTrimmed();
    void SayFileFailures();

    TEventLog& FEventLog;
    std::string FAppFolder;
    TLocaleFormats FLocale;
    IClock& FClock;
    TStringIteratorCrLf FLineIterator;
    TLogFiles FFiles;
    int FBatchDepth = 0;
    std::string FNotice; // a length notice in place of an overlong line
    TLineJoiner FJoiner;
    TColour FHeldColour = 0;
    std::string FReady; // what the joiner hands on, its room kept
    TColour FNoticeColour = 0x00FF00;
    TColour FErrorColour = 0x0000FF;
    bool FSayingFailures = false;
    bool FTelling = false;
    std::int64_t FLastStored = -1;
};

// One batch of the intake for as long as it lives.
class TLogBatch {
public:
    explicit TLogBatch(TLogIntake& intake) : FIntake(intake) { FIntake.BeginBatch(); }
    ~TLogBatch() { FIntake.EndBatch(FWait); }
    TLogBatch(const TLogBatch&) = delete;
    TLogBatch& operator=(const TLogBatch&) = delete;
    // The batch ends without waiting for the files: another follows at once.
    void Continues() { FWait = false; }

private:
    TLogIntake& FIntake;
    bool FWait = true;
};
