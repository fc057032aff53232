// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log/LogIntake.h"
#include "support/LogFakes.h"
#include "support/TempDir.h"

namespace {

const std::string Rule(80, '=');

class LogIntakeTest : public testing::Test {
protected:
    LogIntakeTest() : Log(Clock), Intake(Log, List, Dir.Path(), TLocaleFormats{}, Clock) {}

    void MakeLogsFolder() { ASSERT_EQ(::mkdir(Dir.File("Logs").c_str(), 0777), 0); }
    std::string PerRun() const { return ReadFile(PerRunLogFileName(Dir.Path())); }
    std::string Appended() const { return ReadFile(AppendLogFileName(Dir.Path())); }
    void FillRows(int n)
    {
        for (int i = 0; i < n; ++i)
            Intake.AddLogText(0, "row " + std::to_string(i), 0, 0);
    }

    TempDir Dir;
    FakeClock Clock; // 05/03/2024 14:07:09.250
    FakeLogList List;
    TEventLog Log;
    TLogIntake Intake;
};

// The intake prepares the files at its clock's time and writes what it
// stores to the per-run log it claimed.
TEST_F(LogIntakeTest, PrepareLogFilesClaimsAPerRunLogAndHeadsTheRunAtTheClocksTime)
{
    Intake.PrepareLogFiles();
    EXPECT_EQ(Intake.PerRunLogPath(), PerRunLogFileName(Dir.Path()));
    TLogIntake second(Log, List, Dir.Path(), TLocaleFormats{}, Clock);
    Clock.AdvanceMs(2000);
    second.PrepareLogFiles();
    EXPECT_EQ(second.PerRunLogPath(), PerRunLogFileName(Dir.Path(), 2));
    second.AddLogText(0, "second", 0, 0);
    Intake.AddLogText(0, "first", 0, 0);

    EXPECT_EQ(PerRun(), "05/03/2024 14:07:11\tfirst\r\n");
    EXPECT_EQ(ReadFile(PerRunLogFileName(Dir.Path(), 2)), "05/03/2024 14:07:11\tsecond\r\n");
    EXPECT_EQ(Appended(), Rule + "\r\nNew Log Session: Tuesday, 5 March 2024 - 14:07:09\r\n" + Rule + "\r\n" +
                              Rule + "\r\nNew Log Session: Tuesday, 5 March 2024 - 14:07:11\r\n" + Rule +
                              "\r\n05/03/2024 14:07:11\tsecond\r\n05/03/2024 14:07:11\tfirst\r\n");
}

TEST_F(LogIntakeTest, FileLinesCarryDateTimeTabTextCrLf)
{
    MakeLogsFolder();
    Clock.Step = 800.0 / 86400000; // every clock reading 800 ms later
    EXPECT_EQ(Intake.AddLogText(0, "one\r\ntwo", 0, 0), 2);
    EXPECT_EQ(Intake.AddLogText(0, "three", 0, 0), 1);
    const std::string expected = "05/03/2024 14:07:09\tone\r\n"
                                 "05/03/2024 14:07:09\ttwo\r\n"
                                 "05/03/2024 14:07:10\tthree\r\n";
    EXPECT_EQ(PerRun(), expected);
    EXPECT_EQ(Appended(), expected);
    EXPECT_EQ(List.Rows, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(List.Invalidates, 2);
    // The lines of one call share one clock reading.
    EXPECT_EQ(Log.Entry(0).Time, Log.Entry(1).Time);
    EXPECT_NEAR(Log.DeltaTime(2), 800.0 / 86400000, 1e-10);
}

TEST_F(LogIntakeTest, LoneDashIsASeparatorButDashWithBreakIsText)
{
    MakeLogsFolder();
    EXPECT_EQ(Intake.AddLogText(7, "-", lfTimeMark, 0), 0);
    EXPECT_EQ(Intake.AddLogText(7, "-\r\n", 0, 0), 1);
    ASSERT_EQ(Log.Count(), 2);
    EXPECT_EQ(Log.Entry(0).Text, "-");
    EXPECT_EQ(Log.Entry(0).Flags, lfSeparator | lfTimeMark);
    EXPECT_EQ(Log.Entry(1).Text, "-");
    EXPECT_EQ(Log.Entry(1).Flags, 0u);
    EXPECT_EQ(List.Rows, (std::vector<std::string>{"-", "-"}));
    EXPECT_EQ(Appended(), "05/03/2024 14:07:09\t-\r\n05/03/2024 14:07:09\t-\r\n");
}

TEST_F(LogIntakeTest, EmptyTextIsATimeMarkButABreakAloneIsNot)
{
    MakeLogsFolder();
    EXPECT_EQ(Intake.AddLogText(0, "", 0, 0), 0);
    EXPECT_EQ(Intake.AddLogText(0, "\r\n", 0, 0), 1);
    ASSERT_EQ(Log.Count(), 2);
    EXPECT_EQ(Log.Entry(0).Flags, lfTimeMark);
    EXPECT_EQ(Log.Entry(1).Flags, 0u);
    EXPECT_EQ(Log.Entry(1).Text, "");
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\t\r\n05/03/2024 14:07:09\t\r\n");
}

TEST_F(LogIntakeTest, NoticeReplacesNoticeInTheListButBothReachTheFiles)
{
    MakeLogsFolder();
    Intake.AddLogText(0, "before", 0, 0);
    Intake.AddLogText(1, "<100 bytes received>", lfReplaceable, 0);
    Clock.AdvanceMs(2000);
    Intake.AddLogText(2, "<250 bytes received>", lfReplaceable, 0);
    ASSERT_EQ(Log.Count(), 2);
    EXPECT_EQ(List.Rows, (std::vector<std::string>{"before", "<250 bytes recei"}));
    EXPECT_EQ(Log.Entry(1).Text, "<250 bytes received>");
    EXPECT_DOUBLE_EQ(Log.Entry(1).Time, Clock.Time);
    EXPECT_EQ(List.Selected, 1);
    const std::string expected = "05/03/2024 14:07:09\tbefore\r\n"
                                 "05/03/2024 14:07:09\t<100 bytes received>\r\n"
                                 "05/03/2024 14:07:11\t<250 bytes received>\r\n";
    EXPECT_EQ(PerRun(), expected);
    EXPECT_EQ(Appended(), expected);

    Intake.AddLogText(0, "after", 0, 0); // a plain line appends; the notice stays
    EXPECT_EQ(List.Rows.size(), 3u);
    EXPECT_EQ(Log.Entry(1).Text, "<250 bytes received>");
}

TEST_F(LogIntakeTest, ClearScreenSequenceInASecondLine)
{
    MakeLogsFolder();
    FillRows(3);
    List.Extent = 500;
    List.Selected = 0;
    EXPECT_EQ(Intake.AddLogText(0, "first\r\n\x1b[Hrest of it", 0, 0), 2);
    ASSERT_EQ(Log.Count(), 1);
    EXPECT_EQ(Log.Entry(0).Text, "rest of it");
    EXPECT_EQ(List.Rows, (std::vector<std::string>{"rest of it"}));
    EXPECT_EQ(List.Selected, 0);
    EXPECT_EQ(List.Extent, 500); // clearing by the sequence keeps the extent
    // The files keep everything, in its final form.
    EXPECT_NE(PerRun().find("\tfirst\r\n05/03/2024 14:07:09\trest of it\r\n"), std::string::npos);
}

TEST_F(LogIntakeTest, ClearScreenSequenceAloneLeavesOneEmptyEntry)
{
    FillRows(2);
    EXPECT_EQ(Intake.AddLogText(0, "\x1b[H", 0, 0), 1);
    ASSERT_EQ(Log.Count(), 1);
    EXPECT_EQ(Log.Entry(0).Text, "");
    EXPECT_EQ(Log.Entry(0).Flags, 0u);
    EXPECT_EQ(List.Rows, std::vector<std::string>{""});

    Intake.AddLogText(0, "x\n\x1b[", 0, 0); // two characters are not the sequence
    EXPECT_EQ(Log.Count(), 3);
    EXPECT_EQ(Log.Entry(2).Text, "\x1b[");
}

TEST_F(LogIntakeTest, LinesOver8192BecomeALengthNotice)
{
    MakeLogsFolder();
    const std::string longest(8192, 'x');
    Intake.AddLogText(0, longest + "\r\n" + std::string(8193, 'y'), 0, 0);
    ASSERT_EQ(Log.Count(), 2);
    EXPECT_EQ(Log.Entry(0).Text, longest);
    EXPECT_EQ(Log.Entry(1).Text, "<8193 bytes received>");
    EXPECT_EQ(List.Rows[1], "<8193 bytes rece");
    EXPECT_EQ(List.Extent, 8 * 8194);
    EXPECT_EQ(PerRun().find("yyyy"), std::string::npos);
    EXPECT_NE(PerRun().find("\t<8193 bytes received>\r\n"), std::string::npos);
}

TEST_F(LogIntakeTest, HorizontalExtentOnlyGrowsHereAndClearingResetsIt)
{
    Intake.AddLogText(0, std::string(100, 'a'), 0, 0);
    EXPECT_EQ(List.Extent, 816);
    EXPECT_EQ(List.Rows[0], std::string(16, 'a'));
    Intake.AddLogText(0, "short", 0, 0);
    Intake.AddLogText(0, "-", 0, 0);
    EXPECT_EQ(List.Extent, 816);
    Intake.SetCharWidth(10);
    Intake.AddLogText(0, std::string(90, 'b'), 0, 0);
    EXPECT_EQ(List.Extent, 920);

    Intake.ClearEntries(); // a new connection keeps the extent
    EXPECT_EQ(Log.Count(), 0);
    EXPECT_TRUE(List.Rows.empty());
    EXPECT_EQ(List.Extent, 920);
    Intake.AddLogText(0, "x", 0, 0);
    EXPECT_EQ(Log.Count(), 1);

    Intake.ClearAll(); // Esc
    EXPECT_EQ(Log.Count(), 0);
    EXPECT_TRUE(List.Rows.empty());
    EXPECT_EQ(List.Extent, 0);
    EXPECT_EQ(Log.Capacity(), 0);
}

// The text starts right of the time panel: without its offset, the last
// characters of the widest line could never be scrolled into view.
TEST_F(LogIntakeTest, HorizontalExtentCountsTheTextOffset)
{
    Intake.SetTextOffset(89); // nothing logged yet: no extent
    EXPECT_EQ(List.Extent, 0);
    Intake.AddLogText(0, std::string(100, 'a'), 0, 0);
    EXPECT_EQ(List.Extent, 89 + 816);
    Intake.SetTextOffset(8); // the panel hidden: never shrinks here
    EXPECT_EQ(List.Extent, 905);
    // A wider font and the panel shown again: the widest line fits at once.
    Intake.SetCharWidth(10);
    Intake.SetTextOffset(111);
    EXPECT_EQ(List.Extent, 111 + 1020);
    Intake.AddLogText(0, "short", 0, 0);
    EXPECT_EQ(List.Extent, 1131);

    Intake.ClearAll();
    EXPECT_EQ(List.Extent, 0);
    Intake.AddLogText(0, "x", 0, 0); // the cleared lines no longer count
    EXPECT_EQ(List.Extent, 111 + 30);
    Intake.SetTextOffset(8);
    Intake.SetTextOffset(111);
    EXPECT_EQ(List.Extent, 141);
}

struct FollowCase {
    const char* Name;
    int Selected; // with 10 rows before the call
    std::string Text;
    int Expected;
    friend void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.Name; }
};

class FollowTheEnd : public LogIntakeTest, public testing::WithParamInterface<FollowCase> {};

TEST_P(FollowTheEnd, Selection)
{
    MakeLogsFolder();
    FillRows(10);
    List.Selected = GetParam().Selected;
    Intake.AddLogText(0, GetParam().Text, 0, 0);
    EXPECT_EQ(List.Selected, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Intake, FollowTheEnd,
                         testing::Values(FollowCase{"NoSelection", -1, "new", 10},
                                         FollowCase{"LastRow", 9, "new", 10},
                                         FollowCase{"SecondLast", 8, "new", 10},
                                         FollowCase{"ThirdLastStays", 7, "new", 7},
                                         FollowCase{"ThreeLinesSecondLast", 8, "a\nb\nc", 12},
                                         FollowCase{"ThreeLinesHigherStays", 7, "a\nb\nc", 7},
                                         FollowCase{"SeparatorFromLast", 9, "-", 10},
                                         FollowCase{"SeparatorSecondLastStays", 8, "-", 8},
                                         FollowCase{"TimeMarkSecondLastStays", 8, "", 8}),
                         [](const testing::TestParamInfo<FollowCase>& row) { return row.param.Name; });

TEST_F(LogIntakeTest, WithoutLogsFolderEverythingButTheFilesIsStored)
{
    EXPECT_EQ(Intake.AddLogText(0, "a\r\nb", 0, 0), 2);
    // Each file says once that it cannot be written.
    EXPECT_EQ(Log.Count(), 4);
    EXPECT_EQ(List.Rows.size(), 4u);
    EXPECT_FALSE(FileExists(Dir.File("Logs")));

    MakeLogsFolder(); // a later call opens the files after all
    Intake.AddLogText(0, "c", 0, 0);
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\tc\r\n");
    EXPECT_EQ(Appended(), "05/03/2024 14:07:09\tc\r\n");
    EXPECT_EQ(Log.Count(), 5);
}

struct FailingFilesCase {
    const char* Name;
    void (*Spoil)(const TempDir& dir); // makes the files fail
    bool Prepare;
    bool AppendFails; // the all-runs log as well as the per-run log
    int Error;        // the reason both give
};

class FailingFiles : public LogIntakeTest, public testing::WithParamInterface<FailingFilesCase> {};

// Files that cannot be opened or written never stop the entries and rows;
// each says so once, in the error colour, naming itself and the reason, and
// the file that works keeps the error line.
TEST_P(FailingFiles, StoreEverythingAndSayOncePerFile)
{
    const FailingFilesCase& c = GetParam();
    c.Spoil(Dir);
    if (HasFatalFailure())
        return;
    constexpr TColour error = 0x123456;
    Intake.SetErrorColour(error);
    if (c.Prepare)
        Intake.PrepareLogFiles();
    EXPECT_EQ(Intake.AddLogText(0, "line", 0, 0), 1);
    std::vector<std::string> said = {"Cannot write the log file " + PerRunLogFileName(Dir.Path()) + ": " +
                                     std::strerror(c.Error)};
    if (c.AppendFails)
        said.push_back("Cannot write the log file " + AppendLogFileName(Dir.Path()) + ": " +
                       std::strerror(c.Error));
    ASSERT_EQ(Log.Count(), 1 + static_cast<int>(said.size()));
    EXPECT_EQ(Log.Entry(0).Text, "line");
    for (std::size_t i = 0; i < said.size(); ++i) {
        EXPECT_EQ(Log.Entry(static_cast<int>(i) + 1).Text, said[i]);
        EXPECT_EQ(Log.Entry(static_cast<int>(i) + 1).Colour, error);
    }
    EXPECT_EQ(List.Rows.size(), 1 + said.size());
    EXPECT_EQ(List.Selected, static_cast<int>(said.size())); // the newest row

    // Still failing: nothing more is said.
    Intake.AddLogText(0, "more", 0, 0);
    {
        TLogBatch batch(Intake);
        Intake.AddLogText(0, "in a batch", 0, 0);
    }
    EXPECT_EQ(Log.Count(), 3 + static_cast<int>(said.size()));
    if (!c.AppendFails) {
        EXPECT_TRUE(HasLine(Appended(), "05/03/2024 14:07:09\t" + said[0]));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Intake, FailingFiles,
    testing::Values(FailingFilesCase{"LogsIsAFile",
                                     [](const TempDir& dir) {
                                         ASSERT_TRUE(WriteFile(dir.File("Logs"), "a file, not a folder"));
                                     },
                                     true, true, ENOTDIR},
                    FailingFilesCase{"PerRunNameIsAFolder",
                                     [](const TempDir& dir) {
                                         ASSERT_EQ(::mkdir(dir.File("Logs").c_str(), 0777), 0);
                                         ASSERT_EQ(::mkdir(PerRunLogFileName(dir.Path()).c_str(), 0777), 0);
                                     },
                                     false, false, EISDIR},
                    FailingFilesCase{
                        "PerRunWritesFail",
                        [](const TempDir& dir) {
                            ASSERT_EQ(::mkdir(dir.File("Logs").c_str(), 0777), 0);
                            ASSERT_EQ(::symlink("/dev/full", PerRunLogFileName(dir.Path()).c_str()), 0);
                        },
                        false, false, ENOSPC}),
    [](const testing::TestParamInfo<FailingFilesCase>& row) { return row.param.Name; });

// A batch gathers the file lines of many calls and writes them, in order,
// when the outermost batch ends; the event log and the rows fill at once.
TEST_F(LogIntakeTest, BatchWritesTheFilesWhenItEnds)
{
    MakeLogsFolder();
    Intake.AddLogText(0, "outside", 0, 0);
    {
        TLogBatch outer(Intake);
        Intake.AddLogText(0, "a\r\nb", 0, 0);
        {
            TLogBatch inner(Intake);
            Intake.AddLogText(0, "<5 bytes received>", lfReplaceable, 0);
            Intake.AddLogText(0, "<6 bytes received>", lfReplaceable, 0);
        }
        EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\toutside\r\n"); // the inner end writes nothing yet
        EXPECT_EQ(Log.Count(), 4);
        EXPECT_EQ(List.Rows.size(), 4u);
    }
    const std::string expected = "05/03/2024 14:07:09\toutside\r\n"
                                 "05/03/2024 14:07:09\ta\r\n"
                                 "05/03/2024 14:07:09\tb\r\n"
                                 "05/03/2024 14:07:09\t<5 bytes received>\r\n"
                                 "05/03/2024 14:07:09\t<6 bytes received>\r\n";
    EXPECT_EQ(PerRun(), expected);
    EXPECT_EQ(Appended(), expected);
}

// A long batch writes whenever enough has gathered, so memory stays bounded;
// nothing is lost or reordered on the way.
TEST_F(LogIntakeTest, LongBatchWritesAsItGoesInOrder)
{
    MakeLogsFolder();
    std::string expected;
    {
        TLogBatch batch(Intake);
        for (int i = 0; i < 5000; ++i) {
            const std::string line = std::to_string(i) + std::string(80, 'x');
            Intake.AddLogText(0, line, 0, 0);
            expected += "05/03/2024 14:07:09\t" + line + "\r\n";
        }
        Intake.WaitForWrites();
        const std::string midway = PerRun();
        EXPECT_GE(midway.size(), TLogIntake::FlushBytes);
        EXPECT_LT(midway.size(), expected.size());
        EXPECT_EQ(midway, expected.substr(0, midway.size()));
    }
    EXPECT_EQ(PerRun(), expected);
    EXPECT_EQ(Appended(), expected);
}

} // namespace
