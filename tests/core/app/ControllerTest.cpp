// SPDX-License-Identifier: MIT
#include "core/app/Controller.h"

#include <gmock/gmock.h>

#include "core/app/AppFakes.h"
#include "support/LoopbackServer.h"

using testing::ElementsAre;
using testing::MatchesRegex;
using testing::StartsWith;

namespace {

using ControllerTest = ControllerFixture;

TEST(PassLineTest, MasksOnlyFiveCharacterPrefixInAnyCase)
{
    EXPECT_EQ(MaskPassLine("PASS secret"), "PASS ******");
    EXPECT_EQ(MaskPassLine("pAsS x"), "pAsS *");
    EXPECT_EQ(MaskPassLine("PASS "), "PASS ");
    EXPECT_EQ(MaskPassLine("PASS"), "PASS");
    EXPECT_EQ(MaskPassLine("PASSWORD"), "PASSWORD");
    EXPECT_FALSE(IsPassLine(" PASS x"));
}

// ---- recent commands ----------------------------------------------------

TEST_F(ControllerTest, RecentCommandsMoveToNewestSkipPasswordsAndKeep32)
{
    auto& c = Controller();
    c.RememberCommand("a");
    c.RememberCommand("b");
    c.RememberCommand("a");
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("b", "a"));
    c.RememberCommand("A"); // case matters
    c.RememberCommand("pass hidden");
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("b", "a", "A"));
    EXPECT_EQ(c.Recent.Index(), 3);

    Settings.RecentCommands.clear();
    for (int i = 0; i < 33; ++i)
        c.RememberCommand("line " + std::to_string(i));
    ASSERT_EQ(Settings.RecentCommands.size(), 32u);
    EXPECT_EQ(Settings.RecentCommands.front(), "line 1");
    EXPECT_EQ(Settings.RecentCommands.back(), "line 32");
    EXPECT_EQ(c.Recent.Index(), 32);
}

TEST_F(ControllerTest, StartsHistoryAfterLoadedCommands)
{
    Settings.RecentCommands = {"x", "y", "z"};
    EXPECT_EQ(Controller().Recent.Index(), 3);
}

// ---- idle lines -----------------------------------------------------------

TEST_F(ControllerTest, IdleLineWithoutHostOnlySetsLastTarget)
{
    Settings.LastServer = "old";
    Controller().SubmitCommand(":8080");
    EXPECT_EQ(Settings.LastServer, "");
    EXPECT_EQ(Settings.LastPort, 8080);
    Controller().SubmitCommand("");
    EXPECT_EQ(Settings.LastPort, 8080);
    EXPECT_THAT(Texts(), ElementsAre("No host found in target: :8080"));
    // The refused target comes back with Up, to be put right; the empty line is none.
    EXPECT_THAT(Settings.RecentCommands, ElementsAre(":8080"));
    EXPECT_FALSE(Controller().Connected());
}

TEST_F(ControllerTest, TypedTargetConnectsLogsInOrderAndCloses)
{
    LoopbackTcpServer server;
    Settings.LastPort = server.Port(); // the preset port fills a target without one
    Controller().SubmitCommand("127.0.0.1");
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    EXPECT_EQ(Engine().Snapshot().State, TConnectionState::Connected);
    EXPECT_EQ(Host.Busy, 0);
    EXPECT_GT(Host.BusyCalls, 0);
    EXPECT_EQ(Settings.LastServer, "127.0.0.1");
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("127.0.0.1"));
    EXPECT_EQ(Controller().Recent.Index(), 1);
    EXPECT_EQ(Engine().Connector()->BufferSize, 4095);

    Controller().CloseConnection();
    EXPECT_FALSE(Controller().Connected());
    EXPECT_EQ(Engine().Snapshot().State, TConnectionState::Idle);
    EXPECT_EQ(Host.Busy, 0);

    const auto e = Entries();
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[0], (TShownEntry{"Starting connection attempt to server: " + LoopbackTarget(server.Port()), 1,
                                 lfTimeMark}));
    EXPECT_THAT(e[1].Text,
                MatchesRegex("Socket: [0-9]+ \\| Transmission Control Protocol \\(TCP\\) \\| Stream"));
    EXPECT_THAT(e[2].Text, MatchesRegex("Connection accepted by the server\\. \\(Latency: ~[0-9]+ ms\\)"));
    EXPECT_EQ(e[1].Colour, 1u);
    EXPECT_EQ(e[2].Colour, 1u);
    EXPECT_EQ(e[3], (TShownEntry{"Connection terminated", 1, 0}));
    EXPECT_EQ(e[4], (TShownEntry{"-", SeparatorColour, lfSeparator}));
    EXPECT_TRUE(server.WaitForPeerClosed());
}

TEST_F(ControllerTest, FailedConnectEndsIdleButIsRemembered)
{
    const std::uint16_t port = RefusedPort();
    Controller().SubmitCommand(LoopbackTarget(port));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Idle());
    EXPECT_EQ(Engine().Snapshot().State, TConnectionState::Idle);
    EXPECT_EQ(Host.Busy, 0);
    EXPECT_THAT(Settings.RecentCommands, ElementsAre(LoopbackTarget(port)));
    const auto e = Entries();
    // The connector's own clean-up adds the shutdown error of the unconnected socket.
    ASSERT_EQ(e.size(), 6u) << testing::PrintToString(e);
    EXPECT_EQ(e[0].Text, "Starting connection attempt to server: " + LoopbackTarget(port));
    EXPECT_THAT(e[1].Text, StartsWith("Socket: "));
    EXPECT_EQ(e[2], (TShownEntry{"connect = -1; WSAError = 111; \"Connection refused\";", 4, 0}));
    EXPECT_THAT(e[3].Text, StartsWith("shutdown = -1; WSAError = 107;"));
    EXPECT_EQ(e[3].Colour, 4u);
    EXPECT_EQ(e[4], (TShownEntry{"Connection terminated", 1, 0}));
    EXPECT_EQ(e[5], (TShownEntry{"-", SeparatorColour, lfSeparator}));
}

TEST_F(ControllerTest, TargetWithUserAndPasswordLogsInAfterConnecting)
{
    LoopbackTcpServer server;
    Settings.CRLFTerminateCommands = true;
    Controller().SubmitCommand("ftp://bob:s3cret@127.0.0.1:" + std::to_string(server.Port()) + "/pub");
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    ASSERT_TRUE(server.WaitForBytes(23));
    EXPECT_EQ(server.Received(), "USER bob\r\nPASS s3cret\r\n");
    EXPECT_THAT(TextsFrom(3), ElementsAre("USER bob", "PASS ******"));
    EXPECT_EQ(Entries()[4].Colour, 2u);
    // Neither the target nor the PASS line is kept.
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("USER bob"));
    EXPECT_EQ(Controller().Recent.Index(), 1);
    EXPECT_EQ(Controller().BytesSent(), 23u);
}

TEST_F(ControllerTest, TargetWithPasswordSendsNothingWhenConnectFails)
{
    Settings.RecentCommands = {"old"};
    Controller().SubmitCommand("bob:pw@127.0.0.1:" + std::to_string(RefusedPort()));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(Controller().Idle());
    for (const std::string& t : Texts())
        EXPECT_THAT(t, testing::Not(StartsWith("USER"))) << t;
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("old"));
    EXPECT_EQ(Controller().Recent.Index(), 1);
    EXPECT_EQ(Controller().BytesSent(), 0u);
}

TEST_F(ControllerTest, TargetWithUserOnlySendsUserAndIsRemembered)
{
    LoopbackTcpServer server;
    const std::string target = "bob@127.0.0.1:" + std::to_string(server.Port());
    Controller().SubmitCommand(target);
    ASSERT_TRUE(FinishAttempt());
    // A login line gets its CR LF even with the option off.
    ASSERT_TRUE(server.WaitForBytes(10));
    EXPECT_EQ(server.Received(), "USER bob\r\n");
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("USER bob", target));
}

// ---- sending ------------------------------------------------------------

TEST_F(ControllerTest, SendsDecodedBytesEchoesAsTypedAndCounts)
{
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF on" : "CR LF off");
        LoopbackTcpServer server;
        Settings.CRLFTerminateCommands = crlf;
        Connect(server);
        const std::uint32_t before = Controller().BytesSent();
        const std::int32_t mark = Log.Count();
        Controller().SubmitCommand("GET /\\t\\n");
        const std::string wire = crlf ? "GET /\t\r\n\r\n" : "GET /\t\r\n";
        ASSERT_TRUE(server.WaitForBytes(wire.size()));
        EXPECT_EQ(server.Received(), wire);
        EXPECT_EQ(Controller().BytesSent() - before, wire.size());
        ASSERT_EQ(Log.Count(), mark + 1);
        EXPECT_EQ(Entries().back(), (TShownEntry{"GET /\\t\\n", 2, 0}));
        EXPECT_EQ(Settings.RecentCommands.back(), "GET /\\t\\n");
        // Changing the option while connected waits for the next connection.
        Settings.CRLFTerminateCommands = !crlf;
        server.ClearReceived();
        Controller().SubmitCommand("x");
        ASSERT_TRUE(server.WaitForBytes(crlf ? 3 : 1));
        EXPECT_EQ(server.Received(), crlf ? "x\r\n" : "x");
        Controller().CloseConnection();
    }
}

TEST_F(ControllerTest, PassLinesAreMaskedInAnyCaseAndNotRemembered)
{
    LoopbackTcpServer server;
    Connect(server);
    Controller().SubmitCommand("pass hunter2");
    Controller().SubmitCommand("PASS");
    ASSERT_TRUE(server.WaitForBytes(16));
    EXPECT_EQ(server.Received(), "pass hunter2PASS");
    EXPECT_THAT(TextsFrom(3), ElementsAre("pass *******", "PASS"));
    EXPECT_THAT(Settings.RecentCommands, ElementsAre(LoopbackTarget(server.Port()), "PASS"));
}

TEST_F(ControllerTest, EmptyLineIsSentOnlyWithControlHeld)
{
    LoopbackTcpServer server;
    Settings.CRLFTerminateCommands = true;
    Connect(server);
    const std::int32_t mark = Log.Count();
    Controller().SubmitCommand("");
    EXPECT_EQ(Log.Count(), mark);
    EXPECT_EQ(Controller().BytesSent(), 0u);
    EXPECT_EQ(Settings.RecentCommands.back(), "");

    Host.ControlDown = true;
    Controller().SubmitCommand("");
    ASSERT_TRUE(server.WaitForBytes(2));
    EXPECT_EQ(server.Received(), "\r\n");
    EXPECT_EQ(Controller().BytesSent(), 2u);
    ASSERT_EQ(Log.Count(), mark + 1);
    EXPECT_EQ(Entries().back().Text, "");
    EXPECT_EQ(Entries().back().Colour, 2u);
    EXPECT_THAT(Settings.RecentCommands, ElementsAre(LoopbackTarget(server.Port()), ""));
}

TEST_F(ControllerTest, SendingARecalledLineMovesItToNewest)
{
    LoopbackTcpServer server;
    Settings.RecentCommands = {"one", "two"};
    Connect(server);
    Controller().SubmitCommand("one");
    EXPECT_THAT(Settings.RecentCommands, ElementsAre("two", LoopbackTarget(server.Port()), "one"));
    EXPECT_EQ(Controller().Recent.Index(), 3);
}

TEST_F(ControllerTest, SendFailureLogsOneErrorLineAndStaysConnected)
{
    // A connected UDP socket learns of the closed port from the first
    // datagram; the next send reports it.
    Settings.ActiveProtocol = TProtocol::Udp;
    Controller().SubmitCommand(LoopbackTarget(RefusedPort()));
    ASSERT_TRUE(Controller().Connected()); // a UDP connect only fixes the peer
    Controller().SubmitCommand("first");
    const std::uint32_t sent = Controller().BytesSent();
    const std::int32_t mark = Log.Count();
    Controller().SubmitCommand("second");
    ASSERT_EQ(Log.Count(), mark + 1);
    EXPECT_EQ(Entries().back(), (TShownEntry{"send = 0; WSAError = 111; \"Connection refused\";", 4, 0}));
    EXPECT_EQ(Controller().BytesSent(), sent);
    EXPECT_TRUE(Controller().Connected());
    EXPECT_EQ(Settings.RecentCommands.back(), "second");
}

// ---- receiving ------------------------------------------------------------

TEST_F(ControllerTest, ReceivedTextIsSplitAndBinaryRunsShareOneNotice)
{
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    Receive(server, "hello\r\nworld\r\n", 14);
    Receive(server, std::string("abc\0", 4), 18);
    Receive(server, std::string("\x01\x02", 2), 20);
    Receive(server, std::string("\x03\x04\x05", 3), 23);
    Receive(server, "between", 30);
    Receive(server, std::string("x\0y", 3), 33);
    EXPECT_THAT(TextsFrom(mark),
                ElementsAre("hello", "world", "abc", "<3 bytes received>", "between", "<3 bytes received>"));
    const auto e = Entries();
    EXPECT_EQ(e[mark].Colour, 3u);
    EXPECT_EQ(e[mark + 3].Flags & lfReplaceable, lfReplaceable);
    EXPECT_EQ(Controller().BytesReceived(), 33u);
    EXPECT_EQ(Engine().BiggestBlock(), 14);
}

TEST_F(ControllerTest, PingIsAnsweredWithoutCountingOrRemembering)
{
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    Receive(server, "PING :irc.test\r\n", 16);
    ASSERT_TRUE(server.WaitForBytes(16));
    EXPECT_EQ(server.Received(), "PONG :irc.test\r\n");
    EXPECT_THAT(TextsFrom(mark), ElementsAre("PING :irc.test", "PONG :irc.test"));
    EXPECT_EQ(Entries().back().Colour, 2u);
    EXPECT_EQ(Controller().BytesSent(), 0u);
    EXPECT_THAT(Settings.RecentCommands, ElementsAre(LoopbackTarget(server.Port())));
}

// A flood is read a slice at a time: work posted while a read is under way
// (a request from the window) runs once that slice is over, long before the
// flood is.
TEST_F(ControllerTest, FloodIsReadInSlicesAndTheLoopAnswersMeanwhile)
{
    LoopbackTcpServer server;
    Settings.BufferSize = 16; // small reads: the reader never catches up with the flood
    Connect(server);
    TNetConnectorIrc* connector = Engine().Connector();
    auto engineOnData = connector->OnData;
    using TClock = std::chrono::steady_clock;
    bool waiting = false;
    int answers = 0;
    TClock::time_point postedAt;
    TClock::duration slowest{};
    connector->OnData = [&](TNetConnector* sender, char* data, std::int32_t length) {
        if (!waiting) {
            waiting = true;
            postedAt = TClock::now();
            Loop.Post([&] {
                slowest = std::max(slowest, TClock::now() - postedAt);
                ++answers;
                waiting = false;
            });
        }
        engineOnData(sender, data, length);
    };
    server.Flood(3.0);
    ASSERT_TRUE(PollUntil([&] { return answers >= 5; }));
    EXPECT_TRUE(server.Flooding()); // all of it while the flood went on
    EXPECT_LT(slowest, std::chrono::milliseconds(200));
    // Every chunk is NUL bytes: one notice for the whole run.
    EXPECT_THAT(Texts().back(), MatchesRegex("<[0-9]+ bytes received>"));
    EXPECT_EQ(Log.Count(), 4);
}

// ---- connection handling ------------------------------------------------

TEST_F(ControllerTest, ConnectingAgainClosesTheOpenOneAndClearsTheLogWhenAsked)
{
    LoopbackTcpServer server;
    Connect(server);
    Settings.ClearLogOnConnect = true;
    Controller().ConnectTo("127.0.0.1", server.Port());
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    EXPECT_TRUE(server.WaitForPeer(kLoopbackWait, 2));
    // The old connection's end was logged, then cleared with the rest.
    EXPECT_EQ(Texts().front(), "Starting connection attempt to server: " + LoopbackTarget(server.Port()));
    EXPECT_EQ(Log.Count(), 3);
    EXPECT_EQ(Host.Busy, 0);
}

TEST_F(ControllerTest, DestroyingWhileConnectedLogsNothing)
{
    LoopbackTcpServer server;
    for (const bool shutdown : {true, false}) {
        SCOPED_TRACE(shutdown ? "shut down first, as the window does" : "the engine destroyed alone");
        Connect(server);
        const std::int32_t mark = Log.Count();
        if (shutdown)
            Engine().Shutdown();
        FController.reset();
        FEngine.reset();
        EXPECT_EQ(Log.Count(), mark);
        EXPECT_TRUE(server.WaitForPeerClosed());
    }
}

TEST_F(ControllerTest, StatusLinesAreColouredByKind)
{
    const TColour expected[] = {1, 2, 3, 4, OtherStatusColour, OtherStatusColour};
    for (std::uint8_t kind = 0; kind < 6; ++kind)
        EXPECT_EQ(Engine().StatusColour(static_cast<TStatusKind>(kind)), expected[kind]) << int(kind);
    // Through the connector's own event, as its lines come.
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    TNetConnectorIrc* connector = Engine().Connector();
    for (std::uint8_t kind = 0; kind < 6; ++kind)
        connector->OnStatus(connector, "k" + std::to_string(kind), static_cast<TStatusKind>(kind));
    const auto e = Entries();
    EXPECT_THAT(std::vector<TShownEntry>(e.begin() + mark, e.end()),
                ElementsAre(TShownEntry{"k0", 1, 0}, TShownEntry{"k1", 2, 0}, TShownEntry{"k2", 3, 0},
                            TShownEntry{"k3", 4, 0}, TShownEntry{"k4", OtherStatusColour, 0},
                            TShownEntry{"k5", OtherStatusColour, 0}));
}

TEST_F(ControllerTest, CloseWhileIdleIsHarmless)
{
    Controller().CloseConnection();
    EXPECT_EQ(Log.Count(), 0);
    EXPECT_EQ(Host.Busy, 0);
    ServeConnectionOnce(Loop, Controller(), 0);
    EXPECT_EQ(Log.Count(), 0);
    EXPECT_TRUE(Controller().Idle());
}

// ---- the attempt in the background ----------------------------------------------

TEST_F(ControllerTest, ConnectingIsBusyRefusesLinesAndCancels)
{
    StalledListener stalled;
    auto never = std::make_shared<TLookup>(); // a name server that never answers
    for (const bool inLookup : {true, false}) {
        SCOPED_TRACE(inLookup ? "during the lookup" : "during the connect");
        if (!inLookup && !stalled.Hanging())
            GTEST_SKIP() << "could not make the listener drop connection attempts";
        Controller().PrepareConnector = [&](TNetConnectorIrc& c) {
            c.StartLookup = [&](const std::string&, int) { return never; };
        };
        const std::int32_t mark = Log.Count();
        const std::string host = inLookup ? "slow.test" : "127.0.0.1";
        Controller().SubmitCommand("bob:pw@" + host + ":" + std::to_string(stalled.Port()));
        ASSERT_TRUE(Controller().Connecting());
        EXPECT_EQ(Host.Busy, 1); // the busy cursor stays on for the whole attempt
        EXPECT_EQ(Engine().Snapshot().State, TConnectionState::Connecting);
        ASSERT_NE(Engine().Connector(), nullptr);
        EXPECT_NE(Engine().Connector()->WaitFor().Descriptor, -1);
        EXPECT_THAT(TextsFrom(mark), ElementsAre("Starting connection attempt to server: " + host + ":" +
                                                     std::to_string(stalled.Port()),
                                                 StartsWith("Socket: ")));

        // Typed meanwhile: nothing is sent, one error line, and the line is
        // remembered like a failed send; an empty Enter stays silent and
        // adds nothing to the recent list, with Ctrl or without.
        Controller().SubmitCommand("early");
        Controller().SubmitCommand("");
        Host.ControlDown = true;
        Controller().SubmitCommand("");
        Host.ControlDown = false;
        EXPECT_THAT(TextsFrom(mark + 2), ElementsAre(NotOpenYetText, NotOpenYetText));
        EXPECT_EQ(Entries().back().Colour, 4u);
        EXPECT_THAT(Settings.RecentCommands, ElementsAre("early"));
        EXPECT_EQ(Controller().BytesSent(), 0u);

        const int changes = Host.Changes;
        Controller().CloseConnection();
        EXPECT_TRUE(Controller().Idle());
        EXPECT_EQ(Host.Busy, 0);
        EXPECT_GT(Host.Changes, changes);
        EXPECT_EQ(Engine().Connector(), nullptr); // nothing left to wait for
        // No error line of a connection that never was; no login line either.
        EXPECT_THAT(TextsFrom(mark + 4), ElementsAre("Connection terminated", "-"));
        Settings.RecentCommands.clear();
    }
}

TEST_F(ControllerTest, TypedIpv6TargetConnectsOverIpv6)
{
    LoopbackTcpServer server(16, AF_INET6);
    const std::string port = std::to_string(server.Port());
    Controller().SubmitCommand("[::1]:" + port);
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(Controller().Connected());
    EXPECT_THAT(
        Texts(),
        ElementsAre("Starting connection attempt to server: [::1]:" + port,
                    MatchesRegex("Socket: [0-9]+ \\| Transmission Control Protocol \\(TCP\\) \\| Stream"),
                    StartsWith("Connection accepted by the server. (Latency: ~")));
    EXPECT_EQ(Settings.LastServer, "::1");
    EXPECT_EQ(AddressText(Controller().Connection().PeerAddress), "::1");
    Controller().SubmitCommand("over six");
    ASSERT_TRUE(server.WaitForBytes(8));
    EXPECT_EQ(server.Received(), "over six");
}

TEST_F(ControllerTest, LinesWaitForAPeerThatDoesNotReadAndAreAccountedFor)
{
    LoopbackTcpServer server;
    server.StopReading();
    Connect(server);
    const std::int32_t mark = Log.Count();
    const std::string line(8000, 'q'); // short enough to be echoed as text
    int echoed = 0;
    int refused = 0;
    for (int i = 0; i < 1500; ++i) {
        const std::int32_t before = Log.Count();
        Controller().SubmitCommand(line);
        ASSERT_EQ(Log.Count(), before + 1); // the echo or one error line
        const TLogEntry last = Log.Entry(before);
        const TShownEntry e{std::string(last.Text), last.Colour, last.Flags};
        if (e.Colour == 2u) {
            EXPECT_TRUE(e.Text == line);
            EXPECT_EQ(refused, 0); // once refused, refused until the queue drains
            ++echoed;
        } else {
            EXPECT_EQ(e, (TShownEntry{"send = 0; WSAError = 105; \"No buffer space available\";", 4, 0}));
            ++refused;
        }
    }
    ASSERT_GT(refused, 0) << "the peer took everything";
    EXPECT_EQ(Controller().BytesSent(), static_cast<std::uint32_t>(echoed) * line.size());
    EXPECT_TRUE(Engine().Connector()->WaitFor().Write);

    const std::size_t queued = Engine().Connector()->QueuedBytes();
    EXPECT_EQ(Controller().Connection().QueuedBytes, queued);
    ASSERT_GT(queued, 0u);
    Controller().CloseConnection();
    EXPECT_THAT(TextsFrom(mark + echoed + refused),
                ElementsAre(DroppedBytesText(queued), "Connection terminated", "-"));
    // What was dropped never counted as sent: the peer reads exactly the rest.
    EXPECT_EQ(Controller().BytesSent(), static_cast<std::uint32_t>(echoed * line.size() - queued));
    server.StartReading();
    ASSERT_TRUE(server.WaitForPeerClosed(std::chrono::seconds(10)));
    EXPECT_EQ(server.ReceivedSize(), Controller().BytesSent());
}

// A close the window asks for while the loop is inside a connector event
// runs once that event has returned, between events: the chunks read so far
// are stored, the held line first, and nothing is read after it.
TEST_F(ControllerTest, CloseAskedDuringADataEventRunsAfterIt)
{
    LoopbackTcpServer server;
    Settings.BufferSize = 16;
    Connect(server);
    int chunks = 0;
    int chunksAtClose = -1;
    TNetConnectorIrc* connector = Engine().Connector();
    auto engineOnData = connector->OnData;
    connector->OnData = [&](TNetConnector* sender, char* data, std::int32_t length) {
        if (chunks++ == 0)
            Loop.Post([&] {
                chunksAtClose = chunks;
                Controller().CloseConnection();
            });
        engineOnData(sender, data, length);
        EXPECT_NE(Engine().Connector(), nullptr); // not closed from inside the event
    };
    const std::int32_t mark = Log.Count();
    ASSERT_TRUE(server.Send(std::string(100, 'x')));
    ASSERT_TRUE(PollUntil([&] { return chunks > 0 && Controller().Idle(); }));
    EXPECT_EQ(Engine().Connector(), nullptr);
    EXPECT_EQ(chunks, chunksAtClose); // nothing was read after the close
    const std::uint32_t received = Controller().BytesReceived();
    EXPECT_THAT(TextsFrom(mark), ElementsAre(std::string(received, 'x'), "Connection terminated", "-"));
    ServeConnectionOnce(Loop, Controller(), 0);
    EXPECT_EQ(Log.Count(), mark + 3);
}

// However the server ended it, closing the connection afterwards ends the
// session in the log: after a reset the shutdown fails with its error line,
// and "Connection terminated" and the separator follow all the same.
TEST_F(ControllerTest, ClosingAfterTheServerEndedLogsTheEnd)
{
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        LoopbackTcpServer server;
        Connect(server);
        EXPECT_EQ(Controller().PeerEnd(), TPeerEnd::None);
        const std::int32_t mark = Log.Count();
        ASSERT_TRUE(reset ? server.Reset() : server.Close());
        ASSERT_TRUE(Pump([&] { return Controller().PeerEnd() != TPeerEnd::None; }));
        EXPECT_EQ(Controller().PeerEnd(), reset ? TPeerEnd::Reset : TPeerEnd::Closed);
        EXPECT_TRUE(Controller().Connected());
        Controller().CloseConnection();
        EXPECT_EQ(Controller().PeerEnd(), TPeerEnd::None);
        const std::vector<std::string> texts = TextsFrom(mark);
        ASSERT_GE(texts.size(), 3u);
        EXPECT_EQ(texts.front(), reset ? ResetByServerText : ClosedByServerText);
        EXPECT_THAT(texts, testing::Contains(testing::StartsWith("shutdown = -1;")).Times(reset ? 1 : 0));
        EXPECT_EQ(texts[texts.size() - 2], "Connection terminated");
        EXPECT_EQ(Entries().back(), (TShownEntry{"-", SeparatorColour, lfSeparator}));
    }
}

TEST_F(ControllerTest, ServerCloseIsLoggedOnceAndTheConnectionStaysOpen)
{
    LoopbackTcpServer server;
    Connect(server);
    const std::int32_t mark = Log.Count();
    ASSERT_TRUE(server.Send("HTTP/1.0 200 OK\r\n\r\nbody\r\n"));
    ASSERT_TRUE(server.Close());
    ASSERT_TRUE(Pump([&] { return !Engine().Connector()->WaitFor().Read; }));
    for (int i = 0; i < 3; ++i) { // the window's timer asks for a read now and then
        Engine().PollSoon();
        ServeConnectionOnce(Loop, Controller(), 5);
    }
    EXPECT_THAT(TextsFrom(mark), ElementsAre("HTTP/1.0 200 OK", "", "body", ClosedByServerText));
    EXPECT_EQ(Entries().back().Colour, 4u);
    EXPECT_TRUE(Controller().Connected());
}

// ---- dumps ------------------------------------------------------------------

class ControllerDumpTest : public ControllerTest {
protected:
    std::string Dump(const std::string& name) const { return ReadFile(Dir.File("Logs/" + name)); }
};

TEST_F(ControllerDumpTest, DumpsRotateAcrossConnectionsAndMaskSecrets)
{
    Settings.DumpPackets = true;
    Settings.CRLFTerminateCommands = true;
    LoopbackTcpServer server;
    Connect(server);
    EXPECT_TRUE(FileExists(Dir.File("Logs/RecvOutput.bin"))); // the dump is open
    Receive(server, "c0", 2);
    Receive(server, std::string("c1\0x\r\n", 6), 8);
    Receive(server, "c2", 10);
    Receive(server, "c3", 12);
    EXPECT_EQ(Dump("RecvOutput.bin"), "c0c1.x..c2c3");
    EXPECT_EQ(Dump("LastRecv0.bin"), "c3");
    EXPECT_EQ(Dump("LastRecv1.bin"), "c1.x..");
    EXPECT_EQ(Dump("LastRecv2.bin"), "c2");
    EXPECT_EQ(Engine().RecvDumpCount(), 4);

    Controller().SubmitCommand("pass abcdef");
    EXPECT_EQ(Dump("LastSend.bin"), "pass ******");
    Controller().SubmitCommand("a\\nb");
    EXPECT_EQ(Dump("LastSend.bin"), "a\\nb");
    Host.ControlDown = true;
    Controller().SubmitCommand("");
    EXPECT_TRUE(FileExists(Dir.File("Logs/LastSend.bin")));
    EXPECT_EQ(Dump("LastSend.bin"), "");
    Host.ControlDown = false;
    Controller().CloseConnection();

    // A failed attempt leaves the collected dump alone ...
    Controller().SubmitCommand(LoopbackTarget(RefusedPort()));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_EQ(Dump("RecvOutput.bin"), "c0c1.x..c2c3");
    // ... the next connection empties it, and the rotation carries on.
    Connect(server);
    EXPECT_EQ(Dump("RecvOutput.bin"), "");
    Receive(server, "d0", 14);
    EXPECT_EQ(Dump("RecvOutput.bin"), "d0");
    EXPECT_EQ(Dump("LastRecv1.bin"), "d0");
    EXPECT_EQ(Dump("LastRecv0.bin"), "c3");
}

// Each chunk judged as it came: text goes to the log and the dumps as it is;
// a byte below 0x20 other than TAB, LF, CR and ESC makes it binary, a notice
// that keeps the bytes as they came, with its NULs, CRs and LFs as dots in
// the dumps. One trailing NUL is neither judged nor masked.
TEST_F(ControllerDumpTest, EachChunkIsJudgedAndMaskedAsItLandsInTheDumps)
{
    struct TCase {
        std::string Name;
        std::string In;
        bool Binary;
        std::string Dumped;
    };
    std::string high;
    for (int c = 0x20; c <= 0xFF; ++c)
        high += static_cast<char>(c);
    std::vector<TCase> cases = {
        {"text with a trailing NUL keeps the NUL", std::string("abc\0", 4), false, std::string("abc\0", 4)},
        {"printable, high bytes, TAB CR LF ESC", high + "\t\r\n\x1b", false, high + "\t\r\n\x1b"},
        {"NUL in the middle", std::string("a\0b\r\n", 5), true, "a.b.."},
        {"form feed alone", "\x0c", true, "\x0c"},
        {"bell makes CR LF dots", "ring\x07\r\n", true, "ring\x07.."},
        {"binary keeps one trailing NUL", std::string("\x01\r\0", 3), true, std::string("\x01.\0", 3)},
        {"two trailing NULs: the first is masked", std::string("ab\0\0", 4), true, std::string("ab.\0", 4)},
    };
    // Long chunks are judged and masked many bytes at a time: one control
    // byte in any lane of any block or in the tail makes a full-size chunk
    // binary, and every NUL, CR and LF before its last byte is a dot.
    std::string text;
    for (int i = 0; i < 4094; ++i)
        text += i % 82 == 80 ? '\r' : i % 82 == 81 ? '\n' : static_cast<char>(0x20 + i % 0xE0);
    text[200] = '\t';
    text[201] = '\x1b';
    cases.push_back({"long text", text, false, text});
    for (const int pos : {0, 15, 16, 47, 63, 64, 127, 4031, 4032, 4093}) {
        for (const char bad : {'\x00', '\x01', '\x07', '\x0b', '\x0c', '\x1a', '\x1f'}) {
            if (bad == '\0' && pos == 4093)
                continue; // a trailing NUL ends a text chunk
            std::string in = text;
            in[static_cast<std::size_t>(pos)] = bad;
            std::string masked = in;
            for (char& c : masked)
                if (c == '\0' || c == '\r' || c == '\n')
                    c = '.';
            cases.push_back(
                {"byte " + std::to_string(int(bad)) + " at " + std::to_string(pos), in, true, masked});
        }
    }

    Settings.DumpPackets = true;
    LoopbackTcpServer server;
    Connect(server);
    std::uint32_t total = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::int32_t mark = Log.Count();
        const std::int32_t chunks = Engine().RecvDumpCount();
        total += static_cast<std::uint32_t>(c.In.size());
        Receive(server, c.In, total);
        ASSERT_EQ(Engine().RecvDumpCount(), chunks + 1) << "the chunk came in pieces";
        EXPECT_EQ(Dump("LastRecv" + std::to_string(chunks % 3) + ".bin"), c.Dumped);
        if (c.Binary) {
            EXPECT_EQ(Texts().back(), "<" + std::to_string(c.In.size()) + " bytes received>");
            std::string kept;
            ASSERT_TRUE(Engine().Chunks().Find(Log.Absolute(Log.Count() - 1), kept));
            EXPECT_EQ(kept, c.In);
        } else {
            ASSERT_GT(Log.Count(), mark);
            EXPECT_EQ(Log.Entry(mark).Text, c.In.substr(0, c.In.find_first_of(std::string("\r\n\0", 3))));
        }
    }
    Controller().CloseConnection();

    // An empty datagram is a chunk of its own, and text.
    LoopbackUdpServer udp;
    Settings.ActiveProtocol = TProtocol::Udp;
    Controller().SubmitCommand(LoopbackTarget(udp.Port()));
    ASSERT_TRUE(FinishAttempt());
    Controller().SubmitCommand("hello"); // so that the server knows where to answer
    ASSERT_TRUE(udp.WaitForDatagrams(1));
    const std::int32_t chunks = Engine().RecvDumpCount();
    const std::uint32_t received = Controller().BytesReceived();
    ASSERT_TRUE(udp.Reply(""));
    ASSERT_TRUE(PollUntil([&] { return Engine().RecvDumpCount() == chunks + 1; }));
    const std::string last = Dir.File("Logs/LastRecv" + std::to_string(chunks % 3) + ".bin");
    EXPECT_TRUE(FileExists(last));
    EXPECT_EQ(ReadFile(last), "");
    EXPECT_EQ(Controller().BytesReceived(), received);
    EXPECT_NE(Texts().back(), "<0 bytes received>");
}

TEST_F(ControllerDumpTest, NoDumpFilesWhenDumpsAreOff)
{
    LoopbackTcpServer server;
    Connect(server);
    EXPECT_FALSE(FileExists(Dir.File("Logs/RecvOutput.bin"))); // no dump is open
    Receive(server, "data", 4);
    Controller().SubmitCommand("line");
    Controller().CloseConnection();
    for (const char* name : {"RecvOutput.bin", "LastRecv0.bin", "LastSend.bin"})
        EXPECT_FALSE(FileExists(Dir.File(std::string("Logs/") + name))) << name;
}

// The hex view and the kept bytes show a chunk as it came; the dumps keep
// their masked bytes.
TEST_F(ControllerDumpTest, BinaryChunksAsHexLinesOrAsNoticesWithTheirBytesKept)
{
    Settings.DumpPackets = true;
    Settings.ShowBinaryAsHex = true;
    LoopbackTcpServer server;
    Connect(server);
    const std::string chunk("\xff\xff\xff\xffI\x11Lintrel\0de\r\nok", 20);
    std::int32_t mark = Log.Count();
    Receive(server, chunk, 20);
    EXPECT_THAT(TextsFrom(mark),
                ElementsAre("0000  ff ff ff ff 49 11 4c 69  6e 74 72 65 6c 00 64 65  ....I.Lintrel.de",
                            "0010  0d 0a 6f 6b" + std::string(37, ' ') + "  ..ok"));
    EXPECT_EQ(Entries().back().Colour, 3u);
    EXPECT_EQ(Entries().back().Flags, 0u); // lines, not a notice the next one overwrites
    EXPECT_NE(ReadFile(Dir.File("Logs/Lintrel.log")).find("\t0010  0d 0a 6f 6b"), std::string::npos);
    EXPECT_NE(ReadFile(Dir.File("Logs/LintrelAppend.log")).find("\t0000  ff ff"), std::string::npos);
    EXPECT_EQ(Dump("RecvOutput.bin"), "\xff\xff\xff\xffI\x11Lintrel.de..ok");
    EXPECT_EQ(Engine().Chunks().Count(), 0u);

    // Off again (the menu item): the notice, and the bytes behind it as they came.
    Settings.ShowBinaryAsHex = false;
    Engine().SetShowBinaryAsHex(false);
    mark = Log.Count();
    Receive(server, std::string("a\0\r", 3), 23);
    EXPECT_THAT(TextsFrom(mark), ElementsAre("<3 bytes received>"));
    std::string kept;
    ASSERT_TRUE(Engine().Chunks().Find(Log.Absolute(mark), kept));
    EXPECT_EQ(kept, std::string("a\0\r", 3));
    // The next notice overwrites this one, and its chunk takes the row.
    Receive(server, std::string("\x01\x02", 2), 25);
    EXPECT_EQ(Log.Count(), mark + 1);
    ASSERT_TRUE(Engine().Chunks().Find(Log.Absolute(mark), kept));
    EXPECT_EQ(kept, "\x01\x02");
    EXPECT_EQ(Dump("RecvOutput.bin").substr(20), "a..\x01\x02");
}

// When storing a notice takes the log past its memory limit, the line that
// tells of the trim comes after the notice: the notice keeps its bytes.
TEST_F(ControllerTest, ANoticeThatTrimsTheLogKeepsItsBytes)
{
    LoopbackTcpServer server;
    Connect(server);
    Engine().SetMemoryLimit(3u << 20);
    TNetConnectorIrc* connector = Engine().Connector();
    TLogBatch batch(Intake); // the files written once, at the end
    bool trimmed = false;
    for (int i = 0; i < 200000 && !trimmed; ++i) {
        Engine().Log(0, "row " + std::to_string(i));
        std::string chunk = "\x01" + std::to_string(i);
        const std::string bytes = chunk;
        chunk.push_back('\0');
        connector->OnData(connector, chunk.data(), static_cast<std::int32_t>(bytes.size()));
        // The notice is the last entry, or the one before the trim's line.
        std::int32_t notice = Log.Count() - 1;
        trimmed = Log.Entry(notice).Text.find("older lines left the view") != std::string_view::npos;
        if (trimmed)
            --notice;
        ASSERT_EQ(Log.Entry(notice).Text, "<" + std::to_string(bytes.size()) + " bytes received>") << i;
        std::string kept;
        ASSERT_TRUE(Engine().Chunks().Find(Log.Absolute(notice), kept)) << i;
        ASSERT_EQ(kept, bytes) << i;
    }
    EXPECT_TRUE(trimmed);
    Log.WaitForRelease();
}

} // namespace
