// SPDX-License-Identifier: MIT
// The log list kept in step with the event log: rows, the selection that
// follows the newest line, the horizontal extent, clears and trims.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/LogIntake.h"
#include "gui/GuiTest.h"
#include "gui/app/LogListRows.h"
#include "gui/lib/NvListBox.h"
#include "support/LogFakes.h"
#include "support/TempDir.h"

namespace {

class LogListRowsTest : public GuiTest {
protected:
    LogListRowsTest()
        : Log(Clock), Intake(Log, Dir.Path(), TLocaleFormats{}, Clock), View(Log), Rows(List, View)
    {
        List.ItemTextSource = [this](int index) { return LogRowText(View.Entry(index).Text); };
        // With its files, as the window has them: else each would say it cannot be written.
        Intake.PrepareLogFiles();
    }

    // Stores text as the I/O thread does, then lets the list catch up.
    void Add(const std::string& text, std::uint32_t flags = 0)
    {
        Intake.AddLogText(0, text, flags, 0);
        Rows.Sync();
    }
    void Fill(int n)
    {
        for (int i = 0; i < n; ++i)
            Intake.AddLogText(0, "row " + std::to_string(i), 0, 0);
        Rows.Sync();
    }
    std::vector<std::string> Shown() const
    {
        std::vector<std::string> rows;
        for (int i = 0; i < List.Count(); ++i)
            rows.emplace_back(List.ItemText(i));
        return rows;
    }

    TempDir Dir;
    FakeClock Clock;
    TEventLog Log;
    TLogIntake Intake;
    TEventLogView View;
    TNvListBox List;
    TLogListRows Rows;
};

struct FollowCase {
    const char* Name;
    int Selected; // with 10 rows before the text
    std::string Text;
    std::uint32_t Flags;
    int Expected;
    friend void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.Name; }
};

class FollowTheEnd : public LogListRowsTest, public testing::WithParamInterface<FollowCase> {};

TEST_P(FollowTheEnd, Selection)
{
    Fill(10);
    List.SetItemIndex(GetParam().Selected);
    Add(GetParam().Text, GetParam().Flags);
    EXPECT_EQ(List.ItemIndex(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, FollowTheEnd,
                         testing::Values(FollowCase{"NoSelection", -1, "new", 0, 10},
                                         FollowCase{"LastRow", 9, "new", 0, 10},
                                         FollowCase{"SecondLast", 8, "new", 0, 10},
                                         FollowCase{"ThirdLastStays", 7, "new", 0, 7},
                                         FollowCase{"ThreeLinesSecondLast", 8, "a\nb\nc", 0, 12},
                                         FollowCase{"ThreeLinesHigherStays", 7, "a\nb\nc", 0, 7},
                                         FollowCase{"SeparatorFromLast", 9, "-", 0, 10},
                                         FollowCase{"SeparatorSecondLastStays", 8, "-", 0, 8},
                                         FollowCase{"TimeMarkSecondLastStays", 8, "", 0, 8},
                                         FollowCase{"MarkedLineSecondLast", 8, "attempt", lfTimeMark, 10}),
                         [](const testing::TestParamInfo<FollowCase>& row) { return row.param.Name; });

// Many texts taken in at once follow the rule as if each came on its own:
// a selection that the first of them leaves behind stays where it is.
TEST_F(LogListRowsTest, TextsStoredBetweenTwoSyncsFollowAsIfOneByOne)
{
    Fill(10);
    List.SetItemIndex(8);
    Intake.AddLogText(0, "a", 0, 0);
    Intake.AddLogText(0, "-", 0, 0);
    Intake.AddLogText(0, "b\nc", 0, 0);
    Rows.Sync();
    EXPECT_EQ(List.ItemIndex(), 13);
    List.SetItemIndex(11);
    Intake.AddLogText(0, "-", 0, 0); // the separator leaves it: the lines after it do too
    Intake.AddLogText(0, "d", 0, 0);
    Rows.Sync();
    EXPECT_EQ(List.ItemIndex(), 11);
    EXPECT_EQ(List.Count(), 16);
}

TEST_F(LogListRowsTest, ANoticeOverwrittenStaysOneRowAndPullsTheSelection)
{
    Add("before");
    Add("<100 bytes received>", lfReplaceable);
    Add("<250 bytes received>", lfReplaceable);
    EXPECT_EQ(Shown(), (std::vector<std::string>{"before", "<250 bytes recei"}));
    EXPECT_EQ(List.ItemIndex(), 1);
    Fill(3);
    Add("<1 bytes received>", lfReplaceable);
    List.SetItemIndex(3); // the third row from the end: a notice's call counts one line
    Add("<2 bytes received>", lfReplaceable);
    EXPECT_EQ(List.ItemIndex(), 5);
    List.SetItemIndex(2);
    Add("<3 bytes received>", lfReplaceable);
    EXPECT_EQ(List.ItemIndex(), 2);
    EXPECT_EQ(Shown().back(), "<3 bytes receive");
}

TEST_F(LogListRowsTest, HorizontalExtentOnlyGrowsAndEscResetsIt)
{
    Add(std::string(100, 'a'));
    EXPECT_EQ(List.HorizontalExtent(), 816);
    Add("short");
    Add("-");
    EXPECT_EQ(List.HorizontalExtent(), 816);
    Rows.SetCharWidth(10);
    Add(std::string(90, 'b'));
    EXPECT_EQ(List.HorizontalExtent(), 920);

    Intake.ClearEntries(); // a new connection keeps the extent
    Rows.Sync();
    EXPECT_EQ(List.Count(), 0);
    EXPECT_EQ(List.HorizontalExtent(), 920);
    Add("x\r\n\x1b[Hrest"); // so does the clear-screen sequence
    EXPECT_EQ(Shown(), std::vector<std::string>{"rest"});
    EXPECT_EQ(List.HorizontalExtent(), 920);

    Intake.ClearView(true); // Esc
    Rows.ResetExtent();
    Rows.Sync();
    EXPECT_EQ(List.Count(), 0);
    EXPECT_EQ(List.HorizontalExtent(), 0);
    Add("xy");
    EXPECT_EQ(List.HorizontalExtent(), 40); // the cleared lines no longer count
}

// The text starts right of the time panel: without its offset, the last
// characters of the widest line could never be scrolled into view.
TEST_F(LogListRowsTest, HorizontalExtentCountsTheTextOffset)
{
    Rows.SetTextOffset(89); // nothing shown yet: no extent
    EXPECT_EQ(List.HorizontalExtent(), 0);
    Add(std::string(100, 'a'));
    EXPECT_EQ(List.HorizontalExtent(), 89 + 816);
    Rows.SetTextOffset(8); // the panel hidden: never shrinks here
    EXPECT_EQ(List.HorizontalExtent(), 905);
    Rows.SetCharWidth(10);
    Rows.SetTextOffset(111); // a wider font and the panel again: the widest line fits at once
    EXPECT_EQ(List.HorizontalExtent(), 111 + 1020);
    Add(std::string(8193, 'y')); // a length notice counts as its notice
    EXPECT_EQ(Shown().back(), "<8193 bytes rece");
    EXPECT_EQ(List.HorizontalExtent(), 111 + 1020);
}

// Rows that leave for the memory limit go from the top; the selection stays
// on its line.
TEST_F(LogListRowsTest, TrimmedRowsLeaveFromTheTop)
{
    Log.SetMemoryLimit(32u << 20); // room for some 300,000 lines
    const std::string text(80, 'z');
    for (int i = 0; i < 250000; ++i)
        Intake.AddLogText(0, text, 0, 0);
    Rows.Sync();
    ASSERT_EQ(View.Absolute(0), 0); // nothing trimmed yet
    List.SetItemIndex(List.Count() - 10);
    const std::int64_t line = View.Absolute(List.ItemIndex());
    for (int i = 0; i < 200000; ++i)
        Intake.AddLogText(0, text, 0, 0);
    Rows.Sync();
    ASSERT_GT(View.Absolute(0), 0);
    ASSERT_LT(View.Absolute(0), line);
    EXPECT_EQ(List.Count(), View.Count());
    ASSERT_GE(List.ItemIndex(), 0);
    EXPECT_EQ(View.Absolute(List.ItemIndex()), line); // the same line as before
    EXPECT_EQ(List.ItemIndex(), line - View.Absolute(0));
    // One line says how many left.
    int notes = 0;
    for (int i = 0; i < View.Count(); ++i)
        notes += View.Entry(i).Text.find("older lines left the view") != std::string::npos;
    EXPECT_GE(notes, 1);
}

} // namespace
