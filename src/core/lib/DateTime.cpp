// SPDX-License-Identifier: MIT
#include "core/lib/DateTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "core/lib/Text.h"

namespace {

// Converts between calendar fields and a day-count value, reads the local clock, and formats
// values with locale patterns. Both directions go through a day number counted from 1970-01-01,
// shifted by EpochOffset to the value's own epoch. Formatting decodes the value once, then walks
// the pattern with TPatternTokenizer and appends text for each piece. Tokens are views into the
// pattern, so its characters must outlive them. Values are wall-clock times without a zone; the
// system's zone data matters only when reading the clock and when naming the zone.
constexpr std::int64_t MsPerDay = 86400000;

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Month must be 1..12, since it indexes the table; TryEncodeDate tests it before calling.
int DaysInMonth(int year, int month)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && IsLeapYear(year))
        return 29;
    return days[month - 1];
}

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm);
// months outside 1..12 roll over into neighbouring years.
std::int64_t DaysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d)
{
    // Carries whole years out of the month: month 13 becomes January of the next year, month 0
    // December of the year before. The negative case is written apart because C++ division
    // truncates toward zero.
    y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
    m = ((m - 1) % 12 + 12) % 12 + 1;
    // Years are counted from March, so the leap day comes last and cannot shift the other months.
    y -= m <= 2;
    // Floor division: year -1 belongs to era -1 as its year 399, which keeps yoe in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, era 4 gives 584388 and doe is 135080;
    // their sum is 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, using the same eras and March-based years.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the era's final
    // day: 146096 - 100 + 4 is 146000, which would give year 400; one less gives 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Month counted from March: 0 is March, 10 is January.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so they add one.
    year = static_cast<int>(yoe + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// 1899-12-30 as days from 1970-01-01.
constexpr std::int64_t EpochOffset = -25569;

} // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // The day is simply added, so 32 January becomes 1 February.
    const double date = static_cast<double>(DaysFromCivil(year, month, day) - EpochOffset);
    // 1899-12-29 06:00 is day -1 with a quarter day, stored as -1.25 and not as -0.75.
    const double time =
        (static_cast<double>(hour) * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) /
        static_cast<double>(MsPerDay);
    // Before the epoch the integer part counts days back and the fraction still
    // runs forward from midnight.
    return date < 0 ? date - time : date + time;
}

// result is written only on success.
bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    result = EncodeDateTime(year, month, day);
    return true;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& millisecond)
{
    std::int64_t days = 0;
    std::int64_t ms = 0;
    // NaN, infinities and huge values decode as day 0 at midnight; the bound also keeps the
    // product below within 64 bits.
    if (std::isfinite(value) && std::fabs(value) < 1e9) {
        // Rounding the whole value to milliseconds first lets a time just short of midnight carry
        // into the next day, instead of giving hour 24.
        const std::int64_t total = std::llround(value * static_cast<double>(MsPerDay));
        days = total / MsPerDay;
        ms = total % MsPerDay;
        // Division and remainder truncate toward zero, so -1.25 splits into day -1 and minus six
        // hours; dropping the sign gives 06:00, matching EncodeDateTime.
        if (ms < 0)
            ms = -ms;
    }
    CivilFromDays(days + EpochOffset, year, month, day);
    hour = static_cast<int>(ms / 3600000);
    minute = static_cast<int>(ms / 60000 % 60);
    second = static_cast<int>(ms / 1000 % 60);
    millisecond = static_cast<int>(ms % 1000);
}

TDateTime NowDateTime()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto sinceEpoch = duration_cast<milliseconds>(now.time_since_epoch()).count();
    std::int64_t secs = sinceEpoch / 1000;
    std::int64_t ms = sinceEpoch % 1000;
    // Before 1970 the remainder is negative: -1 ms becomes second -1 plus 999 ms, so the
    // milliseconds still run forward.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr)
        return 0;
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                          local.tm_sec, static_cast<int>(ms));
}

namespace {

class TSystemClock final : public IClock {
public:
    TDateTime Now() override { return NowDateTime(); }
};

} // namespace

IClock& SystemClock()
{
    // Built on first use and shared by all callers.
    static TSystemClock clock;
    return clock;
}

namespace {

void AppendNumber(std::string& out, long long value, int minDigits)
{
    char buf[32];
    // The minus sign counts toward printf's width, so a negative number gets one more: -5 with two
    // digits gives -05. Longer numbers are not cut.
    std::snprintf(buf, sizeof buf, "%0*lld", value < 0 ? minDigits + 1 : minDigits, value);
    out += buf;
}

// An index outside the list gives empty text, so a locale with too few names leaves a gap in the
// output.
const std::string& NameAt(const std::vector<std::string>& names, int index)
{
    static const std::string empty;
    if (index < 0 || static_cast<std::size_t>(index) >= names.size())
        return empty;
    return names[static_cast<std::size_t>(index)];
}

// What a Literal or Quoted piece shows.
void AppendShownText(std::string& out, const TPatternToken& token)
{
    const std::string_view text = token.Text;
    if (token.Kind == TPatternToken::Literal) {
        out += text == "''" ? std::string_view("'") : text;
        return;
    }
    // Starts after the opening quote. The tokenizer ends the piece at the first single quote that
    // is not doubled, so any quote before the last character is the first of a pair: 'it''s' shows
    // it's.
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '\'') {
            if (i + 1 == text.size())
                break; // the closing quote
            ++i;       // '' inside
        }
        out += text[i];
    }
}

// The abbreviation of the local time zone in force at that wall-clock time.
std::string ZoneName(int year, int month, int day, int hour, int minute, int second)
{
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value lets mktime work out whether daylight saving time applies.
    t.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&t);
    std::tm local{};
    if (stamp == static_cast<std::time_t>(-1) || localtime_r(&stamp, &local) == nullptr ||
        local.tm_zone == nullptr)
        return {};
    return local.tm_zone;
}

} // namespace

// Takes at least one character per call, so a loop over it ends. At the end of the pattern the
// token is left unchanged.
bool TPatternTokenizer::Next(TPatternToken& token)
{
    const std::string_view p = FPattern;
    const std::size_t start = FPos;
    if (start >= p.size())
        return false;
    const char c = p[start];
    // Counts equal letters from start. The caps below split longer runs into several fields: ddddd
    // is dddd, then d.
    const auto run = [&] {
        std::size_t n = 1;
        while (start + n < p.size() && p[start + n] == c)
            ++n;
        return n;
    };
    std::size_t length = 1;
    TPatternToken::TKind kind = TPatternToken::Field;
    switch (c) {
    case '\'':
        // Tested before the quoted case, so '' outside quotes is one quote sign and never an empty
        // quoted piece.
        if (start + 1 < p.size() && p[start + 1] == '\'') {
            kind = TPatternToken::Literal;
            length = 2;
            break;
        }
        kind = TPatternToken::Quoted;
        length = 1;
        // Without a closing quote the piece runs to the end of the pattern.
        while (start + length < p.size()) {
            if (p[start + length] == '\'') {
                const bool doubled = start + length + 1 < p.size() && p[start + length + 1] == '\'';
                length += doubled ? 2 : 1;
                if (!doubled)
                    break;
            } else {
                ++length;
            }
        }
        break;
    case 'd':
    case 'M':
        length = std::min<std::size_t>(run(), 4);
        break;
    case 'y': {
        // yyy becomes a two-digit year followed by a literal y.
        const std::size_t n = run();
        if (n >= 4)
            length = 4;
        else if (n >= 2)
            length = 2;
        else
            kind = TPatternToken::Literal; // a lone y is no field
        break;
    }
    case 'h':
    case 'H':
    case 'm':
    case 's':
        length = std::min<std::size_t>(run(), 2);
        break;
    case 'z':
        // Milliseconds come as zzz or z; zz is two z fields.
        length = run() >= 3 ? 3 : 1;
        break;
    case 't':
        length = run();
        break;
    case 'A':
    case 'a':
        // Both letters must have the same case: Ap is the field A and a literal p.
        length = start + 1 < p.size() && p[start + 1] == (c == 'A' ? 'P' : 'p') ? 2 : 1;
        break;
    default:
        kind = TPatternToken::Literal;
        break;
    }
    token.Kind = kind;
    token.Text = p.substr(start, length);
    FPos = start + length;
    return true;
}

namespace {

// Goes through the tokenizer, so quoted letters do not count: the a in 'at' HH makes no AM/PM
// field.
bool HasFieldOf(std::string_view pattern, std::string_view letters)
{
    TPatternTokenizer tokens(pattern);
    TPatternToken token;
    while (tokens.Next(token))
        if (token.Kind == TPatternToken::Field && letters.find(token.Text.front()) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

bool HasAmPm(std::string_view pattern)
{
    return HasFieldOf(pattern, "Aa");
}

bool ShowsMilliseconds(std::string_view pattern)
{
    return HasFieldOf(pattern, "z");
}

std::string FormatDateTimePattern(std::string_view pattern, TDateTime value, const TLocaleFormats& locale)
{
    int year, month, day, hour, minute, second, ms;
    DecodeDateTime(value, year, month, day, hour, minute, second, ms);
    // Day of the week, 0 = Sunday; day 0 (1899-12-30) was a Saturday.
    const std::int64_t dayNumber = DaysFromCivil(year, month, day) - EpochOffset;
    // Day 0 gives 6, Saturday. Adding 7 before the second remainder keeps days before the epoch in
    // 0..6: day -8 gives 5, Friday.
    const int weekDay = static_cast<int>(((dayNumber + 6) % 7 + 7) % 7);
    // Asked of the whole pattern beforehand, because an h may stand before the AM/PM field that
    // changes it.
    const bool twelveHour = HasAmPm(pattern);

    std::string out;
    TPatternTokenizer tokens(pattern);
    TPatternToken token;
    while (tokens.Next(token)) {
        if (token.Kind != TPatternToken::Field) {
            AppendShownText(out, token);
            continue;
        }
        const char c = token.Text.front();
        const std::size_t n = token.Text.size();
        switch (c) {
        case 'd':
            if (n <= 2)
                AppendNumber(out, day, static_cast<int>(n));
            else if (n == 3)
                out += NameAt(locale.ShortDayNames, weekDay);
            else
                out += NameAt(locale.LongDayNames, weekDay);
            break;
        case 'M':
            if (n <= 2)
                AppendNumber(out, month, static_cast<int>(n));
            else if (n == 3)
                out += NameAt(locale.ShortMonthNames, month - 1);
            else
                out += NameAt(locale.LongMonthNames, month - 1);
            break;
        case 'y':
            if (n == 4)
                AppendNumber(out, year, 4);
            else
                AppendNumber(out, ((year % 100) + 100) % 100, 2);
            break;
        case 'h':
        case 'H': {
            int h = hour;
            // Only h follows the AM/PM field; H stays on 24 hours. Hour 0 shows as 12 and 13 as 1.
            if (c == 'h' && twelveHour) {
                h = hour % 12;
                if (h == 0)
                    h = 12;
            }
            AppendNumber(out, h, static_cast<int>(n));
            break;
        }
        case 'm':
            AppendNumber(out, minute, static_cast<int>(n));
            break;
        case 's':
            AppendNumber(out, second, static_cast<int>(n));
            break;
        case 'z':
            // 7 ms shows as 7 with z and as 007 with zzz; z sets a minimum width, not a precision.
            AppendNumber(out, ms, static_cast<int>(n));
            break;
        case 't':
            // The zone is the one in force at the formatted time, not now, and the number of t
            // letters makes no difference.
            out += ZoneName(year, month, day, hour, minute, second);
            break;
        case 'A':
        case 'a': {
            const std::string& text = hour < 12 ? locale.AmText : locale.PmText;
            for (char ch : text) {
                // The field's case decides the case of the text. Upper-casing touches ASCII
                // letters only, so other bytes pass unchanged.
                if (c == 'A')
                    out += (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
                else
                    out += LowerAscii(ch);
            }
            break;
        }
        }
    }
    return out;
}

// Ignores the locale's patterns and AM/PM texts: the hour is on 24 hours, and milliseconds are
// dropped, not rounded up.
std::string FormatClockTime(TDateTime value, const TLocaleFormats& locale)
{
    int year, month, day, hour, minute, second, ms;
    DecodeDateTime(value, year, month, day, hour, minute, second, ms);
    std::string out;
    AppendNumber(out, hour, 2);
    out += locale.TimeSeparator;
    AppendNumber(out, minute, 2);
    out += locale.TimeSeparator;
    AppendNumber(out, second, 2);
    return out;
}

std::string FormatBuildDate(std::uint32_t packed, bool shortForm, const TLocaleFormats& locale)
{
    // 0x00140305 gives year 20, month 3, day 5; the top byte is ignored.
    const int year = static_cast<int>((packed >> 16) & 0xFF);
    const int month = static_cast<int>((packed >> 8) & 0xFF);
    const int day = static_cast<int>(packed & 0xFF);
    // The short form is not checked as a date: 0 gives 00.00.00. Each part is at most 255, so the
    // buffer holds the longest result.
    if (shortForm) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.2d.%.2d.%.2d", year, month, day);
        return buf;
    }
    TDateTime date = 0;
    if (!TryEncodeDate(2000 + year, month, day, date))
        return {};
    // A locale without a long date pattern falls back to an English-style order, still with the
    // locale's month names.
    const std::string_view pattern =
        locale.LongDate.empty() ? std::string_view("MMMM d, yyyy") : std::string_view(locale.LongDate);
    return FormatDateTimePattern(pattern, date, locale);
}
