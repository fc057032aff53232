// SPDX-License-Identifier: MIT
#pragma once
// Small screen-free routines shared by the whole program.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

using TColour = std::uint32_t; // 0x00BBGGRR, red in the low byte

// Integer conversion with a default: leading blanks (char 32 only), then an
// optional sign and decimal digits, or "$", "x", "X", "0x", "0X" and 1..8 hex
// digits (taken as a 32-bit pattern). Anything else, or decimal overflow, fails.
bool TryStrToInt(std::string_view text, std::int32_t& value);
std::int32_t StrToIntDef(std::string_view text, std::int32_t def);

std::int32_t IfThenInt(std::int32_t valueIfFalse, std::int32_t valueIfTrue, bool flag);
std::int32_t ClampInt(std::int32_t value, std::int32_t low, std::int32_t high);

TColour BlendColor(TColour colorA, TColour colorB, std::uint8_t alpha);

// Letter case of ASCII only, as the profile functions and the command
// prefixes compare it; other bytes are left alone.
char LowerAscii(char c);
bool SameTextAscii(std::string_view a, std::string_view b);

// Replaces every non-overlapping occurrence, left to right; returns the count.
int ReplaceAll(std::string& text, std::string_view find, std::string_view replacement);

// Writes all of data to a file or socket descriptor: retried after EINTR, and
// ended by an error or a write that takes nothing. Returns the bytes written,
// so a short count means the rest was not (errno tells why after an error).
std::size_t WriteFully(int fd, const void* data, std::size_t size);

// The folder part of a path, without a trailing "/": "." when the path has
// none, "/" for a file in the root.
std::string FolderOf(const std::string& path);

// Appends (or replaces the file with) text followed by CR LF; true when the
// text itself was written.
bool WriteTextLine(const std::string& fileName, std::string_view text, bool append);

// Backslash escapes of typed commands: \0 \\ \n (CR LF) \t; other pairs vanish.
std::string DecodeEscapes(std::string_view text);

// A log line longer than this is stored as its length notice instead.
inline constexpr std::size_t LongestLogLine = 8192;
// "<%d bytes received>": a binary chunk, or a line too long for the log.
std::string BytesReceivedNotice(std::uint64_t bytes);

// Locale data handed to the core once at start-up. Patterns use the letters
// d dd ddd dddd M MM MMM MMMM yy yyyy h hh H HH m mm s ss AP ap, with text
// in single quotes taken literally ('' is one quote). Also understood, as the
// desktop's own patterns may hold them: z zzz (milliseconds), A a (the AM/PM
// markers alone) and t (the local time zone's abbreviation); h is the 12-hour
// clock when the pattern shows an AM/PM marker. Any other character is literal.
struct TLocaleFormats {
    std::string ShortDate = "dd/MM/yyyy";
    std::string LongDate = "dddd, d MMMM yyyy";
    std::string LongTime = "HH:mm:ss";
    std::string TimeSeparator = ":";
    std::string ThousandSeparator = ",";
    std::vector<std::string> LongMonthNames = {"January",   "February", "March",    "April",
                                               "May",       "June",     "July",     "August",
                                               "September", "October",  "November", "December"};
    std::vector<std::string> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::vector<std::string> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
    std::vector<std::string> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string AmText = "AM";
    std::string PmText = "PM";
};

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

// One piece of a date-time pattern (the letters above TLocaleFormats).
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

// Formats a date-time with a pattern of the letters above.
std::string FormatDateTimePattern(std::string_view pattern, TDateTime value, const TLocaleFormats& locale);

// "HH:NN:SS": two-digit hours, minutes, seconds joined by the locale's time separator.
std::string FormatClockTime(TDateTime value, const TLocaleFormats& locale);

// Unsigned/signed number with digit grouping by the locale's thousands separator.
std::string FormatGrouped(std::int64_t value, const TLocaleFormats& locale);

// Packed build date 0x00YYMMDD. Short: "YY.MM.DD"; long: the locale's long date
// (empty for an impossible date).
std::string FormatBuildDate(std::uint32_t packed, bool shortForm, const TLocaleFormats& locale);

// A font as the screen-free core describes it: Height < 0 is a character height,
// > 0 a cell height, in pixels at the given DPI.
struct TFontDescription {
    int Height = 0;
    std::string Face;
    int Weight = 400;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    bool operator==(const TFontDescription&) const = default;
};

// Rounds a*b/c to the nearest integer (halves away from zero) with a 64-bit
// intermediate; -1 when c is 0 or the result does not fit.
int MulDiv(int a, int b, int c);

// The font description of a spec such as "\"Courier New\" 10" on top of a base
// font (the desktop's icon-title font: face and height are kept). A base with
// no face means the desktop gave none: Tahoma at 8 points stands in.
TFontDescription CreateFontFromSpec(std::string_view spec, int dpi, const TFontDescription& base);
