// SPDX-License-Identifier: MIT
#pragma once
// A small model of the log intake: how a text becomes lines, entries, rows and
// file lines, written from the rules rather than from the code. The intake and
// the received-data targets check the real intake against it.

#include <algorithm>
#include <cstdint>
#include <string>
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
        std::size_t widest = 0;
        if (text == "-") {
            Store("-", colour, flags | lfSeparator, now);
        } else if (text.empty()) {
            Store("", colour, flags | lfTimeMark, now);
        } else {
            for (std::string line : SplitModel(text)) {
                if (line.size() >= 3 && line.compare(0, 3, "\x1b[H") == 0) {
                    Entries.clear();
                    line = line.substr(3);
                }
                if (line.size() > 8192)
                    line = "<" + std::to_string(line.size()) + " bytes received>";
                widest = std::max(widest, line.size());
                Store(line, colour, flags, now);
                ++count;
            }
        }
        Extent = std::max(Extent, CharWidth * (static_cast<int>(widest) + 2));
        const int rows = static_cast<int>(Entries.size());
        if (Selected == -1 || Selected >= rows - count - 2)
            Selected = rows - 1;
        return count;
    }

    void ClearAll()
    {
        Extent = 0;
        Entries.clear();
    }
    void ClearEntries() { Entries.clear(); }

    // Compares the intake's event log, its rows and what the list was told.
    void Check(const TEventLog& log, const FakeLogList& list) const
    {
        FUZZ_CHECK(log.Count() == static_cast<std::int32_t>(Entries.size()));
        FUZZ_CHECK(list.Rows.size() == Entries.size());
        for (std::size_t i = 0; i < Entries.size(); ++i) {
            const TLogEntry& e = log.Entry(static_cast<std::int32_t>(i));
            FUZZ_CHECK(e.Text == Entries[i].Text);
            FUZZ_CHECK(e.Colour == Entries[i].Colour);
            FUZZ_CHECK(e.Flags == Entries[i].Flags);
            FUZZ_CHECK(e.Time == Entries[i].Time);
            FUZZ_CHECK(e.Indent == 0);
            FUZZ_CHECK(list.Rows[i] == Entries[i].Text.substr(0, 16));
        }
        FUZZ_CHECK(list.Extent == Extent);
        FUZZ_CHECK(list.Selected == Selected);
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

    std::vector<TModelEntry> Entries; // the event log, row for row
    std::vector<TModelEntry> Stored;  // every line ever stored, in order
    int Extent = 0;
    int Selected = -1;
    int CharWidth = 8;

private:
    void Store(const std::string& text, TColour colour, std::uint32_t flags, TDateTime time)
    {
        const TModelEntry entry{text, colour, flags, time};
        Stored.push_back(entry);
        // A notice replaces a notice right before it.
        if ((flags & lfReplaceable) != 0 && !Entries.empty() && (Entries.back().Flags & lfReplaceable) != 0)
            Entries.back() = entry;
        else
            Entries.push_back(entry);
    }

    TDateTime FTime;
    TDateTime FStep;
};

// The three lines PrepareLogFiles puts at the head of the all-runs file.
inline std::string SessionHeader(TDateTime time, const TLocaleFormats& locale)
{
    const std::string rule(80, '=');
    return rule + "\r\nNew Log Session: " + FormatDateTimePattern(locale.LongDate, time, locale) + " - " +
           FormatDateTimePattern(locale.LongTime, time, locale) + "\r\n" + rule + "\r\n";
}

} // namespace fuzz
