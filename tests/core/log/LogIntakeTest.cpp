// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/log/LogIntake.h"
#include "support/LogFakes.h"
#include "support/TempDir.h"

namespace {

const std::string Rule(80, '=');

class LogIntakeTest : public testing::Test {
protected:
    LogIntakeTest() : Log(Clock), Intake(Log, Dir.Path(), TLocaleFormats{}, Clock) {}

    void MakeLogsFolder() { ASSERT_EQ(::mkdir(Dir.File("Logs").c_str(), 0777), 0); }
    std::string PerRun() const { return ReadFile(PerRunLogFileName(Dir.Path())); }
    std::string Appended() const { return ReadFile(AppendLogFileName(Dir.Path())); }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> out;
        for (std::int32_t i = 0; i < Log.Count(); ++i)
            out.emplace_back(Log.Entry(i).Text);
        return out;
    }
    void FillRows(int n)
    {
        for (int i = 0; i < n; ++i)
            Intake.AddLogText(0, "row " + std::to_string(i), 0, 0);
    }

    TempDir Dir;
    FakeClock Clock; // 05/03/2024 14:07:09.250
    TEventLog Log;
    TLogIntake Intake;
};

// The intake prepares the files at its clock's time and writes what it
// stores to the per-run log it claimed.
TEST_F(LogIntakeTest, PrepareLogFilesClaimsAPerRunLogAndHeadsTheRunAtTheClocksTime)
{
    Intake.PrepareLogFiles();
    EXPECT_EQ(Intake.PerRunLogPath(), PerRunLogFileName(Dir.Path()));
    TLogIntake second(Log, Dir.Path(), TLocaleFormats{}, Clock);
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
    EXPECT_EQ(Texts(), (std::vector<std::string>{"one", "two", "three"}));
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

TEST_F(LogIntakeTest, NoticeReplacesNoticeInTheLogButBothReachTheFiles)
{
    MakeLogsFolder();
    Intake.AddLogText(0, "before", 0, 0);
    Intake.AddLogText(1, "<100 bytes received>", lfReplaceable, 0);
    Clock.AdvanceMs(2000);
    Intake.AddLogText(2, "<250 bytes received>", lfReplaceable, 0);
    ASSERT_EQ(Log.Count(), 2);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"before", "<250 bytes received>"}));
    EXPECT_EQ(LogRowText(Log.Entry(1).Text), "<250 bytes recei");
    EXPECT_EQ(Log.Entry(1).Colour, 2u);
    EXPECT_DOUBLE_EQ(Log.Entry(1).Time, Clock.Time);
    EXPECT_EQ(Log.Replacements(), 1u);
    const std::string expected = "05/03/2024 14:07:09\tbefore\r\n"
                                 "05/03/2024 14:07:09\t<100 bytes received>\r\n"
                                 "05/03/2024 14:07:11\t<250 bytes received>\r\n";
    EXPECT_EQ(PerRun(), expected);
    EXPECT_EQ(Appended(), expected);

    Intake.AddLogText(0, "after", 0, 0); // a plain line appends; the notice stays
    EXPECT_EQ(Log.Count(), 3);
    EXPECT_EQ(Log.Entry(1).Text, "<250 bytes received>");
}

TEST_F(LogIntakeTest, ClearScreenSequenceInASecondLine)
{
    MakeLogsFolder();
    FillRows(3);
    EXPECT_EQ(Intake.AddLogText(0, "first\r\n\x1b[Hrest of it", 0, 0), 2);
    ASSERT_EQ(Log.Count(), 1);
    EXPECT_EQ(Log.Entry(0).Text, "rest of it");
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
    EXPECT_EQ(PerRun().find("yyyy"), std::string::npos);
    EXPECT_NE(PerRun().find("\t<8193 bytes received>\r\n"), std::string::npos);
}

TEST_F(LogIntakeTest, ClearingEmptiesTheLogButNotTheFiles)
{
    MakeLogsFolder();
    Intake.AddLogText(0, std::string(100, 'a'), 0, 0);
    Intake.AddLogText(0, "short", 0, 0);
    Intake.ClearEntries(); // a new connection with ClearLogOnConnect
    EXPECT_EQ(Log.Count(), 0);
    EXPECT_FALSE(Intake.UndoClear()); // for good
    Intake.AddLogText(0, "x", 0, 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{"x"});

    Intake.ClearView(false); // Esc
    EXPECT_EQ(Log.Count(), 0);
    EXPECT_EQ(Log.Capacity(), 0);
    EXPECT_FALSE(Intake.UndoClear());
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\t" + std::string(100, 'a') +
                            "\r\n05/03/2024 14:07:09\tshort\r\n05/03/2024 14:07:09\tx\r\n");
}

// Esc clears what the window showed: lines stored after its last look stay,
// and an undo brings back the cleared ones with everything since, until the
// next connection forgets them.
TEST_F(LogIntakeTest, ClearViewUpToTheShownEndCanBeUndone)
{
    MakeLogsFolder();
    FillRows(3);
    const std::int64_t shownEnd = Log.AbsoluteEnd();
    Intake.AddLogText(0, "came later", 0, 0);
    Intake.ClearView(true, shownEnd);
    EXPECT_EQ(Texts(), std::vector<std::string>{"came later"});
    Intake.AddLogText(0, "after the clear", 0, 0);
    EXPECT_TRUE(Intake.UndoClear());
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"row 0", "row 1", "row 2", "came later", "after the clear"}));
    EXPECT_FALSE(Intake.UndoClear()); // one undo a clear

    Intake.ClearView(true);
    EXPECT_EQ(Log.Count(), 0);
    Intake.ForgetCleared();
    EXPECT_FALSE(Intake.UndoClear());
    EXPECT_EQ(Log.Count(), 0);
}

TEST_F(LogIntakeTest, WithoutLogsFolderEverythingButTheFilesIsStored)
{
    EXPECT_EQ(Intake.AddLogText(0, "a\r\nb", 0, 0), 2);
    // Each file says once that it cannot be written.
    EXPECT_EQ(Log.Count(), 4);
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
// when the outermost batch ends; the event log fills at once.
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

// Received text is a stream: a line that a chunk ends inside is held until
// its rest comes (or the owner stops waiting), then stored once, whole, in
// the colour of the text.
TEST_F(LogIntakeTest, AStreamHoldsTheLineAChunkEndsInside)
{
    MakeLogsFolder();
    EXPECT_EQ(Intake.AddReceivedText(3, "abc\r\nde", true), 1);
    EXPECT_TRUE(Intake.HoldingLine());
    EXPECT_EQ(Texts(), std::vector<std::string>{"abc"});
    EXPECT_EQ(Intake.AddReceivedText(3, "f", true), 0);
    EXPECT_EQ(Intake.AddReceivedText(3, "g\r", true), 1);
    EXPECT_FALSE(Intake.HoldingLine());
    // The LF that completes the CR of the chunk before is no second break.
    EXPECT_EQ(Intake.AddReceivedText(3, "\nlogin: ", true), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"abc", "defg"}));
    Intake.FlushHeldLine(); // a prompt: nothing more came
    EXPECT_FALSE(Intake.HoldingLine());
    EXPECT_EQ(Texts(), (std::vector<std::string>{"abc", "defg", "login: "}));
    EXPECT_EQ(Log.Entry(2).Colour, 3u);
    Intake.FlushHeldLine(); // nothing held: nothing stored
    EXPECT_EQ(Log.Count(), 3);
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\tabc\r\n05/03/2024 14:07:09\tdefg\r\n"
                        "05/03/2024 14:07:09\tlogin: \r\n");
}

// A datagram is whole: nothing of it is held, and a lone "-" is the
// separator, as any text of one.
TEST_F(LogIntakeTest, ADatagramIsNeverHeld)
{
    MakeLogsFolder();
    EXPECT_EQ(Intake.AddReceivedText(3, "no break", false), 1);
    EXPECT_FALSE(Intake.HoldingLine());
    EXPECT_EQ(Intake.AddReceivedText(3, "two\r\nlines", false), 2);
    EXPECT_FALSE(Intake.HoldingLine());
    EXPECT_EQ(Intake.AddReceivedText(3, "-", false), 0);
    EXPECT_EQ(Texts(), (std::vector<std::string>{"no break", "two", "lines", "-"}));
    EXPECT_EQ(Log.Entry(3).Flags, lfSeparator);
}

// However a stream is cut into chunks, the log, entry by entry, and both
// files come out as if the text had come in one piece, once the held line
// is flushed at its end.
TEST(LogIntakeStream, AnyCutStoresWhatTheWholeTextStores)
{
    struct TSide {
        TSide() : Log(Clock), Intake(Log, Dir.Path(), TLocaleFormats{}, Clock)
        {
            EXPECT_EQ(::mkdir(Dir.File("Logs").c_str(), 0777), 0);
        }
        std::vector<std::string> Entries() const
        {
            std::vector<std::string> out;
            for (int i = 0; i < Log.Count(); ++i)
                out.push_back(std::to_string(Log.Entry(i).Flags) + ":" + std::string(Log.Entry(i).Text));
            return out;
        }
        std::string File() const { return ReadFile(PerRunLogFileName(Dir.Path())); }
        TempDir Dir;
        FakeClock Clock;
        TEventLog Log;
        TLogIntake Intake;
    };
    std::mt19937 random(20240305);
    const std::string alphabet[] = {"a", "b", "\r", "\n", "-", "\x1b[H", std::string(3000, 'L')};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    for (int round = 0; round < 200; ++round) {
        std::string text;
        const int parts = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < parts; ++i)
            text += alphabet[pick(random)];
        // A lone "-" given whole is the separator; as received text it is a line.
        if (text == "-")
            continue;
        SCOPED_TRACE(testing::PrintToString(text.size() > 60 ? text.substr(0, 60) + "..." : text));
        TSide whole;
        whole.Intake.AddLogText(0, text, 0, 0);
        TSide cut;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = 1 + random() % 9;
            cut.Intake.AddReceivedText(0, std::string_view(text).substr(at, n), true);
            at += n;
        }
        cut.Intake.FlushHeldLine();
        ASSERT_FALSE(cut.Intake.HoldingLine());
        ASSERT_EQ(cut.Entries(), whole.Entries());
        ASSERT_EQ(cut.File(), whole.File());
    }
}

// Past the memory limit the oldest lines leave the view; one line in the
// notice colour says how many, and both files keep every line.
TEST_F(LogIntakeTest, LinesThatLeaveTheViewForTheLimitAreTold)
{
    MakeLogsFolder();
    constexpr std::size_t limit = 3u << 20;
    Intake.SetMemoryLimit(limit);
    Intake.SetNoticeColour(0x123456);
    const std::string told = LinesLeftViewText(TEventLog::EntriesPerBlock, limit, TLocaleFormats{});
    EXPECT_EQ(told, "65,536 older lines left the view to keep the log within 3 MB (Options > Log Memory "
                    "Limit...); both log files still hold them");
    int added = 0;
    {
        TLogBatch batch(Intake);
        do
            Intake.AddLogText(0, "row " + std::to_string(added++), 0, 0);
        while (added < 1'000'000 && Log.Entry(Log.Count() - 1).Text != told);
    }
    ASSERT_EQ(Log.Entry(Log.Count() - 1).Text, told);
    EXPECT_EQ(Log.Entry(Log.Count() - 1).Colour, 0x123456u);
    // The caller's last line is the one before it.
    EXPECT_EQ(Intake.LastEntryIndex(), Log.AbsoluteEnd() - 2);
    // The view starts at the oldest kept line; none but the notice is lost or doubled.
    EXPECT_EQ(Log.Entry(0).Text, "row " + std::to_string(TEventLog::EntriesPerBlock));
    EXPECT_EQ(Log.Count(), added + 1 - TEventLog::EntriesPerBlock);
    const std::string file = PerRun();
    EXPECT_EQ(static_cast<int>(std::count(file.begin(), file.end(), '\n')), added + 1);
    EXPECT_EQ(file.substr(0, 26), "05/03/2024 14:07:09\trow 0\r");
    Log.WaitForRelease();
}

} // namespace
