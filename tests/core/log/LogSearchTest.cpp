// SPDX-License-Identifier: MIT
#include "core/log/LogSearch.h"

#include <gtest/gtest.h>

#include "core/log/EventLogger.h"
#include "support/LogFakes.h"

// Found in the global namespace, as TFindResult is.
bool operator==(const TFindResult& a, const TFindResult& b)
{
    // Row counts even when the state is Pending or None, so the tests that expect one of those
    // compare State alone.
    return a.State == b.State && a.Row == b.Row;
}

std::ostream& operator<<(std::ostream& os, const TFindResult& r)
{
    // The numeric value of the state is the index, so the order here must follow the enumerators,
    // and a new state needs its own entry or the index runs past the array.
    static const char* const states[] = {"Found", "Pending", "None"};
    return os << states[static_cast<int>(r.State)] << " " << r.Row;
}

namespace {

// Folds the two letters the cases below need beyond ASCII, as the window's
// full Unicode folding would.
char32_t TestFold(char32_t c)
{
    if (c == U'\u00C9')
        return U'\u00E9';
    // A letter beyond ASCII that folds into ASCII, so a needle holding it can still match plain
    // ASCII text.
    if (c == U'\u212A') // KELVIN SIGN
        return U'k';
    return AsciiCaseFold(c);
}

// Fold comes last with a default, so that only the rows about letters beyond ASCII have to name
// one.
struct TMatchCase {
    const char* Name;
    std::string Needle;
    bool MatchCase;
    std::string Text;
    bool Matches;
    TCaseFold Fold = AsciiCaseFold;
};

class TextMatcherCases : public testing::TestWithParam<TMatchCase> {};

TEST_P(TextMatcherCases, Matches)
{
    const TMatchCase& c = GetParam();
    EXPECT_EQ(TTextMatcher(c.Needle, c.MatchCase, c.Fold).Matches(c.Text), c.Matches);
}

// In "aaaab" the needle "aab" starts at offset 2, which a search that skips the whole partial
// match "aa" at offset 0 could miss. A lone E9 byte is not valid UTF-8 and reads as U+00E9, so the
// needle C3 A9 finds it; in E9 9C 80 the same byte leads a three-byte character and must not
// match. The strings with a NUL are given their length, as a plain literal would end there.
INSTANTIATE_TEST_SUITE_P(
    Table, TextMatcherCases,
    testing::Values(
        TMatchCase{"AsciiIgnoresCase", "hello", false, "Say HeLLo world", true},
        TMatchCase{"MatchCaseTellsCasesApart", "Hello", true, "say hello", false},
        TMatchCase{"AtTheVeryEnd", "end", false, "the END", true},
        TMatchCase{"NeedleLongerThanText", "abcd", false, "abc", false},
        TMatchCase{"RepeatedPrefixIsNotSkipped", "aab", false, "aaaab", true},
        TMatchCase{"OnlyLettersFold", "[", false, "{", false},
        TMatchCase{"EmptyNeedleMatchesNothing", "", false, "x", false},
        TMatchCase{"NulBytesAreText", std::string("a\0b", 3), true, std::string("xa\0b", 4), true},
        TMatchCase{"Utf8TextShowsTheCharacter", "caf\xC3\xA9", true, "un caf\xC3\xA9", true},
        TMatchCase{"Latin1TextShowsTheByteAsTheCharacter", "caf\xC3\xA9", true, "un caf\xE9", true},
        TMatchCase{"LeadByteOfAnotherCharacterIsNoMatch", "\xC3\xA9", true, "\xE9\x9C\x80", false},
        TMatchCase{"AsciiNeedleInALatin1Text", "caf", false, "CAF\xE9", true},
        TMatchCase{"DefaultFoldLeavesOtherLetters", "\xC3\x89", false, "caf\xC3\xA9", false},
        TMatchCase{"GivenFoldCoversOtherLetters", "\xC3\x89", false, "caf\xC3\xA9", true, TestFold},
        TMatchCase{"GivenFoldCoversLatin1Text", "CAF\xC3\x89", false, "caf\xE9", true, TestFold},
        TMatchCase{"NeedleFoldedToAsciiFindsAsciiText", "o\xE2\x84\xAA", false, "OK", true, TestFold},
        TMatchCase{"OtherNeedleIsNeverInAsciiText", "\xC3\xA9", false, "e", false, TestFold}),
    [](const testing::TestParamInfo<TMatchCase>& row) { return std::string(row.param.Name); });

class LogSearchTest : public testing::Test {
protected:
    LogSearchTest() : Log(Clock), Search(Log) {}

    // Rows "row N"; every tenth is "match N" as well.
    void Fill(int n)
    {
        // The number in the text is also the row index only while the log is empty beforehand.
        for (int i = 0; i < n; ++i)
            Log.Add(i % 10 == 0 ? "match " + std::to_string(i) : "row " + std::to_string(i), 0, 0, 0);
    }
    void Finish()
    {
        // Step returns true while rows are left to judge, so this runs the scan to its end in
        // slices of 64.
        while (Search.Step(64)) {
        }
    }
    static TFindResult Found(std::int32_t row) { return {TFindState::Found, row}; }

    // Members are built in this order: the log takes the clock and the search takes the log, so
    // neither may move up.
    FakeClock Clock;
    TEventLog Log;
    TLogSearch Search;
};

TEST_F(LogSearchTest, ScansFromTheOriginFirstThenRoundTheTop)
{
    Fill(1000);
    Search.Start(TTextMatcher("MATCH", false), 500);
    EXPECT_TRUE(Search.Step(100));
    EXPECT_FALSE(Search.Done());
    // Rows 500-599 are judged: what lies there is known, what lies past them is not.
    EXPECT_EQ(Search.Next(499, true), Found(500));
    EXPECT_EQ(Search.Next(500, true), Found(510));
    // The next match is row 600, not judged yet. Wrapping round to the known match at 500 would
    // skip it, so the answer has to wait.
    EXPECT_EQ(Search.Next(590, true).State, TFindState::Pending);
    EXPECT_EQ(Search.Next(500, false).State, TFindState::Pending);
    EXPECT_EQ(Search.Count(), 10);
    EXPECT_EQ(Search.Ordinal(500), 0); // not known before the scan is done

    Finish();
    EXPECT_TRUE(Search.Done());
    EXPECT_EQ(Search.Count(), 100);
    EXPECT_EQ(Search.Next(500, false), Found(490));
    EXPECT_EQ(Search.Next(990, true), Found(0));  // round the end
    EXPECT_EQ(Search.Next(0, false), Found(990)); // round the top
    EXPECT_EQ(Search.Next(-1, true), Found(0));
    // A start just outside the log, -1 or the row count, is accepted, so a search can begin before
    // the first row or after the last.
    EXPECT_EQ(Search.Next(1000, false), Found(990));
    // Ordinals start at 1 and follow row order, not scan order: rows 0 to 490 hold 50 matches, so
    // row 500 is the 51st. A row that does not match gives 0.
    EXPECT_EQ(Search.Ordinal(500), 51);
    EXPECT_EQ(Search.Ordinal(501), 0);
}

TEST_F(LogSearchTest, NoMatchIsKnownOnlyOnceEveryRowIsJudged)
{
    Fill(300);
    Search.Start(TTextMatcher("absent", false), 0);
    // Leaves just row 299 unjudged, which is enough to keep the answer at Pending.
    Search.Step(299);
    EXPECT_EQ(Search.Next(-1, true).State, TFindState::Pending);
    Search.Step(1);
    EXPECT_EQ(Search.Next(-1, true).State, TFindState::None);
    EXPECT_EQ(Search.Next(300, false).State, TFindState::None);
    EXPECT_EQ(Search.Count(), 0);

    // The only match is the row itself: going on finds it again.
    Search.Start(TTextMatcher("row 123", true), 0);
    Finish();
    EXPECT_EQ(Search.Next(123, true), Found(123));
    EXPECT_EQ(Search.Next(123, false), Found(123));
}

TEST_F(LogSearchTest, RowsAddedLaterAreJudgedToo)
{
    Fill(50);
    Search.Start(TTextMatcher("match", false), 20);
    Finish();
    EXPECT_EQ(Search.Count(), 5);
    Log.Add("late match", 0, 0, 0);
    // A new row reopens a finished scan without another Start. Row 50 lies between 40 and the wrap
    // to row 0, so Next cannot answer until it is judged.
    EXPECT_FALSE(Search.Done());
    EXPECT_EQ(Search.Next(40, true).State, TFindState::Pending);
    Finish();
    EXPECT_EQ(Search.Count(), 6);
    EXPECT_EQ(Search.Next(40, true), Found(50));
    EXPECT_EQ(Search.Ordinal(50), 6);
}

TEST_F(LogSearchTest, ALastNoticeIsJudgedAsItIsNow)
{
    Fill(20);
    // Lands at row 20, after the rows 0 to 19 from Fill.
    Log.Add("<51 bytes received>", 0, 0, lfReplaceable);
    Search.Start(TTextMatcher("51 bytes", false), 0);
    Finish();
    EXPECT_EQ(Search.Count(), 1);
    EXPECT_EQ(Search.Next(0, true), Found(20));
    EXPECT_EQ(Search.Ordinal(20), 1);
    Log.Add("<60 bytes received>", 0, 0, lfReplaceable); // overwrites it
    // No Step has run since the overwrite, yet the search is still done and the old match is gone
    // from Count, Next and Ordinal's row.
    EXPECT_TRUE(Search.Done());
    EXPECT_EQ(Search.Count(), 0);
    EXPECT_EQ(Search.Next(0, true).State, TFindState::None);
    Log.Add("<51 bytes received>", 0, 0, lfReplaceable);
    Log.Add("after", 0, 0, 0); // the notice stays now
    Finish();
    // The notice matched, stopped matching and matched again; it must be counted once, not once
    // per version.
    EXPECT_EQ(Search.Count(), 1);
}

TEST_F(LogSearchTest, AClearedLogIsScannedAgainFromTheTop)
{
    Fill(100);
    Search.Start(TTextMatcher("match", false), 95);
    Finish();
    Log.Clear();
    Log.Add("match again", 0, 0, 0);
    EXPECT_EQ(Search.Count(), 0);
    // Row 95 no longer exists and the match at row 0 is not judged yet, so neither old results nor
    // None may come back.
    EXPECT_EQ(Search.Next(95, true).State, TFindState::Pending);
    Finish();
    EXPECT_EQ(Search.Count(), 1);
    EXPECT_EQ(Search.Next(-1, true), Found(0));

    Search.Stop();
    EXPECT_FALSE(Search.Active());
    EXPECT_FALSE(Search.Step(10));
    // The log still holds a match, but a stopped search answers None rather than Pending, so a
    // caller does not wait for a scan that will not go on.
    EXPECT_EQ(Search.Next(-1, true).State, TFindState::None);
}

} // namespace
