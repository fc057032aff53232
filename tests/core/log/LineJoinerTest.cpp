// SPDX-License-Identifier: MIT
#include "core/log/LineJoiner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/log/LogIntake.h"
#include "support/LogFakes.h"
#include "support/TempDir.h"

namespace {

// Checks that a stream cut into arbitrary chunks comes out of TLineJoiner as text that can be
// logged call by call. Feed plays a list of pieces through one joiner and collects what it hands
// on; the table compares that with exact strings. A further test bounds what is held during an
// endless line. The last one cuts random texts, logs the joiner's output through one IntakeModel
// and the uncut text through another, and expects equal entries.
struct TPiece {
    std::string Chunk;
    bool MoreWaiting;
};

// What the joiner hands on for the pieces in turn; "|flush" flushes instead,
// "|pause" tells it the stream paused.
std::vector<std::string> Feed(TLineJoiner& joiner, const std::vector<TPiece>& pieces)
{
    std::vector<std::string> out;
    std::string ready;
    for (const TPiece& p : pieces) {
        if (p.Chunk == "|pause") {
            joiner.Pause();
            continue;
        }
        const bool got =
            p.Chunk == "|flush" ? joiner.Flush(ready) : joiner.Take(p.Chunk, p.MoreWaiting, ready);
        // The string is reused from call to call, so a call that returns false must also leave it
        // empty; text left from an earlier piece fails here.
        EXPECT_EQ(got, !ready.empty());
        if (got)
            out.push_back(ready);
    }
    return out;
}

struct TJoinCase {
    const char* Name;
    std::vector<TPiece> Pieces;
    std::vector<std::string> Ready;
};

void PrintTo(const TJoinCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Either run alone fits the 8192 limit for a line, but joined they make 5000 + 4000 = 9000 and so
// the notice. They stand above the table because it copies them during initialisation, which runs
// in order of definition.
const std::string k5000(5000, 'a');
const std::string k4000(4000, 'b');

// The expected break on a flushed "-" follows from the intake, which takes a text of just "-" for
// a separator and "-\n" for a line. A dash that began a line after "x\r\n" therefore gets a "\n",
// while one that was a chunk of its own does not.
const TJoinCase kJoinCases[] = {
    {"WholeLinesPassAtOnce", {{"ab\r\ncd\r\n", true}}, {"ab\r\ncd\r\n"}},
    {"CutLineWaitsForItsEnd", {{"ab\r\ncd", true}, {"ef\r\ngh", false}}, {"ab\r\n", "cdef\r\ngh"}},
    {"PromptShowsWhenNothingWaits", {{"login: ", false}}, {"login: "}},
    {"HeldLineGoesWhenNothingMoreWaits", {{"ab", true}, {"cd", true}, {"ef", false}}, {"abcdef"}},
    {"CrAndLfCutApartAreOneBreak", {{"ab\r", true}, {"\ncd", false}}, {"ab\r", "cd"}},
    {"CompleteBreakTakesNoMore", {{"ab\r\n", true}, {"\ncd", false}}, {"ab\r\n", "\ncd"}},
    {"SenderCutIsKept", {{"ab\r", false}, {"\ncd", false}}, {"ab\r", "\ncd"}},
    {"FlushHandsOnTheHeldLine",
     {{"x\r\nyz", true}, {"|flush", false}, {"\r\n", false}},
     {"x\r\n", "yz", "\r\n"}},
    {"HeldDashIsALineNotASeparator", {{"x\r\n-", true}, {"|flush", false}}, {"x\r\n", "-\n"}},
    {"ChunkOfALoneDashStaysAsItIs", {{"-", false}}, {"-"}},
    // Held for its rest that never came, it is still the chunk as it was.
    {"HeldChunkOfALoneDashFlushedAsItIs", {{"-", true}, {"|flush", false}}, {"-"}},
    {"DashAfterAPauseFlushedAsItIs",
     {{"a\r\n", true}, {"|pause", false}, {"-", true}, {"|flush", false}},
     {"a\r\n", "-"}},
    {"DashRightAfterALineIsALine", {{"a\r\n", true}, {"-", true}, {"|flush", false}}, {"a\r\n", "-\n"}},
    {"DashJoinedAcrossChunksIsALine", {{"-", true}, {"-", true}, {"|flush", false}}, {"--"}},
    {"OverlongJoinedLineIsItsNotice",
     {{k5000, true}, {k4000 + "\r\nnext", false}},
     {"<9000 bytes received>\r\nnext"}},
    {"ClearScreenIsNotCounted",
     {{"\x1b[H" + std::string(8000, 'c'), true}, {std::string(192, 'c') + "\n", false}},
     {"\x1b[H" + std::string(8192, 'c') + "\n"}},
    {"OverlongAfterClearScreen",
     {{"\x1b[H" + std::string(9000, 'c'), true}, {"c", false}},
     {"\x1b[H<9001 bytes received>"}},
};

class LineJoinerCases : public testing::TestWithParam<TJoinCase> {};

TEST_P(LineJoinerCases, HandsOn)
{
    TLineJoiner joiner;
    EXPECT_EQ(Feed(joiner, GetParam().Pieces), GetParam().Ready);
    // Each row ends in a flush, a piece with nothing waiting or a complete line, so nothing may
    // remain held.
    EXPECT_FALSE(joiner.Holding());
}

INSTANTIATE_TEST_SUITE_P(LineJoiner, LineJoinerCases, testing::ValuesIn(kJoinCases),
                         [](const testing::TestParamInfo<TJoinCase>& row) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique.
                             return std::string(row.param.Name);
                         });

TEST(LineJoiner, HeldPartStaysBoundedWhateverTheLineLength)
{
    TLineJoiner joiner;
    std::string ready;
    const std::string chunk(4095, 'x');
    for (int i = 0; i < 1000; ++i) {
        EXPECT_FALSE(joiner.Take(chunk, true, ready));
        ASSERT_LE(joiner.HeldSize(), TLineJoiner::HeldLimit);
    }
    // The held text stops growing at the limit, but counting goes on: 1000 chunks of 4095 give the
    // 4095000 below, without the final "\n".
    EXPECT_EQ(joiner.HeldSize(), TLineJoiner::HeldLimit);
    ASSERT_TRUE(joiner.Take("\n", false, ready));
    EXPECT_EQ(ready, "<4095000 bytes received>\n");
}

// The log of a text fed to the intake in one call, and of the joiner's
// pieces fed in turn, entry by entry (text and flags).
class IntakeModel {
public:
    // With its files, as the window has them: else each would say that it
    // cannot be written.
    IntakeModel() : FLog(FClock), FIntake(FLog, FDir.Path(), TLocaleFormats{}, FClock)
    {
        FIntake.PrepareLogFiles();
    }
    void Add(const std::string& text) { FIntake.AddLogText(0, text, 0, 0); }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> out;
        // The flags go in front because a separator and a line of one dash have the same text.
        for (int i = 0; i < FLog.Count(); ++i)
            out.push_back(std::to_string(FLog.Entry(i).Flags) + ":" + std::string(FLog.Entry(i).Text));
        return out;
    }

private:
    // Members are built in this order and destroyed in reverse: the log and intake need the clock
    // and folder first, and the intake is gone before its folder.
    TempDir FDir;
    FakeClock FClock;
    TEventLog FLog;
    TLogIntake FIntake;
};

TEST(LineJoiner, AnyBufferCutLogsAsIfTheTextCameInOneChunk)
{
    std::mt19937 random(20240305);
    const std::string alphabet[] = {"a", "b", "\r", "\n", "-", "\x1b[H", std::string(3000, 'L')};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        // At least one part, since an empty text would log a time mark in one model and nothing in
        // the other.
        const int parts = 1 + static_cast<int>(random() % 12);
        for (int i = 0; i < parts; ++i)
            text += alphabet[pick(random)];
        // Cut where a small read buffer would, more always waiting but at the end.
        std::vector<TPiece> pieces;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = 1 + random() % 9;
            // With 10 bytes, at 7 and n 5, substr stops at the end and gives 3 bytes; 12 < 10 is
            // false, so just the last piece says that nothing waits.
            pieces.push_back({text.substr(at, n), at + n < text.size()});
            at += n;
        }
        SCOPED_TRACE(testing::PrintToString(text.size() > 60 ? text.substr(0, 60) + "..." : text));

        IntakeModel whole;
        whole.Add(text);
        IntakeModel joined;
        TLineJoiner joiner;
        // Each string is a call of its own, and the end of a call ends a line, so a part handed on
        // too early would show as an extra entry.
        for (const std::string& ready : Feed(joiner, pieces))
            joined.Add(ready);
        ASSERT_FALSE(joiner.Holding());
        ASSERT_EQ(joined.Entries(), whole.Entries());
    }
}

} // namespace
