// SPDX-License-Identifier: MIT
// Received lines the read buffer cut are kept whole, in the log and in both
// log files; everything else a chunk does stays as it was.

#include "core/app/Controller.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <thread>

#include "core/app/AppFakes.h"
#include "support/LoopbackServer.h"

using testing::ElementsAre;

namespace {

class ControllerLines : public ControllerFixture {
protected:
    // Sends, then waits until every byte waits on the socket, so that the
    // cuts the test means are the read buffer's.
    void SendWhole(LoopbackTcpServer& server, const std::string& bytes)
    {
        ASSERT_TRUE(server.Send(bytes));
        TNetConnector& c = *Engine().Connector();
        const auto end = std::chrono::steady_clock::now() + kLoopbackWait;
        while (c.BytesAvailable(c.Socket) < static_cast<std::int32_t>(bytes.size()))
            ASSERT_LT(std::chrono::steady_clock::now(), end);
    }
    // The texts of a log file's lines from line `from` on (date, time and TAB cut off).
    std::vector<std::string> FileTexts(const std::string& name, std::size_t from) const
    {
        const std::string file = ReadFile(Dir.File("Logs/" + name));
        std::vector<std::string> texts;
        std::size_t at = 0;
        for (std::size_t i = 0; at < file.size(); ++i) {
            const std::size_t end = file.find("\r\n", at);
            if (i >= from) {
                const std::size_t tab = file.find('\t', at);
                texts.push_back(file.substr(tab + 1, end - tab - 1));
            }
            at = end + 2;
        }
        return texts;
    }
};

TEST_F(ControllerLines, LargeFileKeepsEveryLineWhole)
{
    // 200,000 lines, 13.4 MB, read in 4,094-byte chunks: about 3,300 of the
    // lines end in the chunk after the one they begin in.
    std::vector<std::string> lines;
    std::string file;
    for (int i = 0; i < 200000; ++i) {
        std::string line = "line " + std::to_string(i) + " ";
        line.resize(65, static_cast<char>('a' + i % 26));
        file += line + "\r\n";
        lines.push_back(std::move(line));
    }
    ASSERT_EQ(file.size(), 13400000u);
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    const std::size_t fileMark = static_cast<std::size_t>(mark) + 3; // the append log's session header

    // The sender pauses only at line ends, and each piece is all there before
    // it is read: every cut inside a line is the read buffer's.
    std::uint32_t total = 0;
    for (std::size_t at = 0; at < file.size();) {
        std::size_t end = std::min(file.size(), at + 20000);
        end = file.find("\r\n", end == file.size() ? end - 2 : end) + 2;
        SendWhole(server, file.substr(at, end - at));
        total += static_cast<std::uint32_t>(end - at);
        ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived() >= total; }));
        at = end;
    }
    EXPECT_EQ(Log.Count() - mark, 200000);
    const std::vector<std::string> logged = TextsFrom(mark);
    const auto broken = std::mismatch(logged.begin(), logged.end(), lines.begin(), lines.end());
    EXPECT_TRUE(broken.first == logged.end()) << "line " << (broken.first - logged.begin()) << " broken";
    EXPECT_TRUE(FileTexts("Lintrel.log", static_cast<std::size_t>(mark)) == lines);
    EXPECT_TRUE(FileTexts("LintrelAppend.log", fileMark) == lines);
}

TEST_F(ControllerLines, JoinedLineFollowsTheLogRulesAsIfItCameAtOnce)
{
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    // Three chunks with the default buffer: too long for the log, as if
    // read with a buffer that holds it whole.
    SendWhole(server, std::string(9000, 'x') + "\r\nnext\r\n");
    ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived() >= 9008; }));
    EXPECT_THAT(TextsFrom(mark), ElementsAre("<9000 bytes received>", "next"));
    EXPECT_EQ(Entries()[mark].Colour, 3u);
    EXPECT_EQ(Entries()[mark].Flags, 0u);
    EXPECT_THAT(FileTexts("Lintrel.log", static_cast<std::size_t>(mark)),
                ElementsAre("<9000 bytes received>", "next"));
    // Counted and largest as the chunks came.
    EXPECT_EQ(Engine().BiggestBlock(), 4094);

    // A prompt without a line break shows once nothing more has come.
    Receive(server, "login: ", 9015);
    EXPECT_EQ(Texts().back(), "login: ");
}

// A line the reads end inside, with nothing more on its way, is stored as
// it is once it has waited the grace time for its rest: a prompt shows.
TEST_F(ControllerLines, PromptWithoutALineBreakShowsWithinTheGraceTime)
{
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    SendWhole(server, "Password: ");
    const auto arrived = std::chrono::steady_clock::now();
    ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived() >= 10; }));
    EXPECT_TRUE(Intake.HoldingLine());
    EXPECT_EQ(Log.Count(), mark); // not yet: its rest may come
    ASSERT_TRUE(PollUntil([&] { return Log.Count() > mark; }, std::chrono::seconds(2)));
    const auto waited = std::chrono::steady_clock::now() - arrived;
    EXPECT_THAT(TextsFrom(mark), ElementsAre("Password: "));
    EXPECT_FALSE(Intake.HoldingLine());
    EXPECT_GE(waited, std::chrono::milliseconds(HeldLineGraceMs - 1));
    // The grace time and a round of the loop; a loaded machine gets some slack.
    EXPECT_LT(waited, std::chrono::milliseconds(HeldLineGraceMs + 150));
}

TEST_F(ControllerLines, BinaryChunkAfterACutStoresTheHeldPartFirst)
{
    Settings.BufferSize = 8; // 7 bytes a read
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    SendWhole(server, "abc\r\nde\x01\x02");
    ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived() >= 9; }));
    EXPECT_THAT(TextsFrom(mark), ElementsAre("abc", "de", "<2 bytes received>"));
    EXPECT_EQ(Entries().back().Flags, lfReplaceable);
}

TEST_F(ControllerLines, LineHeldWhenThePollStopsEarlyIsStoredBeforeTheClose)
{
    Settings.BufferSize = 8;
    Controller().PrepareConnector = [](TNetConnectorIrc& c) { c.PollBudgetMs = 0; }; // one chunk a poll
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    SendWhole(server, "abcdefghijk");
    ServeConnectionOnce(Loop, Controller(), 5);
    EXPECT_EQ(Controller().BytesReceived(), 7u);
    EXPECT_TRUE(Engine().Connector()->PollStoppedEarly()); // more waits
    EXPECT_EQ(Log.Count(), mark);                          // and so does the cut line
    Controller().CloseConnection();
    EXPECT_THAT(TextsFrom(mark), ElementsAre("abcdefg", "Connection terminated", "-"));
}

TEST_F(ControllerLines, DatagramsAreNeverJoined)
{
    Settings.ActiveProtocol = TProtocol::Udp;
    LoopbackUdpServer server;
    Controller().SubmitCommand(LoopbackTarget(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    Controller().SubmitCommand("hi");
    ASSERT_TRUE(server.WaitForDatagrams(1));
    const std::int32_t mark = Log.Count();
    // On loopback a datagram waits at the receiver once its send returns:
    // both wait before the read, and each is an entry of its own at once,
    // without a wait for more.
    ASSERT_TRUE(server.Reply("ab"));
    ASSERT_TRUE(server.Reply("cd"));
    ServeConnectionOnce(Loop, Controller(), 100);
    EXPECT_EQ(Controller().BytesReceived(), 4u);
    EXPECT_FALSE(Intake.HoldingLine());
    EXPECT_THAT(TextsFrom(mark), ElementsAre("ab", "cd"));
}

// A line still held for its rest when the connection ends is stored before
// the lines of the end, and in both files; at exit too, where the end logs
// nothing.
TEST_F(ControllerLines, HeldLineIsStoredAtCloseAndAtShutdown)
{
    for (const bool shutdown : {false, true}) {
        SCOPED_TRACE(shutdown ? "shutdown" : "close");
        LoopbackTcpServer server;
        Connect(server);
        const std::int32_t mark = Log.Count();
        const std::size_t fileMark = FileTexts("Lintrel.log", 0).size();
        const std::uint32_t total = Controller().BytesReceived() + 15;
        ASSERT_TRUE(server.Send("whole\r\nno break"));
        // Ends with the round that read it: the grace time has not passed.
        ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived() >= total; }));
        ASSERT_TRUE(Intake.HoldingLine());
        ASSERT_THAT(TextsFrom(mark), ElementsAre("whole"));
        if (shutdown) {
            Engine().Shutdown();
            EXPECT_THAT(TextsFrom(mark), ElementsAre("whole", "no break"));
            EXPECT_THAT(FileTexts("Lintrel.log", fileMark), ElementsAre("whole", "no break"));
            EXPECT_TRUE(server.WaitForPeerClosed());
        } else {
            Controller().CloseConnection();
            EXPECT_THAT(TextsFrom(mark), ElementsAre("whole", "no break", "Connection terminated", "-"));
            EXPECT_THAT(FileTexts("Lintrel.log", fileMark),
                        ElementsAre("whole", "no break", "Connection terminated", "-"));
        }
        EXPECT_FALSE(Intake.HoldingLine());
        EXPECT_EQ(Entries()[static_cast<std::size_t>(mark) + 1].Colour, 3u);
    }
}

// 100,000 lines of 100 characters sent at once: wherever the reads cut
// them, and wherever the stream pauses for the receive window, every line
// is stored whole. Five bursts, each one checked.
TEST_F(ControllerLines, BurstOfLinesSentAtOnceStoresNoBrokenLine)
{
    LoopbackTcpServer server;
    Connect(server);
    for (int burst = 0; burst < 5; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        std::string bytes;
        bytes.reserve(100000 * 102);
        for (int i = 0; i < 100000; ++i) {
            std::string line = std::to_string(burst) + ":" + std::to_string(i) + " ";
            line.resize(100, static_cast<char>('a' + (i + burst) % 26));
            bytes += line + "\r\n";
        }
        const std::int32_t mark = Log.Count();
        const std::uint32_t total = Controller().BytesReceived() + static_cast<std::uint32_t>(bytes.size());
        bool sent = false;
        std::thread sender([&] { sent = server.Send(bytes, std::chrono::seconds(30)); });
        const bool received =
            PollUntil([&] { return Controller().BytesReceived() >= total; }, std::chrono::seconds(30));
        sender.join();
        ASSERT_TRUE(sent);
        ASSERT_TRUE(received);
        Settle();
        EXPECT_EQ(Log.Count() - mark, 100000);
        int broken = 0;
        std::int32_t firstBroken = -1;
        for (std::int32_t i = 0; i < std::min(100000, Log.Count() - mark); ++i) {
            const std::string_view text = Log.Entry(mark + i).Text;
            if (text != std::string_view(bytes).substr(static_cast<std::size_t>(i) * 102, 100)) {
                ++broken;
                if (firstBroken < 0)
                    firstBroken = i;
            }
        }
        EXPECT_EQ(broken, 0) << "first at line " << firstBroken << ": "
                             << (firstBroken < 0 ? "" : std::string(Log.Entry(mark + firstBroken).Text));
    }
}

} // namespace
