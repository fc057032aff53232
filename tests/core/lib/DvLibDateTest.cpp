// SPDX-License-Identifier: MIT
// Date-time encoding, decoding and the locale-driven formatting.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/lib/DvLib.h"

namespace {

// Checks the conversion between calendar fields and a TDateTime day number, and the text made from
// such a number by pattern and locale. EncodeDateTime supplies the input of the formatting tests,
// so its known day numbers are pinned first and the later cases build on them. The pattern table
// runs as one parameterised test per row, while the tokenizer is checked separately on how it cuts
// a pattern up. One test changes the process-wide TZ variable and has to put it back, since other
// tests read the local time.
struct Parts {
    int y, mo, d, h, mi, s, ms;
    bool operator==(const Parts&) const = default;
};

Parts Decode(TDateTime v)
{
    Parts p{};
    DecodeDateTime(v, p.y, p.mo, p.d, p.h, p.mi, p.s, p.ms);
    return p;
}

TEST(DateTime, EpochAndKnownDays)
{
    EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
    EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2.0);
    EXPECT_EQ(EncodeDateTime(1970, 1, 1), 25569.0);
    // 2000 is a leap year because it divides by 400; 1900, refused further down, divides only by
    // 100.
    EXPECT_EQ(EncodeDateTime(2000, 2, 29), 36585.0);
    EXPECT_DOUBLE_EQ(EncodeDateTime(2015, 7, 19, 12), 42204.5);
    // Before day 0 the time of day counts away from zero: 29 December is day -1 and 06:00 is a
    // quarter, giving -1.25 and not -0.75.
    EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 29, 6), -1.25);
}

TEST(DateTime, RoundTripsToTheMillisecond)
{
    const Parts samples[] = {
        {2015, 7, 19, 23, 59, 59, 999}, {2000, 2, 29, 0, 0, 0, 1}, {1899, 12, 30, 0, 0, 0, 0},
        {1899, 12, 29, 6, 30, 0, 500},  {1600, 3, 1, 13, 1, 2, 3}, {9999, 12, 31, 12, 0, 0, 0},
    };
    for (const Parts& p : samples) {
        const TDateTime v = EncodeDateTime(p.y, p.mo, p.d, p.h, p.mi, p.s, p.ms);
        // A millisecond is 1/86400000 of a day, which a double cannot hold exactly, so decoding
        // has to land on the nearest millisecond. Cutting the fraction off could turn 999 into
        // 998.
        EXPECT_EQ(Decode(v), p) << p.y << "-" << p.mo << "-" << p.d;
    }
}

TEST(DateTime, TryEncodeDateRejectsImpossibleDates)
{
    TDateTime v = -5;
    EXPECT_TRUE(TryEncodeDate(2024, 2, 29, v));
    EXPECT_EQ(v, EncodeDateTime(2024, 2, 29));
    // The success above overwrote v, so the marker is set again before the refusals.
    v = -5;
    EXPECT_FALSE(TryEncodeDate(2023, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(1900, 2, 29, v));
    EXPECT_FALSE(TryEncodeDate(2002, 13, 1, v));
    EXPECT_FALSE(TryEncodeDate(2002, 0, 1, v));
    EXPECT_FALSE(TryEncodeDate(2002, 4, 31, v));
    EXPECT_FALSE(TryEncodeDate(2002, 4, 0, v));
    EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
    // A refused date leaves the output argument alone: the marker has survived every failing call
    // above.
    EXPECT_EQ(v, -5);
}

TEST(DateTime, NowMatchesTheLocalWallClock)
{
    const std::time_t before = std::time(nullptr);
    const TDateTime now = NowDateTime();
    const std::time_t after = std::time(nullptr);
    std::tm lb{}, la{};
    localtime_r(&before, &lb);
    localtime_r(&after, &la);
    const TDateTime lo =
        EncodeDateTime(lb.tm_year + 1900, lb.tm_mon + 1, lb.tm_mday, lb.tm_hour, lb.tm_min, lb.tm_sec);
    // std::time drops the fraction of the second that NowDateTime may carry, so the upper bound is
    // one second past the later reading. In second 59 this passes 60 as the seconds.
    const TDateTime hi =
        EncodeDateTime(la.tm_year + 1900, la.tm_mon + 1, la.tm_mday, la.tm_hour, la.tm_min, la.tm_sec + 1);
    EXPECT_GE(now, lo);
    EXPECT_LE(now, hi);
    EXPECT_GE(SystemClock().Now(), now);
}

struct PatternCase {
    const char* name;
    const char* pattern;
    const char* expected;
    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name instead
    // of its raw bytes.
    friend void PrintTo(const PatternCase& c, std::ostream* os) { *os << c.name; }
};

// Sunday 2015-07-19 09:05:03.045
const PatternCase PatternCases[] = {
    {"short_date", "dd/MM/yyyy", "19/07/2015"},
    {"unpadded", "d.M.yy", "19.7.15"},
    {"names", "dddd, d MMMM yyyy", "Sunday, 19 July 2015"},
    {"short_names", "ddd MMM", "Sun Jul"},
    {"long_time", "HH:mm:ss", "09:05:03"},
    {"unpadded_time", "H:m:s", "9:5:3"},
    {"twelve_hour_pm_marker", "h:mm AP", "9:05 AM"},
    {"lower_am_pm", "hh:mm ap", "09:05 am"},
    {"milliseconds", "ss.zzz", "03.045"},
    {"quoted_letters_literal", "'day' d", "day 19"},
    {"doubled_quote", "d''M", "19'7"},
    {"quote_inside_quoted", "'o''clock' H", "o'clock 9"},
    {"other_characters_literal", "[d]-#", "[19]-#"},
    {"unterminated_quote", "d 'MM", "19 MM"},
};

class Pattern : public testing::TestWithParam<PatternCase> {};

TEST_P(Pattern, Formats)
{
    const TLocaleFormats locale;
    // Hour, minute and second are single digits and the milliseconds start with a zero, so padded
    // and unpadded fields give different text.
    const TDateTime v = EncodeDateTime(2015, 7, 19, 9, 5, 3, 45);
    EXPECT_EQ(FormatDateTimePattern(GetParam().pattern, v, locale), GetParam().expected);
}

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Pattern, testing::ValuesIn(PatternCases),
                         [](const auto& row) { return std::string(row.param.name); });

// Each piece as its kind (L literal, Q quoted, F field) and its text.
std::vector<std::string> Pieces(std::string_view pattern)
{
    std::vector<std::string> pieces;
    TPatternTokenizer tokens(pattern);
    TPatternToken token;
    // The kind indexes the string "LQF", so this depends on the enumerators being literal 0,
    // quoted 1 and field 2.
    while (tokens.Next(token))
        pieces.push_back(std::string(1, "LQF"[token.Kind]) + std::string(token.Text));
    return pieces;
}

TEST(PatternTokenizer, SplitsIntoFieldsQuotedTextAndLiterals)
{
    using Strings = std::vector<std::string>;
    EXPECT_EQ(Pieces(""), Strings{});
    // A run is cut at the longest field its letter allows and the rest starts anew: ddddd gives
    // dddd and d. The letter y is a field only in pairs, so yyy gives the field yy and a literal
    // y.
    EXPECT_EQ(Pieces("ddddd MMM yyy y"),
              (Strings{"Fdddd", "Fd", "L ", "FMMM", "L ", "Fyy", "Ly", "L ", "Ly"}));
    EXPECT_EQ(Pieces("hhh:mm:sss.zzzz"),
              (Strings{"Fhh", "Fh", "L:", "Fmm", "L:", "Fss", "Fs", "L.", "Fzzz", "Fz"}));
    // There is no two-letter z field, so zz is two fields of one letter, while a run of t stays
    // one field whatever its length.
    EXPECT_EQ(Pieces("zz APap Aa ttt"),
              (Strings{"Fz", "Fz", "L ", "FAP", "Fap", "L ", "FA", "Fa", "L ", "Fttt"}));
    // A doubled quote outside quotes is a literal. Inside them it does not end the quoted piece,
    // and an unclosed quote runs to the end of the pattern.
    EXPECT_EQ(Pieces("d''M'o''clock'H'open"), (Strings{"Fd", "L''", "FM", "Q'o''clock'", "FH", "Q'open"}));
}

TEST(PatternTokenizer, QueriesSkipQuotedLetters)
{
    EXPECT_TRUE(HasAmPm("h:mm a"));
    EXPECT_TRUE(HasAmPm("h:mm AP"));
    EXPECT_FALSE(HasAmPm("HH:mm 'Uhr am' ss"));
    EXPECT_FALSE(HasAmPm("HH:mm 'o''clock a'"));
    EXPECT_TRUE(ShowsMilliseconds("ss.zzz"));
    EXPECT_TRUE(ShowsMilliseconds("ss'.'z"));
    EXPECT_FALSE(ShowsMilliseconds("HH:mm 'zone'"));
    EXPECT_FALSE(ShowsMilliseconds("'ss''zz'"));
}

TEST(DateTime, TwelveHourClockAroundMidnightAndNoon)
{
    const TLocaleFormats locale;
    EXPECT_EQ(FormatDateTimePattern("h AP", EncodeDateTime(2015, 7, 19, 0, 30), locale), "12 AM");
    EXPECT_EQ(FormatDateTimePattern("h AP", EncodeDateTime(2015, 7, 19, 12, 30), locale), "12 PM");
    // The marker stands behind the hour yet decides how hh is shown, so the whole pattern counts
    // and not just the part already read. H ignores the marker.
    EXPECT_EQ(FormatDateTimePattern("hh AP H", EncodeDateTime(2015, 7, 19, 23, 0), locale), "11 PM 23");
    // Without a marker h is the 24-hour clock.
    EXPECT_EQ(FormatDateTimePattern("h", EncodeDateTime(2015, 7, 19, 23, 0), locale), "23");
}

TEST(DateTime, ZoneLetterFollowsDaylightSaving)
{
    const char* saved = std::getenv("TZ");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string savedTz = saved ? saved : "";
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    const TLocaleFormats locale;
    // The value is already local time: the zone only picks the letters printed for t, and the hour
    // stays 12 in January and July alike.
    EXPECT_EQ(FormatDateTimePattern("HH t", EncodeDateTime(2015, 1, 19, 12), locale), "12 CET");
    EXPECT_EQ(FormatDateTimePattern("HH t", EncodeDateTime(2015, 7, 19, 12), locale), "12 CEST");
    // An unset TZ and an empty one mean different things, so the pointer decides which is
    // restored.
    if (saved)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

TEST(DateTime, ClockTimeUsesTheTimeSeparator)
{
    TLocaleFormats locale;
    const TDateTime v = EncodeDateTime(2015, 7, 19, 7, 8, 9, 999);
    // The 999 milliseconds are dropped, not rounded up to second 10.
    EXPECT_EQ(FormatClockTime(v, locale), "07:08:09");
    locale.TimeSeparator = ".";
    EXPECT_EQ(FormatClockTime(v, locale), "07.08.09");
}

TEST(Grouping, ThousandsSeparator)
{
    TLocaleFormats locale;
    // INT64_MIN has no positive counterpart in 64 bits, so its digits cannot come from simply
    // negating the value.
    const std::pair<std::int64_t, const char*> rows[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {-1234567, "-1,234,567"},
        {100000, "100,000"},
        {INT64_MIN, "-9,223,372,036,854,775,808"},
    };
    for (const auto& [value, text] : rows)
        EXPECT_EQ(FormatGrouped(value, locale), text);
    locale.ThousandSeparator = "\xc2\xa0"; // a multi-byte separator
    // The literal is split because a hex escape takes every hex digit that follows; joined, the
    // digits 234 would become part of it.
    EXPECT_EQ(FormatGrouped(1234, locale), "1\xc2\xa0"
                                           "234");
    locale.ThousandSeparator = "";
    EXPECT_EQ(FormatGrouped(1234, locale), "1234");
}

} // namespace
