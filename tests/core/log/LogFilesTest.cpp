// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "core/log/LogFiles.h"
#include "core/log/PrivateFiles.h"
#include "support/OwnMount.h"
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

// ---- failures said, and on a disk that fills up ------------------------------

std::string FailureList(TLogFiles& files)
{
    std::string out;
    for (const TLogFileFailure& f : files.TakeFailures())
        out += LogFileFailureText(f) + "\n";
    return out;
}

std::string Said(const std::string& path, int error)
{
    return "Cannot write the log file " + path + ": " + std::strerror(error) + "\n";
}

TEST_F(LogFilesTest, EachFileSaysItsFailureOnceUntilItWorksAgain)
{
    MakeLogsFolder();
    const std::string perRun = PerRunLogFileName(Dir.Path());
    ASSERT_EQ(::mkdir(AppendLogFileName(Dir.Path()).c_str(), 0777), 0); // a folder in the way
    ASSERT_EQ(::symlink("/dev/full", perRun.c_str()), 0);
    Write(Files, "one");
    EXPECT_EQ(FailureList(Files), Said(perRun, ENOSPC) + Said(AppendLogFileName(Dir.Path()), EISDIR));
    Write(Files, "two");
    EXPECT_EQ(FailureList(Files), "");

    ASSERT_EQ(::unlink(perRun.c_str()), 0);
    Write(Files, "three"); // the per-run log works again
    EXPECT_EQ(FailureList(Files), "");
    ASSERT_EQ(::unlink(perRun.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", perRun.c_str()), 0);
    Write(Files, "four"); // and fails anew
    EXPECT_EQ(FailureList(Files), Said(perRun, ENOSPC));
}

// Each case fills a disk of 64 KiB: the rest of the lines is lost, each file
// says so once, the next write tries again, and a torn line is ended before
// the lines that follow it once there is room again.
TEST(LogFilesOnASmallDisk, AFullDiskIsSaidOnceAndATornLineEndedWhenThereIsRoomAgain)
{
    const std::string report = InOwnMount({}, [](const std::string& folder) -> std::string {
        const TDateTime time = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250);
        const std::string prefix = "05/03/2024 14:07:09\t";
        if (::mkdir((folder + "Logs").c_str(), 0700) != 0)
            return "mkdir failed";
        const std::string filler = folder + "filler";
        if (!WriteFile(filler, std::string(16u << 10, 'f')))
            return "filler not written";
        TLogFiles files(folder, TLocaleFormats{});
        files.Prepare(time);
        const std::string perRun = PerRunLogFileName(folder);
        const std::string append = AppendLogFileName(folder);
        const auto flood = [&] {
            std::string lines;
            for (int i = 0; i < 1500; ++i) {
                // 100 bytes a line: no page of the tmpfs ends at a line's end.
                std::string line = std::to_string(100000 + i) + std::string(72, 'x');
                files.Add(line, time);
                lines += prefix + line + "\r\n";
            }
            files.Flush();
            return lines;
        };
        std::string out;
        const auto check = [&out](bool ok, const std::string& what) {
            if (!ok)
                out += what + "\n";
        };

        const std::string flooded = flood();
        check(FailureList(files) == Said(perRun, ENOSPC) + Said(append, ENOSPC), "the first flood is said");
        const std::string torn = ReadFile(perRun);
        check(!torn.empty() && torn.size() < flooded.size() && flooded.compare(0, torn.size(), torn) == 0,
              "the per-run log keeps the lines' start in order");
        check(torn.back() != '\n', "the per-run log ends inside a line");

        files.Add("still full", time);
        files.Flush();
        check(FailureList(files).empty(), "a full disk is said once");

        if (::unlink(filler.c_str()) != 0)
            return "filler not removed";
        files.Add("room again", time);
        files.Flush();
        check(FailureList(files).empty(), "nothing to say once there is room");
        check(ReadFile(perRun) == torn + "\r\n" + prefix + "room again\r\n",
              "the torn line is ended before the next");
        check(HasLine(ReadFile(append), prefix + "room again"), "the all-runs log has its line on its own");

        flood();
        check(FailureList(files) == Said(perRun, ENOSPC) + Said(append, ENOSPC),
              "filled again after it worked: said again");
        return out;
    });
    if (report.rfind(OwnMountUnavailable, 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "");
}

// A home that cannot be written: no Logs can be made, and each file says why.
TEST(LogFilesOnASmallDisk, AReadOnlyHomeIsSaidOncePerFile)
{
    const std::string report = InOwnMount({64u << 10, true}, [](const std::string& folder) -> std::string {
        TLogFiles files(folder, TLocaleFormats{});
        files.Prepare(EncodeDateTime(2024, 3, 5, 14, 7, 9, 250));
        files.Add("line", EncodeDateTime(2024, 3, 5, 14, 7, 9, 250));
        files.Flush();
        std::string out = FailureList(files);
        files.Add("again", EncodeDateTime(2024, 3, 5, 14, 7, 9, 250));
        files.Flush();
        return out + FailureList(files);
    });
    if (report.rfind(OwnMountUnavailable, 0) == 0)
        GTEST_SKIP() << report;
    // The folder is the child's, and gone now; its name is the text's.
    const std::size_t logs = report.find("Logs/Lintrel.log");
    ASSERT_NE(logs, std::string::npos) << report;
    const std::string folder = report.substr(std::string("Cannot write the log file ").size(),
                                             logs - std::string("Cannot write the log file ").size());
    EXPECT_EQ(report, Said(PerRunLogFileName(folder), EROFS) + Said(AppendLogFileName(folder), EROFS));
}

// ---- the per-run log's claim when its name is taken away ---------------------

struct ReclaimCase {
    const char* Name;
    const char* Away; // what becomes of the first run's file: renamed to this, or deleted ("")
    bool SecondFirst; // the second run starts before the first writes again
    int FirstMovesTo; // the per-run log the first run writes then
    int SecondGets;   // the per-run log the second run claims
    friend void PrintTo(const ReclaimCase& c, std::ostream* os) { *os << c.Name; }
};

class PerRunReclaim : public LogFilesTest, public testing::WithParamInterface<ReclaimCase> {};

// Two runs in one process conflict as two processes do: flock locks belong to
// an open file, not to the process. Whatever happens to the first run's file,
// no two runs ever write one per-run log, and none empties another's.
TEST_P(PerRunReclaim, NoTwoRunsShareAPerRunLog)
{
    const ReclaimCase& c = GetParam();
    const std::string first = PerRunLogFileName(Dir.Path());
    Files.Prepare(Time);
    Write(Files, "first before");
    if (*c.Away != '\0')
        ASSERT_EQ(::rename(first.c_str(), Dir.File(c.Away).c_str()), 0);
    else
        ASSERT_EQ(::unlink(first.c_str()), 0);

    TLogFiles second(Dir.Path(), TLocaleFormats{});
    if (c.SecondFirst)
        second.Prepare(Time);
    Write(Files, "first after");
    if (!c.SecondFirst)
        second.Prepare(Time);
    Write(second, "second");

    EXPECT_EQ(Files.PerRunPath(), PerRunLogFileName(Dir.Path(), c.FirstMovesTo));
    EXPECT_EQ(second.PerRunPath(), PerRunLogFileName(Dir.Path(), c.SecondGets));
    EXPECT_EQ(ReadFile(Files.PerRunPath()), "05/03/2024 14:07:09\tfirst after\r\n");
    EXPECT_EQ(ReadFile(second.PerRunPath()), "05/03/2024 14:07:09\tsecond\r\n");
    if (*c.Away != '\0') {
        EXPECT_EQ(ReadFile(Dir.File(c.Away)), "05/03/2024 14:07:09\tfirst before\r\n");
    }
    EXPECT_EQ(FailureList(Files), "");
}

INSTANTIATE_TEST_SUITE_P(
    LogFiles, PerRunReclaim,
    testing::Values(ReclaimCase{"RenamedThenWrittenKeepsItsName", "Logs/Lintrel.log.1", false, 1, 2},
                    ReclaimCase{"DeletedThenWrittenKeepsItsName", "", false, 1, 2},
                    ReclaimCase{"DeletedAndTakenMovesOn", "", true, 2, 1},
                    ReclaimCase{"RenamedAndTakenMovesOn", "Logs/Lintrel.log.1", true, 2, 1},
                    // The first run's own old file, renamed to the next name,
                    // is still held by it and not taken for a free one.
                    ReclaimCase{"RenamedToTheNextNameIsNotEmptied", "Logs/Lintrel-2.log", true, 3, 1}),
    [](const testing::TestParamInfo<ReclaimCase>& row) { return row.param.Name; });

// ---- nobody else may read the logs -------------------------------------------

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

class ProcessUmask {
public:
    explicit ProcessUmask(mode_t mask) : FOld(::umask(mask)) {}
    ~ProcessUmask() { ::umask(FOld); }
    ProcessUmask(const ProcessUmask&) = delete;
    ProcessUmask& operator=(const ProcessUmask&) = delete;

private:
    mode_t FOld;
};

TEST_F(LogFilesTest, LogsAndItsFilesArePrivateWhateverTheUmask)
{
    for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
        SCOPED_TRACE(mask);
        const TempDir dir;
        {
            const ProcessUmask umask(mask);
            TLogFiles files(dir.Path(), TLocaleFormats{});
            files.Prepare(Time);
            Write(files, "line");
        }
        EXPECT_EQ(ModeOf(dir.File("Logs")), 0700u);
        EXPECT_EQ(ModeOf(PerRunLogFileName(dir.Path())), 0600u);
        EXPECT_EQ(ModeOf(AppendLogFileName(dir.Path())), 0600u);
    }
}

// What an older version left readable by all is made private at the start;
// what is not the program's, or not a plain file, is left alone.
TEST_F(LogFilesTest, PrepareTightensWhatOlderVersionsLeftReadable)
{
    ASSERT_EQ(::mkdir(Dir.File("Logs").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(Dir.File("Logs").c_str(), 0755), 0);
    const char* ours[] = {"Logs/Lintrel.log",    "Logs/Lintrel-7.log", "Logs/LintrelAppend.log",
                          "Logs/RecvOutput.bin", "Logs/LastRecv0.bin", "Logs/LastRecv1.bin",
                          "Logs/LastRecv2.bin",  "Logs/LastSend.bin"};
    for (const char* name : ours) {
        ASSERT_TRUE(WriteFile(Dir.File(name), "old"));
        ASSERT_EQ(::chmod(Dir.File(name).c_str(), 0644), 0);
    }
    ASSERT_EQ(::chmod(Dir.File("Logs/LastSend.bin").c_str(), 0444), 0); // read-only stays read-only
    ASSERT_TRUE(WriteFile(Dir.File("Logs/notes.txt"), "the user's"));
    ASSERT_EQ(::chmod(Dir.File("Logs/notes.txt").c_str(), 0644), 0);
    const TempDir elsewhere;
    ASSERT_TRUE(WriteFile(elsewhere.File("target"), "elsewhere"));
    ASSERT_EQ(::chmod(elsewhere.File("target").c_str(), 0644), 0);
    ASSERT_EQ(::symlink(elsewhere.File("target").c_str(), Dir.File("Logs/Lintrel-8.log").c_str()), 0);

    Files.Prepare(Time);
    EXPECT_EQ(ModeOf(Dir.File("Logs")), 0700u);
    for (const char* name : ours)
        EXPECT_EQ(ModeOf(Dir.File(name)), std::string(name) == "Logs/LastSend.bin" ? 0400u : 0600u) << name;
    EXPECT_EQ(ModeOf(Dir.File("Logs/notes.txt")), 0644u);
    EXPECT_EQ(ModeOf(elsewhere.File("target")), 0644u);
}

TEST(PrivateFiles, ProgramFileNames)
{
    for (const char* name : {"Lintrel.log", "Lintrel-2.log", "Lintrel-1000.log", "LintrelAppend.log",
                             "RecvOutput.bin", "LastRecv0.bin", "LastRecv2.bin", "LastSend.bin"})
        EXPECT_TRUE(IsProgramLogsFile(name)) << name;
    for (const char* name : {"Lintrel-.log", "Lintrel-2a.log", "Lintrel.log.1", "LastRecv3.bin", "x.log", ""})
        EXPECT_FALSE(IsProgramLogsFile(name)) << name;
}

} // namespace
