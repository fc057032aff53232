// SPDX-License-Identifier: MIT
#pragma once
// Finding log entries by their text, in slices: the owner scans a few
// thousand rows at a time between other work, so millions of rows never hold
// up the window, and asks for the next or previous match as far as the scan
// has got.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class ILogEntries;

// Folds one character for a comparison that ignores case.
using TCaseFold = char32_t (*)(char32_t c);
char32_t AsciiCaseFold(char32_t c); // A-Z to a-z, nothing else

// Does a text, as it shows (TextCodec's rule: UTF-8 when valid, else Latin-1),
// contain the needle (UTF-8)? Without matchCase both sides are folded with
// `fold`; a needle of ASCII characters is compared byte by byte with ASCII
// folding, which is the same for either form of the text. Not thread-safe.
class TTextMatcher {
public:
    TTextMatcher() = default; // matches nothing
    TTextMatcher(std::string_view needle, bool matchCase, TCaseFold fold = AsciiCaseFold);

    bool Empty() const { return FLength == 0; }
    bool Matches(std::string_view text) const;

private:
    bool MatchesBytes(std::string_view text) const;
    bool MatchesCharacters(std::string_view text) const;

    std::size_t FLength = 0; // bytes of an ASCII needle, else characters
    bool FAscii = true;
    bool FMatchCase = true;
    TCaseFold FFold = AsciiCaseFold;
    std::string FBytes;           // an ASCII needle, folded unless matchCase
    unsigned char FMap[256] = {}; // byte -> byte as compared
    std::size_t FSkip[256] = {};  // Horspool's shift for the byte at the window's end
    std::vector<char32_t> FChars; // any other needle, folded unless matchCase
    bool FNeedsHighByte = false;  // it cannot match a text of ASCII bytes alone
    mutable std::vector<char32_t> FScratch;
};

enum class TFindState : std::uint8_t {
    Found,   // Row is the match
    Pending, // rows that could hold it are still to be scanned
    None,    // no row matches
};

struct TFindResult {
    TFindState State = TFindState::None;
    std::int32_t Row = -1;
};

// The matches of one needle over a live event log. The scan starts at the
// origin (where the user is), runs to the end, then from the top back to the
// origin, and then takes every row added since. Rows never change once
// another follows them, so each row is read once; only a byte-count notice
// that is still the last row may be overwritten, and it is judged afresh at
// every question. A cleared log, or one whose oldest rows left for the memory
// limit, starts the scan again from its top.
class TLogSearch {
public:
    explicit TLogSearch(const ILogEntries& log) : FLog(log) {}

    void Start(TTextMatcher matcher, std::int32_t origin);
    void Stop();
    bool Active() const { return FActive; }

    // Scans at most `rows` more rows; true while rows are left to scan.
    bool Step(std::int32_t rows);
    // Every row the log holds now has been judged.
    bool Done() const;
    // Matches among the rows judged so far; all matches once Done.
    std::int32_t Count() const;
    // The nearest match after `from` (forward) or before it, going round the
    // end of the log; `from` may be -1 or the row count.
    TFindResult Next(std::int32_t from, bool forward) const;
    // 1-based place of `row` among all matches; 0 when it is none or the
    // scan is not done.
    std::int32_t Ordinal(std::int32_t row) const;

private:
    std::int32_t StableEnd() const;
    bool LiveLastMatches() const;
    bool Stale() const;
    void Reset(std::int32_t origin);
    bool Unscanned(std::int32_t from, std::int32_t to) const; // any row of [from, to) unjudged
    std::int32_t FirstAbove(std::int32_t row) const;          // smallest match > row, or -1
    std::int32_t LastBelow(std::int32_t row) const;           // largest match < row, or -1

    const ILogEntries& FLog;
    TTextMatcher FMatcher;
    bool FActive = false;
    std::uint64_t FGeneration = 0;
    std::int64_t FBase = 0; // the log's index of row 0 when the scan began
    std::int32_t FOrigin = 0;
    std::int32_t FFirstEnd = 0;        // the end of the log when the scan began
    std::int32_t FAfterEnd = 0;        // [FOrigin, FAfterEnd) judged
    std::int32_t FBeforeEnd = 0;       // [0, FBeforeEnd) judged, up to FOrigin
    std::vector<std::int32_t> FBefore; // matches below the origin, ascending
    std::vector<std::int32_t> FAfter;  // matches from the origin on, ascending
};
