// SPDX-License-Identifier: MIT
#include "core/log/LogIntake.h"

#include <algorithm>
#include <utility>
#include <vector>

TLogIntake::TLogIntake(TEventLog& eventLog, ILogList& list, std::string appFolder, TLocaleFormats locale,
                       IClock& clock)
    : FEventLog(eventLog), FList(list), FAppFolder(std::move(appFolder)), FLocale(std::move(locale)),
      FClock(clock), FFiles(FAppFolder, FLocale)
{
}

void TLogIntake::PrepareLogFiles()
{
    FFiles.Prepare(FClock.Now());
}

void TLogIntake::StoreLogLine(std::string_view text, TColour colour, std::uint32_t flags, std::uint8_t indent,
                              TDateTime time)
{
    const std::int32_t index = FEventLog.Add(text, colour, indent, flags, time);

    FFiles.Add(text, time);

    const std::string_view rowText = LogRowText(text);
    if (index > FList.RowCount() - 1)
        FList.AppendRow(rowText);
    else
        FList.ReplaceRow(index, rowText);
}

void TLogIntake::BeginBatch()
{
    ++FBatchDepth;
}

void TLogIntake::EndBatch()
{
    if (FBatchDepth > 0 && --FBatchDepth == 0) {
        FFiles.Flush();
        SayFileFailures();
    }
}

void TLogIntake::SayFileFailures()
{
    if (FSayingFailures)
        return;
    FSayingFailures = true;
    // The lines go to the files as well, where one that works takes them. A
    // file says a failure once until it has worked again, so this ends.
    for (std::vector<TLogFileFailure> failures = FFiles.TakeFailures(); !failures.empty();
         failures = FFiles.TakeFailures())
        for (const TLogFileFailure& failure : failures)
            AddLogText(FErrorColour, LogFileFailureText(failure), 0, 0);
    FSayingFailures = false;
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
        FFiles.Flush();
    else
        FFiles.FlushIfLong();

    FWidest = std::max(FWidest, widest);
    const int extent = FTextOffset + FCharWidth * (static_cast<int>(widest) + 2);
    if (FList.HorizontalExtent() < extent)
        FList.SetHorizontalExtent(extent);

    const int rows = FList.RowCount();
    const int sel = FList.SelectedRow();
    if (sel == -1 || sel >= rows - count - 2)
        FList.SetSelectedRow(rows - 1);

    FList.Invalidate();
    if (FBatchDepth == 0)
        SayFileFailures();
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
