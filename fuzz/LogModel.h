// SPDX-License-Identifier: MIT
#pragma once
// A small model of the log intake: how a text, or a stream of received
// chunks, becomes lines, entries and file lines, and what the clearings show,
// written from the rules rather than from the code. The intake and the
// received-data targets check the real intake against it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FuzzCheck.h"
#include "core/lib/DvLib.h"
#include "core/log/EventLogger.h"
#include "core/log/LogIntake.h"
#include "support/LogFakes.h"

namespace fuzz {

// One break is a CR or an LF and one more CR or LF right after it; a text that
// ends with a break has no empty last line, an empty text is one empty line.
inline std::vector<std::string> SplitModel(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t i = 0;
    const auto isBreak = [&](std::size_t at) { return text[at] == '\r' || text[at] == '\n'; };
    for (;;) {
        if (i == text.size()) {
            lines.push_back(line);
            return lines;
        }
        if (!isBreak(i)) {
            line += text[i++];
            continue;
        }
        lines.push_back(line);
        line.clear();
        i += (i + 1 < text.size() && isBreak(i + 1)) ? 2 : 1;
        if (i == text.size())
            return lines;
    }
}

struct TModelEntry {
    std::string Text;
    TColour Colour;
    std::uint32_t Flags;
    TDateTime Time;
};

inline bool IsBreakChar(char c)
{
    return c == '\r' || c == '\n';
}

class TLogModel {
public:
    explicit TLogModel(TDateTime start, TDateTime step) : FTime(start), FStep(step) {}

    // The clock as FakeClock runs: each reading returns the time, then steps it.
    TDateTime Now()
    {
        const TDateTime now = FTime;
        FTime += FStep;
        return now;
    }

    std::int32_t AddLogText(TColour colour, const std::string& text, std::uint32_t flags)
    {
        // One clock reading per call: the lines of one text share their time.
        const TDateTime now = Now();
        std::int32_t count = 0;
        if (text == "-") {
            Store("-", colour, flags | lfSeparator, now);
        } else if (text.empty()) {
            Store("", colour, flags | lfTimeMark, now);
        } else {
            for (std::string line : SplitModel(text)) {
                if (line.size() >= 3 && line.compare(0, 3, "\x1b[H") == 0) {
                    Clear(false, -1);
                    line = line.substr(3);
                }
                if (line.size() > 8192)
                    line = "<" + std::to_string(line.size()) + " bytes received>";
                Store(line, colour, flags, now);
                ++count;
            }
        }
        return count;
    }

    // Received text as a stream: what a chunk completes is stored as one
    // text, the line it ends inside waits; a CR or LF that would complete a
    // break the last text ended with belongs to that break.
    std::int32_t AddStreamText(TColour colour, const std::string& chunk)
    {
        std::string text = chunk;
        if (FOpenBreak && !text.empty() && IsBreakChar(text.front()))
            text.erase(0, 1);
        FOpenBreak = false;
        // A line that is one whole chunk, the first since the stream began
        // or was flushed, is the text that chunk would have been unheld.
        FHeldWhole = !FContinues && FHeld.empty() && text.find_first_of("\r\n") == std::string::npos;
        FContinues = true;
        FHeld += text;
        FHeldColour = colour;
        const std::size_t last = FHeld.find_last_of("\r\n");
        if (last == std::string::npos)
            return 0;
        const std::string ready = FHeld.substr(0, last + 1);
        FHeld.erase(0, last + 1);
        if (FHeld.empty()) {
            // Breaks go in pairs: an odd run at the end leaves the last one open.
            std::size_t run = 0;
            while (run < ready.size() && IsBreakChar(ready[ready.size() - 1 - run]))
                ++run;
            FOpenBreak = run % 2 == 1;
        }
        return AddLogText(colour, ready, 0);
    }
    // The held line as it is: a line of its own, even a lone "-", unless
    // it was one whole chunk, which comes out as that chunk would have.
    void FlushStream()
    {
        FOpenBreak = false;
        FContinues = false;
        if (FHeld.empty())
            return;
        const std::string held = std::exchange(FHeld, std::string());
        AddLogText(FHeldColour, held == "-" && !FHeldWhole ? "-\n" : held, 0);
    }
    bool Holding() const { return !FHeld.empty(); }

    // The view of the log: emptied up to the index upTo (-1: all of it),
    // kept for one undo when asked.
    void Clear(bool keepForUndo, std::int64_t upTo)
    {
        const auto end = static_cast<std::int64_t>(All.size());
        const std::int64_t to = upTo < 0 ? end : std::clamp(upTo, ViewStart, end);
        UndoStart = keepForUndo && to > ViewStart ? ViewStart : -1;
        ViewStart = to;
    }
    bool UndoClear()
    {
        if (UndoStart < 0)
            return false;
        ViewStart = std::exchange(UndoStart, -1);
        return true;
    }
    void ForgetCleared() { UndoStart = -1; }

    // Entries stored before the model took over, as the log holds them.
    void Take(const TEventLog& log)
    {
        for (std::int32_t i = 0; i < log.Count(); ++i) {
            const TLogEntry e = log.Entry(i);
            All.push_back({std::string(e.Text), e.Colour, e.Flags, e.Time});
        }
        ViewStart = log.Absolute(0);
        All.insert(All.begin(), static_cast<std::size_t>(ViewStart), TModelEntry{});
    }

    // Compares the intake's event log, entry by entry.
    void Check(const TEventLog& log) const
    {
        FUZZ_CHECK(log.AbsoluteEnd() == static_cast<std::int64_t>(All.size()));
        FUZZ_CHECK(log.Absolute(0) == ViewStart);
        FUZZ_CHECK(log.Count() ==
                   static_cast<std::int32_t>(All.size() - static_cast<std::size_t>(ViewStart)));
        FUZZ_CHECK(log.CanUndoClear() == (UndoStart >= 0));
        for (std::int32_t i = 0; i < log.Count(); ++i) {
            const TLogEntry e = log.Entry(i);
            const TModelEntry& m = All[static_cast<std::size_t>(ViewStart + i)];
            FUZZ_CHECK(e.Text == m.Text);
            FUZZ_CHECK(e.Colour == m.Colour);
            FUZZ_CHECK(e.Flags == m.Flags);
            FUZZ_CHECK(e.Time == m.Time);
            FUZZ_CHECK(e.Indent == 0);
        }
    }

    // Every stored line as a log file holds it: date, time, TAB, text, CR LF,
    // with the time of the line's own entry.
    std::string FileLines(const TLocaleFormats& locale) const
    {
        std::string out;
        std::string prefix;
        TDateTime prefixTime = -1;
        for (const TModelEntry& line : Stored) {
            if (line.Time != prefixTime) {
                int y, mo, d, h, mi, s, ms;
                DecodeDateTime(line.Time, y, mo, d, h, mi, s, ms);
                prefix = FormatDateTimePattern(locale.ShortDate, line.Time, locale);
                if (h != 0 || mi != 0 || s != 0)
                    prefix += " " + FormatDateTimePattern(locale.LongTime, line.Time, locale);
                prefix += "\t";
                prefixTime = line.Time;
            }
            out += prefix + line.Text + "\r\n";
        }
        return out;
    }

    std::vector<TModelEntry> All;    // the event log by its own index, hidden entries too
    std::int64_t ViewStart = 0;      // the first entry in view
    std::int64_t UndoStart = -1;     // the view start an undo brings back; -1: none
    std::vector<TModelEntry> Stored; // every line ever stored, in order

private:
    void Store(const std::string& text, TColour colour, std::uint32_t flags, TDateTime time)
    {
        const TModelEntry entry{text, colour, flags, time};
        Stored.push_back(entry);
        // A notice replaces a notice right before it, while that one is in view.
        if ((flags & lfReplaceable) != 0 && static_cast<std::int64_t>(All.size()) > ViewStart &&
            (All.back().Flags & lfReplaceable) != 0)
            All.back() = entry;
        else
            All.push_back(entry);
    }

    TDateTime FTime;
    TDateTime FStep;
    std::string FHeld; // the open line of the stream
    TColour FHeldColour = 0;
    bool FOpenBreak = false;
    bool FContinues = false; // a chunk came since the stream began or was flushed
    bool FHeldWhole = false; // the held line is one whole chunk
};

// The three lines PrepareLogFiles puts at the head of the all-runs file.
inline std::string SessionHeader(TDateTime time, const TLocaleFormats& locale)
{
    const std::string rule(80, '=');
    return rule + "\r\nNew Log Session: " + FormatDateTimePattern(locale.LongDate, time, locale) + " - " +
           FormatDateTimePattern(locale.LongTime, time, locale) + "\r\n" + rule + "\r\n";
}

} // namespace fuzz
