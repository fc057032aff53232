// SPDX-License-Identifier: MIT
#include "core/log/LogIntake.h"

#include <algorithm>
#include <utility>

std::string LinesLeftViewText(std::uint64_t lines, std::size_t limitBytes, const TLocaleFormats& locale)
{
    return FormatGrouped(static_cast<std::int64_t>(lines), locale) +
           " older lines left the view to keep the log within " +
           FormatGrouped(static_cast<std::int64_t>(limitBytes >> 20), locale) +
           " MB (Options > Log Memory Limit...); both log files still hold them";
}

TLogIntake::TLogIntake(TEventLog& eventLog, std::string appFolder, TLocaleFormats locale, IClock& clock)
    : FEventLog(eventLog), FAppFolder(std::move(appFolder)), FLocale(std::move(locale)), FClock(clock),
      FFiles(FAppFolder, FLocale)
{
}

void TLogIntake::PrepareLogFiles()
{
    FFiles.Prepare(FClock.Now());
}

void TLogIntake::StoreLogLine(std::string_view text, TColour colour, std::uint32_t flags, std::uint8_t indent,
                              TDateTime time)
{
    FEventLog.Add(text, colour, indent, flags, time);
    if (!FTelling)
        FLastStored = FEventLog.AbsoluteEnd() - 1; // appended or overwritten, it is the last
    FFiles.Add(text, time);
}

void TLogIntake::BeginBatch()
{
    ++FBatchDepth;
}

void TLogIntake::EndBatch(bool wait)
{
    if (FBatchDepth > 0 && --FBatchDepth == 0) {
        if (wait) {
            FFiles.Flush();
            SayFileFailures();
        } else {
            FFiles.FlushLater();
        }
    }
}

void TLogIntake::SayFileFailures()
{
    if (FSayingFailures)
        return;
    FSayingFailures = true;
    // Lines of the intake's own: the caller's last line stays its last.
    const bool telling = std::exchange(FTelling, true);
    // The lines go to the files as well, where one that works takes them. A
    // file says a failure once until it has worked again, so this ends.
    for (std::vector<TLogFileFailure> failures = FFiles.TakeFailures(); !failures.empty();
         failures = FFiles.TakeFailures())
        for (const TLogFileFailure& failure : failures)
            AddLogText(FErrorColour, LogFileFailureText(failure), 0, 0);
    FTelling = telling;
    FSayingFailures = false;
}

std::int32_t TLogIntake::AddLogText(TColour colour, std::string_view text, std::uint32_t flags,
                                    std::uint8_t indent)
{
    const std::int32_t count = StoreText(colour, text, flags, indent);
    if (FBatchDepth == 0)
        FFiles.Flush();
    else
        FFiles.FlushIfLong();
    TellTrimmed();
    if (FBatchDepth == 0)
        SayFileFailures();
    return count;
}

std::int32_t TLogIntake::StoreText(TColour colour, std::string_view text, std::uint32_t flags,
                                   std::uint8_t indent)
{
    // One clock reading for the whole text: a received chunk's lines arrived
    // together, and the local time costs more than storing a line.
    const TDateTime now = FClock.Now();
    std::int32_t count = 0;
    if (text == "-") {
        StoreLogLine(text, colour, flags | lfSeparator, indent, now);
    } else if (text.empty()) {
        StoreLogLine(text, colour, flags | lfTimeMark, indent, now);
    } else {
        // The caller's text outlives the loop: split where it lies.
        FLineIterator.Borrow(text);
        std::string_view line;
        while (FLineIterator.Remaining() > 0) {
            FLineIterator.NextLine(line);
            if (line.size() > 2 && line[0] == '\x1b' && line[1] == '[' && line[2] == 'H') {
                FEventLog.Clear();
                line.remove_prefix(3);
            }
            if (line.size() > LongestLogLine) {
                FNotice = BytesReceivedNotice(line.size());
                line = FNotice;
            }
            StoreLogLine(line, colour, flags, indent, now);
            ++count;
        }
    }
    return count;
}

std::int32_t TLogIntake::AddReceivedText(TColour colour, std::string_view chunk, bool hold)
{
    // With nothing to join the chunk is the text: no copy of it is made.
    if (!hold && !FJoiner.Joining())
        return AddLogText(colour, chunk, 0, 0);
    FHeldColour = colour;
    if (!FJoiner.Take(chunk, hold, FReady))
        return 0;
    return AddLogText(colour, FReady, 0, 0);
}

void TLogIntake::FlushHeldLine()
{
    if (FJoiner.Flush(FReady))
        AddLogText(FHeldColour, FReady, 0, 0);
}

void TLogIntake::TellTrimmed()
{
    // The line that says so is itself stored, and may itself take a block.
    if (FTelling)
        return;
    const std::uint64_t trimmed = FEventLog.TakeTrimmed();
    if (trimmed == 0)
        return;
    FTelling = true;
    StoreText(FNoticeColour, LinesLeftViewText(trimmed, FEventLog.MemoryLimit(), FLocale), 0, 0);
    FTelling = false;
}

void TLogIntake::ClearEntries()
{
    FEventLog.Clear(false);
}

void TLogIntake::ClearView(bool keepForUndo, std::int64_t upTo)
{
    FEventLog.Clear(keepForUndo, upTo);
}
