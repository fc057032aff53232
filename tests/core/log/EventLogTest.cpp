// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "core/log/EventLogger.h"
#include "support/LogFakes.h"

namespace {

constexpr double Second = 1.0 / 86400.0;

TEST(EventLog, CapacityGrowsBy32AndEntriesStayInPlace)
{
    FakeClock clock;
    TEventLog log(clock);
    EXPECT_EQ(log.Capacity(), 0);
    EXPECT_EQ(log.Add("first", 1, 0, 0), 0);
    EXPECT_EQ(log.Capacity(), 32);
    const TLogEntry first = log.Entry(0);
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(log.Add("x" + std::to_string(i), 0, 0, 0), i);
    EXPECT_EQ(log.Capacity(), 32);
    EXPECT_EQ(log.Add("33rd", 0, 0, 0), 32);
    EXPECT_EQ(log.Capacity(), 64);
    for (int i = 33; i < 200; ++i)
        log.Add("y", 0, 0, 0);
    EXPECT_EQ(log.Capacity(), 224);
    // Growing must not move the texts a caller may still hold.
    EXPECT_EQ(log.Entry(0).Text.data(), first.Text.data());
    EXPECT_EQ(first.Text, "first");
    EXPECT_EQ(log.Entry(32).Text, "33rd");

    log.Clear();
    EXPECT_EQ(log.Count(), 0);
    EXPECT_EQ(log.Capacity(), 0);
    EXPECT_EQ(log.Add("again", 0, 0, 0), 0);
    EXPECT_EQ(log.Capacity(), 32);
    EXPECT_EQ(log.Entry(0).Text, "again");
}

TEST(EventLog, AddFillsEveryField)
{
    FakeClock clock;
    TEventLog log(clock);
    log.Add("text", 0x00112233, 2, lfTimeMark | 0x100);
    const TLogEntry& e = log.Entry(0);
    EXPECT_EQ(e.Text, "text");
    EXPECT_EQ(e.Colour, 0x00112233u);
    EXPECT_EQ(e.Indent, 2);
    EXPECT_EQ(e.Flags, lfTimeMark | 0x100); // unknown bits are carried
    EXPECT_DOUBLE_EQ(e.Time, clock.Time);
}

TEST(EventLog, NoticeOverwritesOnlyADirectlyPrecedingNotice)
{
    FakeClock clock;
    TEventLog log(clock);
    EXPECT_EQ(log.Add("<1 bytes received>", 1, 0, lfReplaceable), 0); // empty log: new entry
    clock.AdvanceMs(500);
    EXPECT_EQ(log.Add("<2 bytes received>", 2, 3, lfReplaceable | lfTimeMark), 0);
    ASSERT_EQ(log.Count(), 1);
    const TLogEntry& notice = log.Entry(0);
    EXPECT_EQ(notice.Text, "<2 bytes received>");
    EXPECT_EQ(notice.Colour, 2u);
    EXPECT_EQ(notice.Indent, 3);
    EXPECT_EQ(notice.Flags, lfReplaceable | lfTimeMark);
    EXPECT_DOUBLE_EQ(notice.Time, clock.Time);

    EXPECT_EQ(log.Add("plain", 0, 0, 0), 1); // appended; the notice stays
    EXPECT_EQ(log.Entry(0).Text, "<2 bytes received>");
    EXPECT_EQ(log.Add("<3 bytes received>", 0, 0, lfReplaceable), 2); // after a plain entry: new
    EXPECT_EQ(log.Add("not a notice", 0, 0, 0), 3);
    EXPECT_EQ(log.Count(), 4);
}

// Entries 0 plain, 1 mark, 2 plain, 3 mark, 4 plain, stored 1, 2, 4, 8 s apart.
TEST(EventLog, DeltaTimeMeasuresFromTheNearestEarlierMark)
{
    FakeClock clock;
    TEventLog log(clock);
    const std::uint32_t flags[] = {0, lfTimeMark, 0, lfTimeMark, 0};
    const double gaps[] = {0, 1, 2, 4, 8};
    for (int i = 0; i < 5; ++i) {
        clock.AdvanceMs(gaps[i] * 1000);
        log.Add("e", 0, 0, flags[i]);
    }
    EXPECT_EQ(log.DeltaTime(0), 0);
    EXPECT_NEAR(log.DeltaTime(1), 1 * Second, 1e-9); // from entry 0
    EXPECT_NEAR(log.DeltaTime(2), 2 * Second, 1e-9); // from entry 1
    EXPECT_NEAR(log.DeltaTime(3), 6 * Second, 1e-9); // a mark measures from the mark before it
    EXPECT_NEAR(log.DeltaTime(4), 8 * Second, 1e-9); // from entry 3
}

TEST(EventLog, DeltaTimeWithoutMarksAndWithTheClockSetBack)
{
    FakeClock clock;
    TEventLog log(clock);
    log.Add("a", 0, 0, 0);
    clock.AdvanceMs(3000);
    log.Add("b", 0, 0, 0);
    clock.AdvanceMs(-10000);
    log.Add("c", 0, 0, 0);
    EXPECT_NEAR(log.DeltaTime(1), 3 * Second, 1e-9);
    EXPECT_NEAR(log.DeltaTime(2), -7 * Second, 1e-9);

    log.Clear(); // the first entry after a clear is a reference again
    log.Add("d", 0, 0, 0);
    clock.AdvanceMs(1000);
    log.Add("e", 0, 0, 0);
    EXPECT_NEAR(log.DeltaTime(1), 1 * Second, 1e-9);
}

TEST(EventLog, DeltaTimeFollowsANoticeThatChangedTheMarkFlag)
{
    FakeClock clock;
    TEventLog log(clock);
    log.Add("start", 0, 0, 0);
    clock.AdvanceMs(1000);
    log.Add("mark", 0, 0, lfTimeMark); // entry 1
    clock.AdvanceMs(1000);
    log.Add("<1 bytes received>", 0, 0, lfReplaceable); // entry 2
    clock.AdvanceMs(1000);
    log.Add("<2 bytes received>", 0, 0, lfReplaceable | lfTimeMark); // overwrites entry 2 as a mark
    clock.AdvanceMs(1000);
    log.Add("after", 0, 0, 0); // entry 3 measures from entry 2
    EXPECT_NEAR(log.DeltaTime(2), 2 * Second, 1e-9);
    EXPECT_NEAR(log.DeltaTime(3), 1 * Second, 1e-9);

    log.Add("<3 bytes received>", 0, 0, lfReplaceable | lfTimeMark); // entry 4, a mark
    clock.AdvanceMs(1000);
    log.Add("<4 bytes received>", 0, 0, lfReplaceable); // overwritten: no longer a mark
    clock.AdvanceMs(1000);
    log.Add("later", 0, 0, 0); // entry 5 measures from entry 2 again
    EXPECT_NEAR(log.DeltaTime(5), 3 * Second, 1e-9);
}

// Whatever the mix of marks, notices and clock jumps, the answer equals the
// plain backward scan.
TEST(EventLog, DeltaTimeAgreesWithABackwardScan)
{
    FakeClock clock;
    TEventLog log(clock);
    std::mt19937 random(12345);
    const std::uint32_t choices[] = {0, 0, 0, lfTimeMark, lfReplaceable, lfReplaceable | lfTimeMark};
    for (int i = 0; i < 3000; ++i) {
        clock.AdvanceMs(static_cast<double>(random() % 5000) - 1000);
        log.Add("e", 0, 0, choices[random() % 6]);
    }
    ASSERT_GT(log.Count(), 1000);
    for (int index = 0; index < log.Count(); ++index) {
        double expected = 0;
        for (int i = index - 1; i >= 0; --i) {
            if (i == 0 || (log.Entry(i).Flags & lfTimeMark) != 0) {
                expected = log.Entry(index).Time - log.Entry(i).Time;
                break;
            }
        }
        ASSERT_EQ(log.DeltaTime(index), expected) << "index " << index;
    }
}

// Texts and entries past the first block of each kind, a text too long for
// the shared blocks, and entries that must not move while the log grows.
TEST(EventLog, TextsSurviveGrowthAcrossBlocks)
{
    FakeClock clock;
    TEventLog log(clock);
    const auto textOf = [](int i) {
        return "line " + std::to_string(i) + std::string(70 + i % 13, 'a' + i % 26);
    };
    const int n = TEventLog::EntriesPerBlock + 100; // past one entry block and one text block
    const std::string huge(TEventLog::OwnBlockText + 1, 'h');
    const char* first = nullptr;
    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(log.Add(i == 500 ? std::string_view(huge) : std::string_view(textOf(i)), i, 0, 0), i);
        if (i == 0)
            first = log.Entry(0).Text.data();
    }
    EXPECT_EQ(log.Capacity(), (n + 31) / 32 * 32);
    EXPECT_EQ(log.Entry(0).Text.data(), first);
    for (int i = 0; i < n; ++i) {
        if (i == 500)
            ASSERT_EQ(log.Entry(i).Text, huge);
        else
            ASSERT_EQ(log.Entry(i).Text, textOf(i)) << i;
        ASSERT_EQ(log.Entry(i).Colour, static_cast<TColour>(i));
    }
}

// A run of notices reuses the bytes of the one it overwrites, and never those
// of the entries before it; the notice's own text may be handed back in.
TEST(EventLog, NoticeRunsReuseTheirBytesAndKeepTheEntriesBefore)
{
    FakeClock clock;
    TEventLog log(clock);
    log.Add("before", 0, 0, 0);
    log.Add("<1 bytes received>", 0, 0, lfReplaceable);
    const char* place = log.Entry(1).Text.data();
    for (int i = 2; i < 100000; ++i)
        log.Add("<" + std::to_string(i) + " bytes received>", 0, 0, lfReplaceable);
    EXPECT_EQ(log.Entry(1).Text, "<99999 bytes received>");
    EXPECT_EQ(log.Entry(1).Text.data(), place);
    log.Add(log.Entry(1).Text.substr(1), 0, 0, lfReplaceable); // its own bytes, shifted
    EXPECT_EQ(log.Entry(1).Text, "99999 bytes received>");
    log.Add("after", 0, 0, 0);
    EXPECT_EQ(log.Entry(0).Text, "before");
    EXPECT_EQ(log.Entry(1).Text, "99999 bytes received>");
    EXPECT_EQ(log.Entry(2).Text, "after");
}

TEST(EventLog, AddWithAGivenTimeAndAnEmptyText)
{
    FakeClock clock;
    TEventLog log(clock);
    const TDateTime when = EncodeDateTime(2020, 1, 2, 3, 4, 5, 6);
    log.Add("", 1, 0, 0, when);
    EXPECT_EQ(log.Entry(0).Time, when);
    EXPECT_EQ(log.Entry(0).Text, "");
}

// A cleared or abandoned log of many blocks is empty and takes entries again.
TEST(EventLog, ClearedAndAbandonedLogsStartOver)
{
    FakeClock clock;
    TEventLog log(clock);
    const std::string text(80, 'x');
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 200000; ++i) // some 24 MB: given back on the releaser's thread
            log.Add(text, 0, 0, i == 7 ? lfTimeMark : 0);
        if (round == 0)
            log.Clear();
        else
            log.AbandonStorage();
        EXPECT_EQ(log.Count(), 0);
        EXPECT_EQ(log.Capacity(), 0);
        clock.AdvanceMs(1000);
        EXPECT_EQ(log.Add("again", 0, 0, 0), 0);
        clock.AdvanceMs(1000);
        log.Add("next", 0, 0, 0);
        EXPECT_EQ(log.Entry(0).Text, "again");
        EXPECT_NEAR(log.DeltaTime(1), Second, 1e-9); // the old marks are gone
        log.Clear();
    }
    log.WaitForRelease();
}

} // namespace

namespace {

// A cleared view keeps its entries for an undo until the next clear; what
// came meanwhile follows them.
TEST(EventLog, UndoClearBringsTheClearedEntriesBack)
{
    FakeClock clock;
    TEventLog log(clock);
    log.Add("a", 0, 0, lfTimeMark);
    clock.AdvanceMs(1000);
    log.Add("b", 0, 0, 0);
    EXPECT_FALSE(log.CanUndoClear());
    const std::uint64_t generation = log.Generation();
    log.Clear(true);
    EXPECT_NE(log.Generation(), generation);
    EXPECT_EQ(log.Count(), 0);
    EXPECT_TRUE(log.CanUndoClear());
    clock.AdvanceMs(1000);
    EXPECT_EQ(log.Add("c", 0, 0, 0), 0);
    ASSERT_TRUE(log.UndoClear());
    ASSERT_EQ(log.Count(), 3);
    EXPECT_EQ(log.Entry(0).Text, "a");
    EXPECT_EQ(log.Entry(2).Text, "c");
    EXPECT_NEAR(log.DeltaTime(2), 2 * Second, 1e-9); // from the mark before the clear
    EXPECT_FALSE(log.UndoClear());

    // A second clear is the one an undo reverses; the first is gone for good.
    log.Clear(true);
    log.Add("d", 0, 0, 0);
    log.Clear(true);
    ASSERT_TRUE(log.UndoClear());
    ASSERT_EQ(log.Count(), 1);
    EXPECT_EQ(log.Entry(0).Text, "d");
    // A clear without undo, and ForgetCleared, leave nothing to bring back.
    log.Clear(false);
    EXPECT_FALSE(log.UndoClear());
    log.Add("e", 0, 0, 0);
    log.Clear(true);
    log.ForgetCleared();
    EXPECT_FALSE(log.UndoClear());
}

std::string Numbered(std::int64_t i)
{
    std::string text = std::to_string(i);
    text.resize(80, '.');
    return text;
}

// Past the limit the oldest blocks of entries leave the view; the rest reads
// on unchanged, and the storage stays near the limit.
TEST(EventLog, MemoryLimitDropsTheOldestBlocks)
{
    FakeClock clock;
    TEventLog log(clock);
    constexpr std::size_t limit = 32u << 20;
    log.SetMemoryLimit(limit);
    constexpr int lines = 1'000'000; // some 96 MB without the limit
    std::uint64_t trimmed = 0;
    for (int i = 0; i < lines; ++i) {
        log.Add(Numbered(i), 0, 0, 0);
        trimmed += log.TakeTrimmed();
        ASSERT_LE(log.StorageBytes(), limit + (8u << 20)) << i;
    }
    ASSERT_GT(trimmed, 0u);
    EXPECT_EQ(log.Count() + trimmed, static_cast<std::uint64_t>(lines));
    EXPECT_EQ(trimmed % TEventLog::EntriesPerBlock, 0u); // whole blocks
    EXPECT_EQ(log.Entry(0).Text, Numbered(static_cast<std::int64_t>(trimmed)));
    EXPECT_EQ(log.Entry(log.Count() - 1).Text, Numbered(lines - 1));
    EXPECT_EQ(log.DeltaTime(0), 0); // the oldest kept line is the reference
    log.WaitForRelease();
}

TEST(EventLogView, SeesWhatIsPublishedAtEachSync)
{
    FakeClock clock;
    TEventLog log(clock);
    log.Add("before", 1, 0, 0);
    TEventLogView view(log);
    EXPECT_EQ(view.Count(), 0);
    TEventLogView::TChange change = view.Sync();
    EXPECT_EQ(change.Added, 1);
    EXPECT_FALSE(change.Rebuilt);
    log.Add("<1 bytes received>", 2, 0, lfReplaceable);
    log.Add("<2 bytes received>", 2, 0, lfReplaceable);
    EXPECT_EQ(view.Count(), 1); // nothing new until the next Sync
    change = view.Sync();
    EXPECT_EQ(change.Added, 1);
    ASSERT_EQ(view.Count(), 2);
    EXPECT_EQ(view.Entry(1).Text, "<2 bytes received>");
    // The last row, a notice, is read through a copy: its overwrite shows at
    // the next Sync, as a replaced row.
    log.Add("<3 bytes received>", 2, 0, lfReplaceable);
    EXPECT_EQ(view.Entry(1).Text, "<2 bytes received>");
    change = view.Sync();
    EXPECT_TRUE(change.LastReplaced);
    EXPECT_EQ(change.Added, 0);
    EXPECT_EQ(view.Entry(1).Text, "<3 bytes received>");
    EXPECT_EQ(view.Entry(1).Colour, 2u);

    log.Clear();
    log.Add("after", 3, 0, 0);
    change = view.Sync();
    EXPECT_TRUE(change.Rebuilt);
    EXPECT_EQ(change.Added, 1);
    ASSERT_EQ(view.Count(), 1);
    EXPECT_EQ(view.Entry(0).Text, "after");
    EXPECT_EQ(view.DeltaTime(0), 0);
}

// A reader that has not moved on since a clear may still read what it
// showed: those blocks are given back only after its next Sync.
TEST(EventLogView, BlocksStayUntilTheReaderMovesOn)
{
    FakeClock clock;
    TEventLog log(clock);
    TEventLogView view(log);
    for (int i = 0; i < 3 * TEventLog::EntriesPerBlock; ++i)
        log.Add(Numbered(i), 0, 0, 0);
    view.Sync();
    const std::size_t full = log.StorageBytes();
    log.Clear();
    log.Add("new", 0, 0, 0);
    EXPECT_GE(log.StorageBytes(), full);
    EXPECT_EQ(view.Entry(5).Text, Numbered(5)); // still readable
    view.Sync();
    log.Collect();
    EXPECT_LT(log.StorageBytes(), full / 2);
    ASSERT_EQ(view.Count(), 1);
    EXPECT_EQ(view.Entry(0).Text, "new");
    log.WaitForRelease();
}

// One thread writes lines, notices, marks and clears while another reads:
// every entry a reader sees is complete and in order.
TEST(EventLogView, AReaderOnAnotherThreadSeesCompleteEntries)
{
    FakeClock clock;
    TEventLog log(clock);
    log.SetMemoryLimit(16u << 20);
    TEventLogView view(log);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 400'000; ++i) {
            if (i % 7 == 3)
                log.Add("<" + std::to_string(i) + " bytes received>", 5, 0, lfReplaceable);
            else
                log.Add(Numbered(i), 1, 0, i % 1000 == 0 ? lfTimeMark : 0);
            if (i % 100'000 == 99'999)
                log.Clear(i % 200'000 == 99'999);
            if (i % 4096 == 0)
                log.Collect();
        }
        done = true;
    });
    int rounds = 0;
    bool failed = false;
    while (!failed && (!done || rounds == 0)) {
        view.Sync();
        ++rounds;
        std::int64_t last = -1;
        for (std::int32_t row = 0; row < view.Count() && !failed; ++row) {
            const TLogEntry e = view.Entry(row);
            if (e.Colour == 5) {
                failed = e.Text.empty() || e.Text.front() != '<' || (e.Flags & lfReplaceable) == 0;
                continue;
            }
            const std::int64_t n = std::stoll(std::string(e.Text.substr(0, e.Text.find('.'))));
            failed = e.Text != Numbered(n) || n <= last || e.Colour != 1;
            last = n;
            (void)view.DeltaTime(row);
        }
    }
    writer.join();
    EXPECT_FALSE(failed);
    EXPECT_GT(rounds, 1);
    log.WaitForRelease();
}

} // namespace
