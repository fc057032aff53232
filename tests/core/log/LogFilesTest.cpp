// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log/LogFiles.h"
#include "support/TempDir.h"

namespace {

const std::string Rule(80, '=');

class LogFilesTest : public testing::Test {
protected:
    LogFilesTest() : Files(Dir.Path(), TLocaleFormats{}) {}

    void MakeLogsFolder() { ASSERT_EQ(::mkdir(Dir.File("Logs").c_str(), 0777), 0); }
    std::string PerRun() const { return ReadFile(PerRunLogFileName(Dir.Path())); }
    std::string Appended() const { return ReadFile(AppendLogFileName(Dir.Path())); }
    // One line, in both files on return.
    void Write(TLogFiles& files, std::string_view text) { Write(files, text, Time); }
    static void Write(TLogFiles& files, std::string_view text, TDateTime time)
    {
        files.Add(text, time);
        files.Flush();
    }

    TDateTime Time = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
    TempDir Dir;
    TLogFiles Files;
};

TEST_F(LogFilesTest, FileNamesLieUnderLogs)
{
    EXPECT_EQ(PerRunLogFileName("/opt/x/"), "/opt/x/Logs/Lintrel.log");
    EXPECT_EQ(PerRunLogFileName("/opt/x/", 2), "/opt/x/Logs/Lintrel-2.log");
    EXPECT_EQ(PerRunLogFileName("/opt/x/", 13), "/opt/x/Logs/Lintrel-13.log");
    EXPECT_EQ(AppendLogFileName("/opt/x/"), "/opt/x/Logs/LintrelAppend.log");
}

TEST_F(LogFilesTest, PrepareCreatesLogsEmptiesPerRunAndAppendsTheHeader)
{
    std::string firstRun;
    {
        TLogFiles first(Dir.Path(), TLocaleFormats{});
        first.Prepare(Time); // creates the folder
        Write(first, "first run");
        firstRun = Appended();
    }

    const TDateTime later = EncodeDateTime(2024, 3, 6, 9, 5, 1, 0);
    Files.Prepare(later); // the folder exists now: fine
    EXPECT_EQ(Files.PerRunPath(), PerRunLogFileName(Dir.Path()));
    EXPECT_EQ(PerRun(), "");
    EXPECT_EQ(Appended(), firstRun + Rule + "\r\nNew Log Session: Wednesday, 6 March 2024 - 09:05:01\r\n" +
                              Rule + "\r\n");
    EXPECT_EQ(firstRun, Rule + "\r\nNew Log Session: Tuesday, 5 March 2024 - 14:07:09\r\n" + Rule +
                            "\r\n05/03/2024 14:07:09\tfirst run\r\n");

    Write(Files, "second run", later);
    EXPECT_EQ(PerRun(), "06/03/2024 09:05:01\tsecond run\r\n");
}

// Several windows at once: each run keeps a per-run log of its own, and all of
// them append to the shared log.
TEST_F(LogFilesTest, RunsAtTheSameTimeKeepTheirOwnPerRunLogs)
{
    Files.Prepare(Time);
    Write(Files, "first");

    auto second = std::make_unique<TLogFiles>(Dir.Path(), TLocaleFormats{});
    second->Prepare(Time);
    EXPECT_EQ(second->PerRunPath(), PerRunLogFileName(Dir.Path(), 2));
    Write(*second, "second");
    TLogFiles third(Dir.Path(), TLocaleFormats{});
    third.Prepare(Time);
    EXPECT_EQ(third.PerRunPath(), PerRunLogFileName(Dir.Path(), 3));
    Write(Files, "first again");

    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\tfirst\r\n05/03/2024 14:07:09\tfirst again\r\n");
    EXPECT_EQ(ReadFile(PerRunLogFileName(Dir.Path(), 2)), "05/03/2024 14:07:09\tsecond\r\n");
    const std::string header =
        Rule + "\r\nNew Log Session: Tuesday, 5 March 2024 - 14:07:09\r\n" + Rule + "\r\n";
    EXPECT_EQ(Appended(), header + "05/03/2024 14:07:09\tfirst\r\n" + header +
                              "05/03/2024 14:07:09\tsecond\r\n" + header +
                              "05/03/2024 14:07:09\tfirst again\r\n");

    // The second run ends: the next start takes its name again, emptied, and
    // leaves the running first and third alone.
    second.reset();
    TLogFiles fourth(Dir.Path(), TLocaleFormats{});
    fourth.Prepare(Time);
    EXPECT_EQ(fourth.PerRunPath(), PerRunLogFileName(Dir.Path(), 2));
    EXPECT_EQ(ReadFile(PerRunLogFileName(Dir.Path(), 2)), "");
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\tfirst\r\n05/03/2024 14:07:09\tfirst again\r\n");
}

TEST_F(LogFilesTest, AFreeFirstNameLeavesOlderNumberedLogsAlone)
{
    MakeLogsFolder();
    ASSERT_TRUE(WriteFile(PerRunLogFileName(Dir.Path()), "last run\r\n"));
    ASSERT_TRUE(WriteFile(PerRunLogFileName(Dir.Path(), 2), "a second window's run\r\n"));
    Files.Prepare(Time);
    EXPECT_EQ(Files.PerRunPath(), PerRunLogFileName(Dir.Path()));
    EXPECT_EQ(PerRun(), "");
    EXPECT_EQ(ReadFile(PerRunLogFileName(Dir.Path(), 2)), "a second window's run\r\n");
}

TEST_F(LogFilesTest, AnUnusableNameIsSkippedAndAMissingFolderKeepsTheFirstName)
{
    MakeLogsFolder();
    ASSERT_EQ(::mkdir(PerRunLogFileName(Dir.Path()).c_str(), 0777), 0); // a folder in the way
    Files.Prepare(Time);
    EXPECT_EQ(Files.PerRunPath(), PerRunLogFileName(Dir.Path(), 2));

    TempDir unwritable;
    ASSERT_TRUE(WriteFile(unwritable.File("Logs"), "a file, not a folder"));
    TLogFiles nowhere(unwritable.Path(), TLocaleFormats{});
    nowhere.Prepare(Time);
    EXPECT_EQ(nowhere.PerRunPath(), PerRunLogFileName(unwritable.Path()));
    Write(nowhere, "goes nowhere");
    EXPECT_EQ(ReadFile(unwritable.File("Logs")), "a file, not a folder");
}

TEST_F(LogFilesTest, FirstSecondAfterMidnightWritesTheDateOnly)
{
    MakeLogsFolder();
    Write(Files, "midnight", EncodeDateTime(2024, 3, 6, 0, 0, 0, 999));
    Write(Files, "a second later", EncodeDateTime(2024, 3, 6, 0, 0, 1, 0));
    EXPECT_EQ(PerRun(), "06/03/2024\tmidnight\r\n06/03/2024 00:00:01\ta second later\r\n");
}

TEST_F(LogFilesTest, MillisecondsInTheTimePatternAreNotReusedWithinASecond)
{
    MakeLogsFolder();
    TLocaleFormats locale;
    locale.LongTime = "HH:mm:ss.zzz";
    TLogFiles files(Dir.Path(), locale);
    Write(files, "a", Time);
    Write(files, "b", Time + 100.0 / 86400000);
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09.250\ta\r\n05/03/2024 14:07:09.350\tb\r\n");
}

TEST_F(LogFilesTest, AFileThatCannotBeOpenedDoesNotStopTheOther)
{
    MakeLogsFolder();
    ASSERT_EQ(::mkdir(PerRunLogFileName(Dir.Path()).c_str(), 0777), 0); // a folder in the way
    Write(Files, "line");
    EXPECT_EQ(Appended(), "05/03/2024 14:07:09\tline\r\n");
}

TEST_F(LogFilesTest, AFailedWriteIsSkippedAndTheFileOpenedAgainLater)
{
    MakeLogsFolder();
    const std::string perRun = PerRunLogFileName(Dir.Path());
    ASSERT_EQ(::symlink("/dev/full", perRun.c_str()), 0); // opens, but every write fails
    Write(Files, "lost");
    ASSERT_EQ(::unlink(perRun.c_str()), 0);
    Write(Files, "kept");
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\tkept\r\n");
    EXPECT_EQ(Appended(), "05/03/2024 14:07:09\tlost\r\n05/03/2024 14:07:09\tkept\r\n");
}

TEST_F(LogFilesTest, ALogFileDeletedMeanwhileIsCreatedAgain)
{
    MakeLogsFolder();
    Write(Files, "one");
    ASSERT_EQ(::unlink(PerRunLogFileName(Dir.Path()).c_str()), 0); // by hand
    ASSERT_EQ(::unlink(AppendLogFileName(Dir.Path()).c_str()), 0);

    Write(Files, "two");
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\ttwo\r\n");
    EXPECT_EQ(Appended(), "05/03/2024 14:07:09\ttwo\r\n");
}

// Renamed while open, as by hand or by a log rotation tool (which may put a
// fresh file under the old name): later lines go to the file of the name.
TEST_F(LogFilesTest, ALogFileRenamedMeanwhileIsOpenedAgainUnderItsName)
{
    MakeLogsFolder();
    const std::string perRun = PerRunLogFileName(Dir.Path());
    const std::string append = AppendLogFileName(Dir.Path());
    Write(Files, "one");
    ASSERT_EQ(::rename(perRun.c_str(), (perRun + ".1").c_str()), 0);
    ASSERT_EQ(::rename(append.c_str(), (append + ".1").c_str()), 0);
    ASSERT_TRUE(WriteFile(append, "")); // rotated: a new, empty file

    Write(Files, "two");
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\ttwo\r\n");
    EXPECT_EQ(Appended(), "05/03/2024 14:07:09\ttwo\r\n");
    EXPECT_EQ(ReadFile(perRun + ".1"), "05/03/2024 14:07:09\tone\r\n");
    EXPECT_EQ(ReadFile(append + ".1"), "05/03/2024 14:07:09\tone\r\n");
    // Left alone from then on, the file keeps its lines in order.
    Write(Files, "three");
    EXPECT_EQ(PerRun(), "05/03/2024 14:07:09\ttwo\r\n05/03/2024 14:07:09\tthree\r\n");
}

// Many parts for the writer thread, more than may wait for it at once: none
// is lost or reordered, each file gets every one, and what stays gathered is
// written by the end.
TEST_F(LogFilesTest, PartsHandedToTheWriterReachBothFilesInOrder)
{
    MakeLogsFolder();
    std::string expected;
    std::size_t written = 0; // what went to the writer so far
    for (int i = 0; i < 40000; ++i) {
        const std::string line = std::to_string(i) + std::string(80, 'x');
        Files.Add(line, Time);
        expected += "05/03/2024 14:07:09\t" + line + "\r\n";
        if (expected.size() - written >= TLogFiles::FlushBytes)
            written = expected.size();
        Files.FlushIfLong();
    }
    ASSERT_GE(written / TLogFiles::FlushBytes, 12u);
    Files.WaitForWrites();
    EXPECT_EQ(PerRun(), expected.substr(0, written));
    EXPECT_EQ(Appended(), expected.substr(0, written));
    Files.Flush();
    EXPECT_EQ(PerRun(), expected);
    EXPECT_EQ(Appended(), expected);
}

} // namespace
