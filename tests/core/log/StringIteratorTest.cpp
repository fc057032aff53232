// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "core/log/StringIterator.h"

namespace {

// Checks how TStringIteratorCrLf cuts text into lines. Split drains an iterator through Remaining
// and NextLine, and the table compares its result with the expected lines, while the later tests
// follow Position and Remaining call by call and restart the iterator with Reset or SetText. Two
// break characters in a row, in whatever mix of CR and LF, count as one break.
std::vector<std::string> Split(const std::string& text)
{
    TStringIteratorCrLf it(text);
    std::vector<std::string> lines;
    std::string line;
    // The guard ends the loop should the iterator stop advancing, so a fault shows as a failed
    // test rather than a hang.
    for (int guard = 0; it.Remaining() > 0 && guard < 1000; ++guard) {
        EXPECT_TRUE(it.NextLine(line));
        lines.push_back(line);
    }
    // Once nothing is due, NextLine returns false and also empties the string, leaving no stale
    // last line.
    EXPECT_FALSE(it.NextLine(line));
    EXPECT_EQ(line, "");
    return lines;
}

struct SplitCase {
    const char* Name;
    std::string Text;
    std::vector<std::string> Lines;
    friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.Name; }
};

class SplitTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTable, Lines)
{
    EXPECT_EQ(Split(GetParam().Text), GetParam().Lines);
}

using namespace std::string_literals;

// In "a\n\n\nb" the first two LFs form one break and the third another, giving an empty line
// between. A final break starts no further line, yet an empty text still yields one empty line.
INSTANTIATE_TEST_SUITE_P(
    CrLf, SplitTable,
    testing::Values(SplitCase{"CrLf", "a\r\nb", {"a", "b"}}, SplitCase{"LfCr", "a\n\rb", {"a", "b"}},
                    SplitCase{"CrCr", "a\r\rb", {"a", "b"}}, SplitCase{"LfLf", "a\n\nb", {"a", "b"}},
                    SplitCase{"LoneCr", "a\rb", {"a", "b"}},
                    SplitCase{"TwoCrLfMakeAnEmptyLine", "a\r\n\r\nb", {"a", "", "b"}},
                    SplitCase{"ThreeLf", "a\n\n\nb", {"a", "", "b"}},
                    SplitCase{"EndsWithBreak", "a\r\n", {"a"}},
                    SplitCase{"EndsWithTwoBreaks", "a\r\n\r\n", {"a", ""}}, SplitCase{"EmptyText", "", {""}},
                    SplitCase{"CrLfAlone", "\r\n", {""}}, SplitCase{"LfAlone", "\n", {""}},
                    SplitCase{"LeadingBreak", "\nx", {"", "x"}}, SplitCase{"NoBreak", "abc", {"abc"}},
                    SplitCase{"NulIsText", "a\0b\nc"s, {"a\0b"s, "c"}}),
    [](const testing::TestParamInfo<SplitCase>& row) { return row.param.Name; });

TEST(StringIterator, PositionsAndRemaining)
{
    TStringIteratorCrLf it;
    EXPECT_EQ(it.Position, 1);
    EXPECT_EQ(it.Remaining(), 1); // an empty text still has its one empty line due

    it.SetText("ab\r\ncd");
    EXPECT_EQ(it.TextLength, 6);
    // Remaining equals TextLength - Position + 2: 6 - 1 + 2 = 7 here, 6 - 5 + 2 = 3 after the
    // first line, and 0 once Position reaches TextLength + 2.
    EXPECT_EQ(it.Remaining(), 7);
    std::string line;
    it.NextLine(line);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(it.Position, 5); // both break characters stepped over
    EXPECT_EQ(it.Remaining(), 3);
    it.NextLine(line);
    EXPECT_EQ(line, "cd");
    EXPECT_EQ(it.Position, 8);
    EXPECT_EQ(it.Remaining(), 0);

    it.SetText("ab\r\n");
    it.NextLine(line);
    EXPECT_EQ(it.Position, 6); // a final break leaves nothing due
    EXPECT_EQ(it.Remaining(), 0);
}

TEST(StringIterator, SetTextAndResetStartOver)
{
    TStringIteratorCrLf it("one\ntwo");
    std::string line;
    it.NextLine(line);
    it.Reset();
    it.NextLine(line);
    EXPECT_EQ(line, "one");
    it.SetText("three");
    EXPECT_EQ(it.Position, 1);
    it.NextLine(line);
    EXPECT_EQ(line, "three");
    EXPECT_EQ(it.Remaining(), 0);

    // Part of its own text as the new text; lines as views read the same.
    it.SetText("x\ny\nz");
    // The view points into the iterator's own Text, so SetText must not destroy those characters
    // before it has taken them over.
    it.SetText(std::string_view(it.Text).substr(2));
    EXPECT_EQ(it.Text, "y\nz");
    std::string_view view;
    EXPECT_TRUE(it.NextLine(view));
    EXPECT_EQ(view, "y");
    EXPECT_TRUE(it.NextLine(view));
    EXPECT_EQ(view, "z");
    EXPECT_FALSE(it.NextLine(view));
    EXPECT_TRUE(view.empty());
}

} // namespace
