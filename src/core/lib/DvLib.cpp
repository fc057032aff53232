// SPDX-License-Identifier: MIT
#include "core/lib/DvLib.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <unistd.h>

// ---- integers ---------------------------------------------------------------

namespace {

// A set of small helpers for numbers, escapes, dates, text, file output and font descriptions.
// Dates are doubles counting days from 1899-12-30, with the time of day as the fraction; encoding
// and decoding go through a day count based on 1970. Date patterns are cut into pieces by
// TPatternTokenizer, which both the formatter and the pattern queries use, so they agree on what
// is a field and what is quoted text. Font sizes rely on the integer parser and on MulDiv for
// rounding. Bad input mostly yields a fallback value or false instead of an exception.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// Accepts leading spaces, then either a hex prefix with one to eight digits or an optional sign
// with decimal digits. The whole rest must fit the form, so "12 " with a trailing space fails.
// value is written only on success.
bool TryStrToInt(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::string_view rest = text.substr(i);
    if (rest.empty())
        return false;

    std::size_t prefix = 0;
    // The prefix is looked for before any sign, so "-$10" is no hex number and fails at the $ in
    // the decimal loop.
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        prefix = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        prefix = 2;
    if (prefix != 0) {
        std::string_view digits = rest.substr(prefix);
        // Eight hex digits fill the 32 bits exactly; a ninth would push the top ones out.
        // "$FFFFFFFF" passes and gives -1.
        if (digits.empty() || digits.size() > 8)
            return false;
        std::uint32_t bits = 0;
        for (char c : digits) {
            int d = HexDigitValue(c);
            if (d < 0)
                return false;
            bits = (bits << 4) | static_cast<std::uint32_t>(d);
        }
        value = static_cast<std::int32_t>(bits); // the pattern, so 80000000.. are negative
        return true;
    }

    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty())
        return false;
    // Magnitude may reach 2^31 for the negative limit.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        // Tested after each digit, so the 64-bit magnitude cannot overflow however long the text
        // is. 2147483648 fails without a minus and passes with one.
        if (magnitude > limit)
            return false;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t def)
{
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : def;
}

// Changes A to Z only and ignores the C locale, so the bytes of UTF-8 text beyond ASCII pass
// through unchanged.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Bytes other than ASCII letters must match exactly, so accented letters that differ in case count
// as different.
bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// The value for false comes first, the reverse of the ?: operator; swapping the arguments compiles
// without complaint.
std::int32_t IfThenInt(std::int32_t valueIfFalse, std::int32_t valueIfTrue, bool flag)
{
    return flag ? valueIfTrue : valueIfFalse;
}

std::int32_t ClampInt(std::int32_t value, std::int32_t low, std::int32_t high)
{
    // Low is tested first, so with low > high anything not below low gives high.
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

std::string BytesReceivedNotice(std::uint64_t bytes)
{
    return "<" + std::to_string(bytes) + " bytes received>";
}

// ---- escapes ----------------------------------------------------------------

std::string DecodeEscapes(std::string_view text)
{
    std::string result;
    // Enough for any input, since a pair of two characters never becomes more than two.
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A backslash at the very end has no partner and is kept as it is.
        if (c != '\\' || i + 1 == text.size()) {
            result += c;
            continue;
        }
        // Takes the second character out of the scan, so two backslashes followed by n give one
        // backslash and a plain n, not a line end.
        char next = text[++i];
        switch (next) {
        case '0':
            // The result can hold zero bytes, so its size must be used and not the length up to
            // the first zero.
            result += '\0';
            break;
        case '\\':
            result += '\\';
            break;
        case 'n':
            result += "\r\n";
            break;
        case 't':
            result += '\t';
            break;
        default:
            break; // unknown pairs vanish
        }
    }
    return result;
}

// ---- date and time ----------------------------------------------------------

namespace {

constexpr std::int64_t MsPerDay = 86400000;

// Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table directly; the caller checks it first.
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
    // Moves whole years out of the month before it is brought into 1..12: month 13 becomes January
    // of the next year, month 0 December of the year before.
    y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
    m = ((m - 1) % 12 + 12) % 12 + 1;
    // The year is counted from March, so January and February belong to the previous one and a
    // leap day falls at its end.
    y -= m <= 2;
    // Rounds down for negative years too, which keeps yoe in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    // The day within the March-based year: 1 March gives 0 and 1 January gives 306.
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. The last number moves day 0 from 1 March of year 0 to
    // 1970-01-01.
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, on the same March-based years. For z = 0 the era is 4, yoe 369 and
// doy 306, which comes out as 1 January 1970.
void CivilFromDays(std::int64_t z, int& year, int& month, int& day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    // Takes out the leap days passed so far in the era, so that dividing by 365 gives the right
    // year even on its last day.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February; the year then goes up by
    // one for those two.
    const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int>(yoe + era * 400 + (m <= 2));
    month = static_cast<int>(m);
    day = static_cast<int>(d);
}

// 1899-12-30 as days from 1970-01-01.
constexpr std::int64_t EpochOffset = -25569;

} // namespace

// 1900-01-01 at noon gives 2.5, and 1899-12-29 at 06:00 gives -1.25. Nothing is range-checked
// here; TryEncodeDate is the checked way in for dates.
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    const double date = static_cast<double>(DaysFromCivil(year, month, day) - EpochOffset);
    const double time =
        (static_cast<double>(hour) * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) /
        static_cast<double>(MsPerDay);
    // Before the epoch the integer part counts days back and the fraction still
    // runs forward from midnight.
    return date < 0 ? date - time : date + time;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result)
{
    // The month test must come before DaysInMonth, which would otherwise read outside its table.
    // On failure result keeps its old value.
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
    // Infinities, NaN and huge values leave both counts at zero and so decode as 1899-12-30 00:00.
    // The bound also keeps the millisecond total within 64 bits and the year within int.
    if (std::isfinite(value) && std::fabs(value) < 1e9) {
        // Rounds to whole milliseconds before splitting, so a time a hair before midnight moves to
        // the next day and never shows as hour 24.
        const std::int64_t total = std::llround(value * static_cast<double>(MsPerDay));
        days = total / MsPerDay;
        ms = total % MsPerDay;
        // Before the epoch the fraction still runs forward from midnight: -1.25 splits into day -1
        // and 6 hours.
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
    // Division truncates toward zero, so an instant before 1970 leaves a negative remainder: -1500
    // ms becomes second -2 plus 500 ms.
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const std::time_t t = static_cast<std::time_t>(secs);
    std::tm local{};
    // Without a local time the result is 0, which decodes as 1899-12-30.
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

// The clock is made at the first call and lives until the program ends; callers get a reference
// and must not delete it.
IClock& SystemClock()
{
    static TSystemClock clock;
    return clock;
}

// ---- formatting -------------------------------------------------------------

namespace {

// The width given to printf includes the sign, so a negative number gets one more place: -5 with
// two digits gives -05. minDigits only pads and never cuts.
void AppendNumber(std::string& out, long long value, int minDigits)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", value < 0 ? minDigits + 1 : minDigits, value);
    out += buf;
}

// An index outside the list gives an empty name, so a locale with too few names shows nothing
// there. The reference is to the list's own element and is good only while the list is unchanged.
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
    // Starts after the opening quote. The quoted piece 'o''clock' shows o'clock, and a piece
    // without a closing quote shows everything to its end.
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
    // A negative value lets mktime work out whether daylight saving time applies, which decides
    // between the two names of a zone.
    t.tm_isdst = -1;
    const std::time_t stamp = std::mktime(&t);
    std::tm local{};
    // The null test matters because building a string from a null pointer is undefined.
    if (stamp == static_cast<std::time_t>(-1) || localtime_r(&stamp, &local) == nullptr ||
        local.tm_zone == nullptr)
        return {};
    return local.tm_zone;
}

} // namespace

// Cuts off the next piece, at least one character long, so a loop over it always ends. The pieces
// joined together give the whole pattern: dd.MM becomes dd, a dot and MM. token.Text is a view
// into the pattern and needs that text alive. At the end it returns false and leaves token alone.
bool TPatternTokenizer::Next(TPatternToken& token)
{
    const std::string_view p = FPattern;
    const std::size_t start = FPos;
    if (start >= p.size())
        return false;
    const char c = p[start];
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
        // An empty pair of quotes outside quoted text stands for one apostrophe; AppendShownText
        // turns it into that.
        if (start + 1 < p.size() && p[start + 1] == '\'') {
            kind = TPatternToken::Literal;
            length = 2;
            break;
        }
        kind = TPatternToken::Quoted;
        length = 1;
        while (start + length < p.size()) {
            if (p[start + length] == '\'') {
                // A doubled quote stays inside the piece and the scan goes on; a single one closes
                // it. Without a closing quote the piece runs to the end of the pattern.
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
        // A longer run is split: ddddd is the full day name followed by the day number.
        length = std::min<std::size_t>(run(), 4);
        break;
    case 'y': {
        // Three letters give yy and then a lone y, which is shown as text.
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
        // A run of any length is one field, so tttt shows the zone name once.
        length = run();
        break;
    case 'A':
    case 'a':
        // AP or ap is one piece, and a single A or a works as well. With mixed case, as in Ap, the
        // p is left over as plain text.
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

// Goes through the tokenizer instead of searching the text, so letters inside quotes do not count:
// in 'at' HH:mm the a is no field.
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
    // The second remainder keeps the result in 0..6 for days before the epoch. Day 0 gives 6,
    // Saturday, and day 1 gives 0, Sunday.
    const int weekDay = static_cast<int>(((dayNumber + 6) % 7 + 7) % 7);
    // Decided from the whole pattern beforehand, because the AM/PM field usually stands after the
    // hour it affects.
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
            // Only the small h follows the 12-hour clock: 13 shows as 1 and midnight as 12. H
            // shows 0 to 23 even beside an AM/PM field.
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
            // For 7 ms, z gives 7 and zzz gives 007.
            AppendNumber(out, ms, static_cast<int>(n));
            break;
        case 't':
            out += ZoneName(year, month, day, hour, minute, second);
            break;
        case 'A':
        case 'a': {
            const std::string& text = hour < 12 ? locale.AmText : locale.PmText;
            for (char ch : text) {
                // The pattern's letter sets the case, whatever the locale's text uses. Only ASCII
                // letters change, so other UTF-8 bytes stay whole.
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

// Uses the 24-hour clock with two digits per part; only the separator comes from the locale.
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

std::string FormatGrouped(std::int64_t value, const TLocaleFormats& locale)
{
    // Unsigned magnitude, so the most negative value has a positive counterpart.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    if (value < 0)
        out += '-';
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Counts the digits still to come, so groups form from the right: 1234567 gets separators
        // before the 2 and the 5, and none at the front.
        if (i != 0 && (n - i) % 3 == 0)
            out += locale.ThousandSeparator;
        out += digits[i];
    }
    return out;
}

std::string FormatBuildDate(std::uint32_t packed, bool shortForm, const TLocaleFormats& locale)
{
    // One byte each for year, month and day: 0x00180305 is year 24, month 3, day 5, which the
    // short form shows as 24.03.05.
    const int year = static_cast<int>((packed >> 16) & 0xFF);
    const int month = static_cast<int>((packed >> 8) & 0xFF);
    const int day = static_cast<int>(packed & 0xFF);
    if (shortForm) {
        char buf[16];
        // Impossible dates are printed as they stand here, while the long form gives an empty
        // string for them. Three bytes of up to three digits and two dots fit the buffer.
        std::snprintf(buf, sizeof buf, "%.2d.%.2d.%.2d", year, month, day);
        return buf;
    }
    TDateTime date = 0;
    if (!TryEncodeDate(2000 + year, month, day, date))
        return {};
    const std::string_view pattern =
        locale.LongDate.empty() ? std::string_view("MMMM d, yyyy") : std::string_view(locale.LongDate);
    return FormatDateTimePattern(pattern, date, locale);
}

// ---- colours and text -------------------------------------------------------

TColour BlendColor(TColour colorA, TColour colorB, std::uint8_t alpha)
{
    TColour result = 0;
    // Mixes three 8-bit channels separately, so none can carry into the next; bits above the
    // lowest 24 come out as zero. Alpha 0 gives colorA and 255 gives colorB.
    for (int shift = 0; shift <= 16; shift += 8) {
        const int a = static_cast<int>((colorA >> shift) & 0xFF);
        const int b = static_cast<int>((colorB >> shift) & 0xFF);
        // Signed product, truncated toward zero: the mix leans toward colorA.
        const int channel = a + (b - a) * alpha / 255;
        result |= static_cast<TColour>(channel) << shift;
    }
    return result;
}

// Matches are taken from left to right without overlap, and inserted text is not searched again,
// so replacing a with aa ends. The result is the number of replacements; at 0 the text is
// untouched.
int ReplaceAll(std::string& text, std::string_view find, std::string_view replacement)
{
    if (text.empty() || find.empty())
        return 0;
    const std::size_t n = find.size();
    int count = 0;
    for (std::size_t pos = text.find(find); pos != std::string::npos; pos = text.find(find, pos + n))
        ++count;
    if (count == 0)
        return 0;

    // Size known from the count, so the result is allocated once.
    const std::size_t newSize = text.size() - n * static_cast<std::size_t>(count) +
                                replacement.size() * static_cast<std::size_t>(count);
    // Built apart from text, so find and replacement may be views into text itself; they are no
    // longer needed at the swap.
    std::string result;
    result.reserve(newSize);
    std::size_t from = 0;
    for (std::size_t pos = text.find(find); pos != std::string::npos; pos = text.find(find, from)) {
        result.append(text, from, pos - from);
        result.append(replacement);
        from = pos + n;
    }
    result.append(text, from, std::string::npos);
    text.swap(result);
    return count;
}

// ---- files ------------------------------------------------------------------

std::size_t WriteFully(int fd, const void* data, std::size_t size)
{
    const char* p = static_cast<const char*>(data);
    std::size_t done = 0;
    // write may accept only part of the data, so each round goes on behind what was taken. A
    // result below size tells the caller that it failed.
    while (done < size) {
        const ssize_t n = ::write(fd, p + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // a write that takes nothing would repeat for ever
        done += static_cast<std::size_t>(n);
    }
    return done;
}

// The result is never empty: a bare name gives ".", and "/a" gives "/". A trailing slash is simply
// cut, so "dir/" gives "dir".
std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool WriteTextLine(const std::string& fileName, std::string_view text, bool append)
{
    // IfThenInt takes the false value first, so the file is emptied when append is not set.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | IfThenInt(O_TRUNC, 0, append);
    int fd;
    do
        fd = ::open(fileName.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    bool written = true;
    // The file is not opened with O_APPEND, so the position has to be moved to the end by hand, or
    // new text would overwrite the start.
    if (append && ::lseek(fd, 0, SEEK_END) < 0)
        written = false;
    if (written)
        written = WriteFully(fd, text.data(), text.size()) == text.size();
    // The line end's outcome does not change the result.
    (void)WriteFully(fd, "\r\n", 2);
    ::close(fd);
    return written;
}

// ---- fonts ------------------------------------------------------------------

int MulDiv(int a, int b, int c)
{
    // -1 reports a zero divisor or a result that does not fit, but it is also an ordinary result,
    // so callers cannot tell them apart by value.
    if (c == 0)
        return -1;
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    std::int64_t q = p / c;
    const std::int64_t r = p % c;
    // Halves go away from zero.
    const std::int64_t absR = r < 0 ? -r : r;
    // Widened before the sign changes, because the lowest 32-bit value has no positive counterpart
    // in 32 bits.
    const std::int64_t absC = c < 0 ? -static_cast<std::int64_t>(c) : c;
    // The direction comes from the operands, since q may be 0 and carry no sign: -1 * 1 / 2 gives
    // -1. For 8 * 96 / 72 the quotient 10 leaves 48, so the result is 11.
    if (2 * absR >= absC)
        q += ((p < 0) != (c < 0)) ? -1 : 1;
    if (q > INT32_MAX || q < INT32_MIN)
        return -1;
    return static_cast<int>(q);
}

namespace {

bool IsFontSeparator(char c)
{
    return c == '\t' || c == ' ' || c == ',' || c == ';';
}

// Bytes below "!" (blanks and control characters); bytes from 0x80 are text.
bool IsBelowBang(char c)
{
    return static_cast<unsigned char>(c) < static_cast<unsigned char>('!');
}

// Judges a piece by its first character and length: style letters, a size, or otherwise a face
// name. Later pieces override earlier sizes and faces, while styles add up.
void ApplyFontToken(std::string_view token, int dpi, TFontDescription& font)
{
    while (!token.empty() && IsBelowBang(token.front()))
        token.remove_prefix(1);
    while (!token.empty() && IsBelowBang(token.back()))
        token.remove_suffix(1);
    if (token.empty())
        return;
    const char first = token.front();
    // Other letters in such a short piece are ignored, so bold sets just the weight. The test is
    // case-sensitive, and a face name of up to four letters starting with a small b, i, s or u is
    // taken as styles.
    if (token.size() <= 4 && (first == 'b' || first == 'i' || first == 's' || first == 'u')) {
        for (char c : token) {
            if (c == 'b')
                font.Weight = 700;
            else if (c == 'i')
                font.Italic = true;
            else if (c == 's')
                font.StrikeOut = true;
            else if (c == 'u')
                font.Underline = true;
        }
        return;
    }
    if (first == '-' || (first >= '0' && first <= '9')) {
        // Turns points into pixels at 72 points to the inch: 10 at 96 dpi gives 13, stored as -13.
        // A piece that is no valid number, such as 10pt, counts as 8 points.
        const int height = MulDiv(StrToIntDef(token, 8), dpi, 72);
        // Negating the lowest int would overflow, so it becomes the highest one instead.
        font.Height = height == INT32_MIN ? INT32_MAX : -height;
        return;
    }
    font.Face = std::string(token.substr(0, 31));
}

} // namespace

// Only height and face come from base; weight and styles start from the defaults of
// TFontDescription. At 96 dpi the spec "Courier New",10,b gives that face, height -13 and weight
// 700.
TFontDescription CreateFontFromSpec(std::string_view spec, int dpi, const TFontDescription& base)
{
    TFontDescription font;
    if (base.Face.empty()) {
        // The desktop gave no font: the classic small dialog font stands in.
        font.Height = -MulDiv(8, dpi, 72);
        font.Face = "Tahoma";
    } else {
        font.Height = base.Height;
        font.Face = base.Face;
    }

    std::size_t i = 0;
    while (i < spec.size()) {
        if (IsFontSeparator(spec[i])) {
            ++i;
            continue;
        }
        std::string_view token;
        // Quotes only keep separators inside a piece, as a face name with spaces needs; a quoted
        // number or style is still read as one.
        if (spec[i] == '"') {
            const std::size_t close = spec.find('"', i + 1);
            // Without a closing quote the rest of the spec is one piece.
            if (close == std::string_view::npos) {
                token = spec.substr(i + 1);
                i = spec.size();
            } else {
                token = spec.substr(i + 1, close - i - 1);
                i = close + 1; // the next token starts right here, separator or not
            }
        } else {
            std::size_t end = i;
            // Only a separator ends an unquoted piece, so a quote in the middle of one is part of
            // its text.
            while (end < spec.size() && !IsFontSeparator(spec[end]))
                ++end;
            token = spec.substr(i, end - i);
            i = end;
        }
        ApplyFontToken(token, dpi, font);
    }
    return font;
}
