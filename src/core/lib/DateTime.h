// SPDX-License-Identifier: MIT
#pragma once
// Dates and times: the date-time value, the clock, the pattern tokenizer and
// the formatting of dates and times with the locale's patterns.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/LocaleFormats.h"

// Date-time: days since 1899-12-30 00:00 local time; the fraction is the time of day.
using TDateTime = double;

TDateTime NowDateTime(); // local wall clock, millisecond resolution

// Where the log gets its times from; tests move time by hand.
class IClock {
public:
    virtual ~IClock() = default;
    virtual TDateTime Now() = 0;
};
IClock& SystemClock();
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0); // no validation
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond);

// One piece of a date-time pattern (the letters of TLocaleFormats).
struct TPatternToken {
    enum TKind : std::uint8_t {
        Literal, // one character shown as itself, or '' standing for one quote
        Quoted,  // text in single quotes ('' inside is one quote); the closing quote may be missing
        Field,   // a field: its letters, e.g. "dddd", "HH", "zzz", "AP", "ttt"
    };
    TKind Kind = Literal;
    std::string_view Text; // the pattern's own characters, quotes included
};

// Splits a pattern into its pieces from left to right; joined, their texts give
// the pattern back. The formatter and every question asked of a pattern read it
// through this, so they agree on what is quoted and what is a field.
class TPatternTokenizer {
public:
    explicit TPatternTokenizer(std::string_view pattern) : FPattern(pattern) {}
    // The next piece; false at the end.
    bool Next(TPatternToken& token);

private:
    std::string_view FPattern;
    std::size_t FPos = 0;
};

// An AM/PM field (A, AP, a, ap) makes h the 12-hour clock.
bool HasAmPm(std::string_view pattern);
// A z field changes within one second.
bool ShowsMilliseconds(std::string_view pattern);

// Formats a date-time with a pattern of the letters of TLocaleFormats.
std::string FormatDateTimePattern(std::string_view pattern, TDateTime value, const TLocaleFormats& locale);

// "HH:NN:SS": two-digit hours, minutes, seconds joined by the locale's time separator.
std::string FormatClockTime(TDateTime value, const TLocaleFormats& locale);

// Packed build date 0x00YYMMDD. Short: "YY.MM.DD"; long: the locale's long date
// (empty for an impossible date).
std::string FormatBuildDate(std::uint32_t packed, bool shortForm, const TLocaleFormats& locale);
