// SPDX-License-Identifier: MIT
// Received lines the read buffer cut are kept whole, in the log and in both
// log files; everything else a chunk does stays as it was.

#include "core/app/Controller.h"

#include <gmock/gmock.h>

#include <algorithm>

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
        TNetConnector& c = *Controller().Connector();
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
    // it is read: every cut inside a line is the read buffer's. (Where a
    // reader catches up with its sender inside a line, the line is stored
    // as far as it came, as a prompt is.)
    std::uint32_t total = 0;
    for (std::size_t at = 0; at < file.size();) {
        std::size_t end = std::min(file.size(), at + 20000);
        end = file.find("\r\n", end == file.size() ? end - 2 : end) + 2;
        SendWhole(server, file.substr(at, end - at));
        total += static_cast<std::uint32_t>(end - at);
        ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived >= total; }));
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
    ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived >= 9008; }));
    EXPECT_THAT(TextsFrom(mark), ElementsAre("<9000 bytes received>", "next"));
    EXPECT_EQ(Entries()[mark].Colour, 3u);
    EXPECT_EQ(Entries()[mark].Flags, 0u);
    EXPECT_THAT(FileTexts("Lintrel.log", static_cast<std::size_t>(mark)),
                ElementsAre("<9000 bytes received>", "next"));
    // Counted and largest as the chunks came.
    EXPECT_EQ(Settings.biggestblockevergotten, 4094);

    // A prompt without a line break shows at once: nothing more waits.
    Receive(server, "login: ", 9015);
    EXPECT_EQ(Texts().back(), "login: ");
}

TEST_F(ControllerLines, BinaryChunkAfterACutStoresTheHeldPartFirst)
{
    Settings.BufferSize = 8; // 7 bytes a read
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    SendWhole(server, "abc\r\nde\x01\x02");
    ASSERT_TRUE(PollUntil([&] { return Controller().BytesReceived >= 9; }));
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
    EXPECT_TRUE(Controller().WMTimer()); // more waits
    EXPECT_EQ(Log.Count(), mark);        // and so does the cut line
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
    // both wait before the poll, and each is still an entry of its own.
    ASSERT_TRUE(server.Reply("ab"));
    ASSERT_TRUE(server.Reply("cd"));
    Controller().WMTimer();
    EXPECT_EQ(Controller().BytesReceived, 4u);
    EXPECT_THAT(TextsFrom(mark), ElementsAre("ab", "cd"));
}

} // namespace
