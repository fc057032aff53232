// SPDX-License-Identifier: MIT
// The main window talking to loopback servers, driven by keys and menus.
#include <QClipboard>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QTimer>

#include "core/app/Logins.h"
#include "gui/app/MainFixture.h"

using MainWindowTcp = MainWindowFixture;
using MainWindowUdp = MainWindowFixture;
using MainWindowSession = MainWindowFixture;
using MainWindowDumps = MainWindowFixture;
using MainWindowLogins = MainWindowFixture;
using MainWindowFlood = MainWindowFixture;

namespace {

bool EndsWith(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Waits until the server holds exactly `expected`, or fails showing what it has.
::testing::AssertionResult Received(LoopbackTcpServer& server, const std::string& expected)
{
    server.WaitForBytes(expected.size());
    // Nothing more may follow.
    QTest::qWait(50);
    const std::string got = server.Received();
    if (got == expected)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "server got " << ::testing::PrintToString(got) << ", expected "
                                         << ::testing::PrintToString(expected);
}

class TPaintCounter : public QObject {
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

} // namespace

TEST_F(MainWindowTcp, TypedTargetConnectsSendsAndReceives)
{
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR/LF terminated" : "as typed");
        LoopbackTcpServer server;
        TFormLintrel& w = Open();
        if (crlf)
            Item(cmCrLfTerminated)->trigger();
        const std::string eol = crlf ? "\r\n" : "";
        const std::string port = std::to_string(server.Port());

        const int from = LogCount();
        ConnectTcp(server);
        const auto status = Lines(from);
        ASSERT_EQ(status.size(), 3u);
        EXPECT_EQ(status[0].Text, "Starting connection attempt to server: 127.0.0.1:" + port);
        EXPECT_EQ(status[0].Flags, lfTimeMark);
        EXPECT_TRUE(StartsWith(status[1].Text, "Socket: ")) << status[1].Text;
        EXPECT_TRUE(EndsWith(status[1].Text, " | Transmission Control Protocol (TCP) | Stream"));
        EXPECT_TRUE(StartsWith(status[2].Text, "Connection accepted by the server. (Latency: ~"))
            << status[2].Text;
        for (const auto& line : status)
            EXPECT_EQ(line.Colour, ConnectColour) << line.Text;
        EXPECT_TRUE(w.PollTimerActive());
        EXPECT_EQ(w.Settings.LastServer, "127.0.0.1");
        EXPECT_EQ(w.Settings.LastPort, server.Port());
        EXPECT_EQ(w.Settings.RecentCommands.back(), "127.0.0.1:" + port);

        // Escapes are decoded on the wire; the echo shows the line as typed.
        TypeLine(QStringLiteral("hello\\tworld\\n"));
        EXPECT_TRUE(Received(server, "hello\tworld\r\n" + eol));
        EXPECT_TRUE(w.CommandLine->text().isEmpty());
        auto last = Lines(LogCount() - 1)[0];
        EXPECT_EQ(last.Text, "hello\\tworld\\n");
        EXPECT_EQ(last.Colour, SendColour);
        EXPECT_EQ(w.Controller->BytesSent(), 13u + eol.size());

        // An empty Enter sends nothing; Ctrl+Enter sends the empty line.
        server.ClearReceived();
        int before = LogCount();
        TypeLine(QString());
        EXPECT_EQ(LogCount(), before);
        ControlHeld = true;
        TypeLine(QString(), Qt::ControlModifier);
        ControlHeld = false;
        EXPECT_EQ(LogCount(), before + 1);
        EXPECT_EQ(Texts(before)[0], "");
        EXPECT_TRUE(Received(server, eol));

        // Received text line by line; a chunk with control bytes as a notice.
        before = LogCount();
        ASSERT_TRUE(server.Send("line one\r\nline two\r\n"));
        ASSERT_TRUE(WaitForEntry("line two", before));
        ASSERT_TRUE(server.Send(std::string("\x01\x02zz", 4)));
        ASSERT_TRUE(WaitForEntry("<4 bytes received>", before));
        const auto received = Lines(before);
        ASSERT_EQ(received.size(), 3u);
        EXPECT_EQ(received[0].Text, "line one");
        EXPECT_EQ(received[0].Colour, ReceiveColour);
        EXPECT_EQ(received[1].Colour, ReceiveColour);
        EXPECT_EQ(received[2].Flags, lfReplaceable);
        EXPECT_EQ(received[2].Colour, ReceiveColour);
        EXPECT_EQ(w.Controller->BytesReceived(), 24u);
        EXPECT_EQ(w.LogList->ItemIndex(), LogCount() - 1); // the view follows the end
        Close();
    }
}

TEST_F(MainWindowUdp, TypedTargetOverUdp)
{
    LoopbackUdpServer server;
    TFormLintrel& w = Open();
    Key(Qt::Key_F7);
    const int from = LogCount();
    TypeLine(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(w.Connected());
    const auto status = Texts(from);
    ASSERT_EQ(status.size(), 3u);
    EXPECT_TRUE(EndsWith(status[1], " | User Datagram Protocol (UDP) | Datagram")) << status[1];
    EXPECT_TRUE(StartsWith(status[2], "Connection mapped with server. (Latency: ~")) << status[2];

    TypeLine(QStringLiteral("ping"));
    ASSERT_TRUE(server.WaitForDatagrams(1));
    EXPECT_EQ(server.Datagrams()[0], "ping");
    ASSERT_TRUE(server.Reply("pong\n"));
    ASSERT_TRUE(WaitForEntry("pong", from));
    EXPECT_EQ(Log().Entry(FindEntry("pong", from)).Colour, ReceiveColour);

    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(w.Connected());
    EXPECT_EQ(Texts(LogCount() - 2), (std::vector<std::string>{"Connection terminated", "-"}));
}

TEST_F(MainWindowSession, FailedConnectLogsTheWholeSequence)
{
    std::uint16_t port = 0;
    {
        LoopbackTcpServer closed; // nothing listens on its port any more
        port = closed.Port();
    }
    TFormLintrel& w = Open();
    const int from = LogCount();
    TypeLine(QStringLiteral("127.0.0.1:%1").arg(port));
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(w.Controller->Idle());
    EXPECT_FALSE(w.PollTimerActive());

    const auto lines = Lines(from);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front().Text, "Starting connection attempt to server: 127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(StartsWith(lines[1].Text, "Socket: ")) << lines[1].Text;
    EXPECT_TRUE(StartsWith(lines[2].Text, "connect = -1; WSAError = ")) << lines[2].Text;
    for (std::size_t i = 2; i + 2 < lines.size(); ++i)
        EXPECT_EQ(lines[i].Colour, ErrorColour) << lines[i].Text;
    EXPECT_EQ(lines[lines.size() - 2].Text, "Connection terminated");
    EXPECT_EQ(lines[lines.size() - 2].Colour, ConnectColour);
    EXPECT_EQ(lines.back().Text, "-");
    EXPECT_EQ(lines.back().Colour, 0x808080u);
    // The target is remembered all the same.
    EXPECT_EQ(w.Settings.RecentCommands.back(), LoopbackTarget(port));
}

TEST_F(MainWindowSession, DisconnectAndReconnect)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    ConnectTcp(server);

    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_FALSE(w.Connected());
    EXPECT_FALSE(w.PollTimerActive());
    EXPECT_EQ(Texts(LogCount() - 2), (std::vector<std::string>{"Connection terminated", "-"}));
    EXPECT_TRUE(server.WaitForPeerClosed());

    // Disconnect while idle is harmless.
    int before = LogCount();
    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(LogCount(), before);

    Key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(FinishAttempt());
    EXPECT_TRUE(w.Connected());
    EXPECT_TRUE(server.WaitForPeer(kLoopbackWait, 2));
    EXPECT_EQ(Log().Entry(before).Text,
              "Starting connection attempt to server: 127.0.0.1:" + std::to_string(server.Port()));

    // Reconnect while connected does nothing.
    before = LogCount();
    Key(Qt::Key_R, Qt::ControlModifier);
    QTest::qWait(100);
    EXPECT_EQ(server.Accepted(), 2);
    EXPECT_EQ(LogCount(), before);
}

TEST_F(MainWindowSession, TargetWithUserAndPassword)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    Item(cmCrLfTerminated)->trigger();
    const int from = LogCount();
    TypeLine(QStringLiteral("ftp://bob:s3cret@127.0.0.1:%1/").arg(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(w.Connected());
    EXPECT_TRUE(Received(server, "USER bob\r\nPASS s3cret\r\n"));
    const auto texts = Texts(from);
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[texts.size() - 2], "USER bob");
    EXPECT_EQ(texts.back(), "PASS ******");
    EXPECT_EQ(w.Settings.RecentCommands, (std::vector<std::string>{"USER bob"}));
    EXPECT_EQ(w.Controller->Recent.Index(), 1);
    for (const char* file : {"Logs/Lintrel.log", "Logs/LintrelAppend.log"})
        EXPECT_EQ(ReadFile(Home.File(file)).find("s3cret"), std::string::npos) << file;

    // Reconnect sends no login lines.
    Key(Qt::Key_W, Qt::ControlModifier);
    server.ClearReceived();
    Key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(server.WaitForPeer(kLoopbackWait, 2));
    EXPECT_FALSE(server.WaitForBytes(1, std::chrono::milliseconds(300)));

    // Nor does the password reach the settings file.
    Close();
    EXPECT_EQ(ReadIni().find("s3cret"), std::string::npos);
}

TEST_F(MainWindowSession, ControlShiftFSendsQuitWhileConnected)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    Item(cmCrLfTerminated)->trigger();
    ConnectTcp(server);
    QTest::keyClicks(w.CommandLine, QStringLiteral("x"));
    Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(Received(server, "QUIT\r\n"));
    EXPECT_EQ(Texts(LogCount() - 1)[0], "QUIT");
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("x"));
}

TEST_F(MainWindowSession, EveryByteValueSurvivesRecall)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    ConnectTcp(server);

    // All 256 byte values, the backslash doubled so that the escape decoding
    // of the send gives each value once on the wire.
    std::string stored;
    std::string wire;
    for (int c = 0; c < 256; ++c) {
        wire += static_cast<char>(c);
        stored += c == '\\' ? std::string("\\\\") : std::string(1, static_cast<char>(c));
    }
    w.Settings.RecentCommands = {"older", stored};
    w.Controller->Recent.SetIndex(2);

    Key(Qt::Key_Up);
    EXPECT_FALSE(w.CommandLine->text().isEmpty());
    Key(Qt::Key_Return);
    EXPECT_TRUE(Received(server, wire));
    ASSERT_EQ(w.Settings.RecentCommands.size(), 2u);
    EXPECT_EQ(w.Settings.RecentCommands.back(), stored);

    // Recalled twice in a row, still byte for byte.
    server.ClearReceived();
    Key(Qt::Key_Up);
    Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    EXPECT_TRUE(Received(server, wire));

    // A recalled line that was edited is typed text: UTF-8.
    server.ClearReceived();
    w.Settings.RecentCommands = {"caf\xE9"};
    w.Controller->Recent.SetIndex(1);
    Key(Qt::Key_Up);
    EXPECT_EQ(w.CommandLine->text(), QString::fromUtf8("caf\u00e9"));
    QTest::keyClicks(w.CommandLine, QStringLiteral("!"));
    Key(Qt::Key_Return);
    EXPECT_TRUE(Received(server, "caf\xC3\xA9!"));
}

TEST_F(MainWindowDumps, DumpFilesWithDumpPacketsOn)
{
    WriteIni("[General]\nDumpPackets=true\n");
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    ASSERT_TRUE(w.Settings.DumpPackets);
    EXPECT_FALSE(FileExists(Home.File("Logs/RecvOutput.bin"))); // opened by the first connection
    ConnectTcp(server);

    TypeLine(QStringLiteral("PASS hunter2"));
    ASSERT_TRUE(server.WaitForBytes(12));
    EXPECT_EQ(ReadFile(Home.File("Logs/LastSend.bin")), "PASS *******");
    TypeLine(QStringLiteral("abc"));
    ASSERT_TRUE(server.WaitForBytes(15));
    EXPECT_EQ(ReadFile(Home.File("Logs/LastSend.bin")), "abc");

    ASSERT_TRUE(server.Send(std::string("x\0y\r\n", 5)));
    ASSERT_TRUE(WaitForEntry("<5 bytes received>"));
    ASSERT_TRUE(server.Send("text\r\n"));
    ASSERT_TRUE(WaitForEntry("text"));
    Key(Qt::Key_W, Qt::ControlModifier);

    EXPECT_EQ(ReadFile(Home.File("Logs/RecvOutput.bin")), "x.y..text\r\n");
    EXPECT_EQ(ReadFile(Home.File("Logs/LastRecv0.bin")), "x.y..");
    EXPECT_EQ(ReadFile(Home.File("Logs/LastRecv1.bin")), "text\r\n");
    EXPECT_EQ(w.Engine->RecvDumpCount(), 2);
}

TEST_F(MainWindowLogins, LoginProbeStatsAndComposerCommands)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    Item(cmCrLfTerminated)->trigger();
    ConnectTcp(server);

    // FTP, anonymous: no password prompt.
    Answers.push_back({true, ""});
    Item(cmFtpLogin)->trigger();
    EXPECT_TRUE(Received(server, "USER anonymous\r\nPASS guestuser\r\n"));
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Prompt, FtpUserPrompt);

    // IRC with both prompts confirmed unchanged.
    server.ClearReceived();
    Answers.push_back({true, "Wexfold"});
    Answers.push_back({true, "Wexfold"});
    Item(cmIrcLogin)->trigger();
    EXPECT_TRUE(Received(server, "USER Wexfold 0 * :Wexfold\r\nNICK Wexfold\r\n"));
    EXPECT_EQ(Asked[1].Value, "Wexfold");

    const std::string ff(4, '\xFF');
    const std::pair<TCommandId, std::string> probes[] = {
        {cmSourcePing, ff + "i\r\n"},
        {cmSourceInfo, ff + "TSource Engine Query" + std::string(1, '\0') + "\r\n"},
        {cmSourceChallenge, ff + "U" + ff + "\r\n"},
    };
    for (const auto& [id, bytes] : probes) {
        SCOPED_TRACE(int(id));
        server.ClearReceived();
        Item(id)->trigger();
        EXPECT_TRUE(Received(server, bytes));
    }

    // The composer gets the connection's host, with its port when that is
    // not HTTP's own; OK sends the request.
    server.ClearReceived();
    const std::string hostPort = "127.0.0.1:" + std::to_string(server.Port());
    std::string presetHost;
    TFormHttpRequest::ShownHook = [&](TFormHttpRequest& form) {
        presetHost = form.FieldText(2);
        form.FieldBoxes[0]->setEditText(QStringLiteral("GET"));
        form.FieldBoxes[1]->setEditText(QStringLiteral("/"));
        form.OkButton->click();
    };
    Key(Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(presetHost, hostPort);
    ASSERT_TRUE(server.WaitForBytes(30));
    EXPECT_TRUE(StartsWith(server.Received(), "GET / HTTP/1.1\r\nHost: " + hostPort + "\r\n"))
        << server.Received();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.CommandLine->hasFocus(); }, 2000));

    // Cancel sends nothing.
    server.ClearReceived();
    TFormHttpRequest::ShownHook = [](TFormHttpRequest& form) { form.CancelButton->click(); };
    Item(cmHttpRequest)->trigger();
    EXPECT_FALSE(server.WaitForBytes(1, std::chrono::milliseconds(200)));

    // Stats while connected: the server block.
    w.ExecuteMenuCommand(cmStats);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_NE(Messages[0].Text.find("----[ Server ]----"), std::string::npos) << Messages[0].Text;
    EXPECT_NE(Messages[0].Text.find("IP Address\t127.0.0.1\r\n"), std::string::npos);
    EXPECT_TRUE(EndsWith(Messages[0].Text, "Port\t\t" + std::to_string(server.Port())));
}

// With CR/LF Terminated Commands off, the lines a server can only read when
// they are ended still are; a typed line still goes out as typed.
TEST_F(MainWindowLogins, ProtocolLinesAreEndedWithoutTheCrLfOption)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    ASSERT_FALSE(w.Settings.CRLFTerminateCommands);
    ConnectTcp(server);

    Answers.push_back({true, "alice"});
    Answers.push_back({true, "s3cret"});
    Item(cmFtpLogin)->trigger();
    EXPECT_TRUE(Received(server, "USER alice\r\nPASS s3cret\r\n"));

    server.ClearReceived();
    Answers.push_back({true, "Wexfold"});
    Answers.push_back({true, "Wexfold"});
    Item(cmIrcLogin)->trigger();
    EXPECT_TRUE(Received(server, "USER Wexfold 0 * :Wexfold\r\nNICK Wexfold\r\n"));

    // The composer: without a body the header ends with its empty line; a
    // body goes out as typed, with nothing after it.
    const std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                             "\r\nConnection: close\r\n"
                             "User-Agent: Lintrel (Mozilla Compatible)\r\nContent-Type: text/plain\r\n";
    for (const std::string body : {"", "a=1"}) {
        SCOPED_TRACE(body);
        server.ClearReceived();
        TFormHttpRequest::ShownHook = [&](TFormHttpRequest& form) {
            form.FieldBoxes[0]->setEditText(QStringLiteral("GET"));
            form.FieldBoxes[1]->setEditText(QStringLiteral("/"));
            form.BodyMemo->setPlainText(QString::fromStdString(body));
            form.OkButton->click();
        };
        Item(cmHttpRequest)->trigger();
        EXPECT_TRUE(Received(server, head + "\r\n" + body));
    }

    server.ClearReceived();
    TypeLine(QStringLiteral("x"));
    EXPECT_TRUE(Received(server, "x"));
}

// Ctrl+H and the keys a user presses next, on the real focus: one Enter sends
// the offered request, and the preset host survives a Host history that
// holds another one.
TEST_F(MainWindowLogins, ComposerSendsOnOneEnterAfterCtrlH)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    const auto compose = [&](int tabs) {
        bool leftOpen = false;
        bool shown = false;
        TFormHttpRequest::ShownHook = [&](TFormHttpRequest& form) {
            shown = true;
            // qWaitForWindowActive would count the active main window, the
            // composer's transient parent, as the composer being active.
            ASSERT_TRUE(QTest::qWaitFor([&] { return form.isActiveWindow(); }, 5000));
            for (int i = 0; i < tabs; ++i)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
            if (form.isVisible()) {
                leftOpen = true;
                form.reject();
            }
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return w.CommandLine->hasFocus(); }, 2000));
        Key(Qt::Key_H, Qt::ControlModifier);
        TFormHttpRequest::ShownHook = nullptr;
        EXPECT_TRUE(shown);
        EXPECT_FALSE(leftOpen) << "one Enter left the composer open";
    };
    const auto requestTo = [&](const std::string& host) {
        return "OPTIONS / HTTP/1.1\r\nHost: " + host + ":" + std::to_string(server.Port()) +
               "\r\nConnection: close\r\nUser-Agent: Lintrel (Mozilla Compatible)\r\n"
               "Content-Type: text/plain\r\n";
    };

    ConnectTcp(server);
    compose(0);
    ASSERT_TRUE(server.WaitForBytes(requestTo("127.0.0.1").size()));
    EXPECT_TRUE(StartsWith(server.Received(), requestTo("127.0.0.1"))) << server.Received();

    Item(cmDisconnect)->trigger();
    ASSERT_FALSE(w.Connected());
    server.ClearReceived();
    TypeLine(QStringLiteral("localhost:%1").arg(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(w.Connected());
    compose(2);
    ASSERT_TRUE(server.WaitForBytes(requestTo("localhost").size()));
    EXPECT_TRUE(StartsWith(server.Received(), requestTo("localhost"))) << server.Received();
}

TEST_F(MainWindowLogins, PollingGoesOnBehindAModalPrompt)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    ConnectTcp(server);
    // The prompt's nested event loop keeps the poll timer running.
    bool seenWhileOpen = false;
    InputDialogAnswer = [&](const std::string&, std::string&, const std::string&, bool) {
        server.Send("behind the prompt\r\n");
        seenWhileOpen = WaitForEntry("behind the prompt");
        return false;
    };
    Item(cmFtpLogin)->trigger();
    EXPECT_TRUE(seenWhileOpen);
    EXPECT_TRUE(w.Connected());
}

TEST_F(MainWindowFlood, PollsAgainAtOnceWhileDataIsLeft)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    // One chunk of 63 bytes per poll: 64 KiB takes over a thousand polls,
    // which the 250 ms timer alone would need minutes for.
    w.Settings.BufferSize = 64;
    ConnectTcp(server);
    OnIoThread([&] { w.Engine->Connector()->PollBudgetMs = 0; });
    ASSERT_TRUE(server.Send(std::string(65536, '\0')));
    EXPECT_TRUE(RunUntil([&] { return w.Controller->BytesReceived() == 65536; }, 10000))
        << w.Controller->BytesReceived();
    EXPECT_TRUE(StartsWith(Texts(LogCount() - 1)[0], "<"));
    EXPECT_TRUE(w.PollTimerActive());
}

TEST_F(MainWindowFlood, DisconnectStopsAFloodAtOnce)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    ConnectTcp(server);
    TPaintCounter paints;
    w.LogList->viewport()->installEventFilter(&paints);

    server.Flood(10.0);
    ASSERT_TRUE(RunUntil([&] { return w.Controller->BytesReceived() > 1000000; }, 5000));
    RunUntil([] { return false; }, 1000);
    EXPECT_TRUE(server.Flooding());
    EXPECT_GT(paints.Paints, 0);
    // Runs of notices replace each other: the log does not grow with the flood.
    EXPECT_LT(LogCount(), 20);

    // Ctrl+W queued behind whatever the flood has queued.
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, &w, [&] { QTest::keyClick(w.CommandLine, Qt::Key_W, Qt::ControlModifier); });
    ASSERT_TRUE(RunUntil([&] { return !w.Connected(); }, 5000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_FALSE(w.PollTimerActive());
    EXPECT_EQ(Texts(LogCount() - 2), (std::vector<std::string>{"Connection terminated", "-"}));
    EXPECT_TRUE(server.WaitForPeerClosed());
    w.LogList->viewport()->removeEventFilter(&paints);
}

// The program's exit leaves the log's memory to the system: the settings and
// every received line are written all the same, before the window goes.
TEST_F(MainWindowSession, ExitLeavingTheLogToTheSystemStillWritesEverything)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    w.FreeLogOnClose = false;
    ConnectTcp(server);
    std::string lines;
    for (int i = 0; i < 2000; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(server.Send(lines));
    ASSERT_TRUE(RunUntil([&] { return w.Controller->BytesReceived() == lines.size(); }, 5000));
    ASSERT_TRUE(WaitForEntry("line 1999")); // the window has taken in the last chunk
    w.Settings.biggestblockevergotten = 777;
    Key(Qt::Key_Q, Qt::AltModifier);
    EXPECT_FALSE(w.isVisible());
    Close();

    EXPECT_NE(ReadIni().find("biggestblockevergotten=777"), std::string::npos);
    for (const char* name : {"Logs/Lintrel.log", "Logs/LintrelAppend.log"}) {
        const std::string file = ReadFile(Home.File(name));
        EXPECT_TRUE(EndsWith(file, "\tline 1999\r\n")) << name;
        EXPECT_NE(file.find("\tline 0\r\n"), std::string::npos) << name;
    }
}

// A pasted megabyte goes out whole: the command line no longer cuts it.
TEST_F(MainWindowTcp, APastedMegabyteIsSentWhole)
{
    LoopbackTcpServer server;
    Open();
    ConnectTcp(server);
    const std::string line(1000000, 'q');
    QGuiApplication::clipboard()->setText(QString::fromStdString(line));
    QTest::keyClick(Window->CommandLine, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(Window->CommandLine, Qt::Key_Return);
    ASSERT_TRUE(RunUntil([&] { return server.ReceivedSize() >= line.size(); }, 10000));
    EXPECT_TRUE(server.Received() == line) << server.ReceivedSize() << " bytes";
}
