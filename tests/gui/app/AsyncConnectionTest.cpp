// SPDX-License-Identifier: MIT
// The window while a connection is being made and against peers that
// misbehave: it goes on answering, and Ctrl+W and Esc take effect at once.
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <ctime>
#include <memory>
#include <netdb.h>
#include <thread>

#include "core/net/ServerConnectors.h"
#include "gui/app/MainFixture.h"

using MainWindowAsync = MainWindowFixture;
using MainWindowHostile = MainWindowFixture;

namespace {

// The longest the event loop went without running a 10 ms timer.
class THeartbeat {
public:
    THeartbeat()
    {
        FTimer.setInterval(10);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            const qint64 now = FClock.elapsed();
            Longest = std::max(Longest, now - FLast);
            FLast = now;
            ++Beats;
            if (OnBeat)
                OnBeat();
        });
        FClock.start();
        FTimer.start();
    }
    qint64 Longest = 0;
    int Beats = 0;
    std::function<void()> OnBeat;

private:
    QTimer FTimer;
    QElapsedTimer FClock;
    qint64 FLast = 0;
};

double CpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool IsWaitCursor()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor != nullptr && cursor->shape() == Qt::WaitCursor;
}

std::string Port(std::uint16_t port)
{
    return std::to_string(port);
}

} // namespace

TEST_F(MainWindowAsync, ConnectGoesOnInTheBackgroundUntilCtrlWOrEsc)
{
    StalledListener stalled;
    if (!stalled.Hanging())
        GTEST_SKIP() << "could not make the listener drop connection attempts";
    TFormLintrel& w = Open();
    for (const bool esc : {false, true}) {
        SCOPED_TRACE(esc ? "Esc" : "Ctrl+W");
        const int from = LogCount();
        TypeLine(QStringLiteral("127.0.0.1:%1").arg(stalled.Port()));
        ASSERT_TRUE(w.Controller->Connecting());
        EXPECT_TRUE(IsWaitCursor());
        EXPECT_EQ(Watched().Descriptor, ConnectorSocket());
        EXPECT_TRUE(Watched().Write);

        // The window answers meanwhile: timers run and the log repaints.
        THeartbeat beat;
        int paints = 0;
        beat.OnBeat = [&] { w.LogList->viewport()->repaint(), ++paints; };
        RunUntil([] { return false; }, 300);
        EXPECT_GE(beat.Beats, 10);
        EXPECT_LT(beat.Longest, 200);
        EXPECT_TRUE(w.Controller->Connecting());
        const auto lines = Lines(from);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].Text, "Starting connection attempt to server: 127.0.0.1:" + Port(stalled.Port()));
        EXPECT_TRUE(StartsWith(lines[1].Text, "Socket: ")) << lines[1].Text;

        // A line typed meanwhile is not sent: one error line, and it is
        // remembered like a failed send.
        TypeLine(QStringLiteral("too early"));
        EXPECT_EQ(Lines(LogCount() - 1)[0].Text, NotOpenYetText);
        EXPECT_EQ(Lines(LogCount() - 1)[0].Colour, ErrorColour);
        EXPECT_EQ(w.Settings.RecentCommands.back(), "too early");

        QTest::keyClicks(w.CommandLine, QStringLiteral("kept"));
        QElapsedTimer clock;
        clock.start();
        if (esc)
            Key(Qt::Key_Escape);
        else
            Key(Qt::Key_W, Qt::ControlModifier);
        EXPECT_LT(clock.elapsed(), 100);
        EXPECT_TRUE(w.Controller->Idle());
        EXPECT_EQ(Texts(LogCount() - 2), (std::vector<std::string>{"Connection terminated", "-"}));
        EXPECT_EQ(Lines(LogCount() - 2)[0].Colour, ConnectColour);
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(Watched(), TWaitSet{});
        // Esc only cancelled: the line and the log are as they were.
        EXPECT_EQ(w.CommandLine->text(), QStringLiteral("kept"));
        w.CommandLine->clear();
    }
}

TEST_F(MainWindowAsync, LookupAndConnectGiveUpAtTheirDeadlines)
{
    StalledListener stalled;
    if (!stalled.Hanging())
        GTEST_SKIP() << "could not make the listener drop connection attempts";
    auto never = std::make_shared<TLookup>(); // a name server that never answers
    struct TCase {
        const char* Name;
        std::string Host;
        std::vector<std::string> Errors;
    };
    const TCase cases[] = {
        {"lookup",
         "silent.test",
         {"Unable to resolve host! = 0; WSAError = " + std::to_string(EAI_AGAIN) + "; \"" +
              gai_strerror(EAI_AGAIN) + "\";",
          "shutdown = -1; WSAError = 107; \"Transport endpoint is not connected\";"}},
        {"connect", "127.0.0.1", {"connect = -1; WSAError = 110; \"Connection timed out\";"}},
    };
    TFormLintrel& w = Open();
    w.Controller->PrepareConnector = [&](TNetConnectorIrc& c) {
        c.StartLookup = [&](const std::string&, int) { return never; };
        c.LookupTimeoutMs = 300;
        c.ConnectTimeoutMs = 300;
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        const int from = LogCount();
        TypeLine(QString::fromStdString(tc.Host + ":" + Port(stalled.Port())));
        ASSERT_TRUE(w.Controller->Connecting());
        // Only the watch's deadline timer can end these.
        ASSERT_TRUE(FinishAttempt(3000));
        const auto lines = Lines(from + 2);
        ASSERT_EQ(lines.size(), tc.Errors.size() + 2);
        for (std::size_t i = 0; i < tc.Errors.size(); ++i) {
            EXPECT_EQ(lines[i].Text, tc.Errors[i]);
            EXPECT_EQ(lines[i].Colour, ErrorColour);
        }
        EXPECT_EQ(Texts(LogCount() - 2), (std::vector<std::string>{"Connection terminated", "-"}));
        EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    }
}

TEST_F(MainWindowAsync, WatchFollowsLookupConnectAndConnection)
{
    LoopbackTcpServer server;
    auto lookup = std::make_shared<TLookup>();
    TFormLintrel& w = Open();
    w.Controller->PrepareConnector = [&](TNetConnectorIrc& c) {
        c.StartLookup = [&](const std::string&, int) { return lookup; };
    };
    Item(cmCrLfTerminated)->trigger(); // CR/LF, so the login lines are whole lines
    const int from = LogCount();
    TypeLine(QStringLiteral("bob@server.test:%1").arg(server.Port()));
    ASSERT_TRUE(w.Controller->Connecting());
    EXPECT_EQ(Watched().Descriptor, lookup->Descriptor());
    EXPECT_TRUE(Watched().Read);

    // The answer wakes the window through the lookup's descriptor.
    lookup->Finish(0, {Ipv4Address(htonl(INADDR_LOOPBACK))});
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(w.Connected());
    EXPECT_FALSE(IsWaitCursor());
    const auto texts = Texts(from);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[2], "IP Address: 127.0.0.1");
    EXPECT_TRUE(StartsWith(texts[3], "Connection accepted by the server. (Latency: ~")) << texts[3];
    EXPECT_EQ(texts[4], "USER bob"); // sent once connected
    ASSERT_TRUE(server.WaitForBytes(10));
    EXPECT_EQ(server.Received(), "USER bob\r\n");

    // Connected: the socket, for reading; received data is read when it
    // arrives, not at the next tick of the poll timer.
    EXPECT_EQ(Watched(), (TWaitSet{ConnectorSocket(), true, false, -1}));
}

TEST_F(MainWindowHostile, PeerThatNeverReads)
{
    LoopbackTcpServer server;
    server.StopReading();
    TFormLintrel& w = Open();
    ConnectTcp(server);
    const int from = LogCount();

    // Lines go out from inside the event loop, as typed ones do, until the
    // output queue refuses them; the loop never stalls on a send.
    const std::string line(8000, 'z');
    int submitted = 0;
    THeartbeat beat;
    beat.OnBeat = [&] {
        for (int i = 0; i < 20 && submitted < 1500; ++i, ++submitted) {
            w.CommandLine->setText(QString::fromStdString(line));
            Key(Qt::Key_Return);
        }
    };
    ASSERT_TRUE(RunUntil([&] { return submitted == 1500; }, 20000));
    EXPECT_LT(beat.Longest, 1000);
    beat.OnBeat = nullptr;

    int echoed = 0;
    int refused = 0;
    for (const TLoggedLine& l : Lines(from)) {
        if (l.Colour == SendColour && l.Text == line)
            ++echoed;
        else if (l.Text == "send = 0; WSAError = 105; \"No buffer space available\";")
            ++refused;
    }
    EXPECT_EQ(echoed + refused, 1500);
    ASSERT_GT(refused, 0) << "the peer took everything";
    EXPECT_EQ(w.Controller->BytesSent(), static_cast<std::uint32_t>(echoed) * line.size());
    EXPECT_TRUE(Watched().Write);

    // Ctrl+W at once, whatever waits; the log says what never left.
    const std::size_t queued = w.Controller->Connection().QueuedBytes;
    QElapsedTimer clock;
    clock.start();
    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_TRUE(w.Controller->Idle());
    EXPECT_EQ(Texts(LogCount() - 3),
              (std::vector<std::string>{DroppedBytesText(queued), "Connection terminated", "-"}));

    // No byte lost or misreported: the peer reads exactly what was counted.
    EXPECT_EQ(w.Controller->BytesSent(), static_cast<std::uint32_t>(echoed * line.size() - queued));
    server.StartReading();
    ASSERT_TRUE(server.WaitForPeerClosed(std::chrono::seconds(10)));
    EXPECT_EQ(server.ReceivedSize(), w.Controller->BytesSent());
    EXPECT_TRUE(server.Received() == std::string(w.Controller->BytesSent(), 'z'));
}

TEST_F(MainWindowHostile, PingFloodFromAPeerThatNeverReads)
{
    LoopbackTcpServer server;
    server.StopReading();
    TFormLintrel& w = Open();
    // Room for a whole burst in one chunk: each of its PING lines is
    // answered, and the answers pile up behind a peer that reads none.
    w.Settings.BufferSize = 65536;
    ConnectTcp(server);
    std::string burst;
    while (burst.size() + 23 < 65536)
        burst += "PING :abcdefghijklmno\r\n";
    constexpr std::uint32_t bursts = 160; // replies well past the kernel's buffers and the queue
    std::uint32_t sent = 0;
    std::size_t mostQueued = 0;
    THeartbeat beat;
    beat.OnBeat = [&] {
        if (!w.Controller->Idle())
            mostQueued = std::max(mostQueued, w.Controller->Connection().QueuedBytes);
        // The next burst once the window has read the last one.
        if (sent < bursts && w.Controller->BytesReceived() == sent * burst.size() && server.Send(burst))
            ++sent;
    };
    ASSERT_TRUE(RunUntil([&] { return w.Controller->BytesReceived() == bursts * burst.size(); }, 60000))
        << sent << " bursts";
    EXPECT_LT(beat.Longest, 1000);
    EXPECT_GT(mostQueued, TNetConnector::MaxQueuedBytes) << "the replies never filled the queue";
    EXPECT_LE(mostQueued, TNetConnector::MaxQueuedBytes + burst.size());

    QElapsedTimer clock;
    clock.start();
    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_LT(clock.elapsed(), 100);
    EXPECT_TRUE(w.Controller->Idle());
    const auto tail = Texts(LogCount() - 3);
    EXPECT_TRUE(StartsWith(tail[0], "Dropped ")) << tail[0];
    EXPECT_EQ(tail[1], "Connection terminated");
    // The replies are not sends of the user's.
    EXPECT_EQ(w.Controller->BytesSent(), 0u);
}

TEST_F(MainWindowHostile, ServerEndIsSeenAndTheWindowDoesNotSpin)
{
    const std::pair<bool, std::string> cases[] = {{false, ClosedByServerText}, {true, ResetByServerText}};
    for (const auto& [reset, notice] : cases) {
        SCOPED_TRACE(notice);
        LoopbackTcpServer server;
        TFormLintrel& w = Open();
        ConnectTcp(server);
        const int from = LogCount();
        ASSERT_TRUE(server.Send("HTTP/1.0 200 OK\r\n\r\nhello\r\n"));
        ASSERT_TRUE(WaitForEntry("hello", from));
        ASSERT_TRUE(reset ? server.Reset() : server.Close());
        ASSERT_TRUE(WaitForEntry(notice, from));
        EXPECT_EQ(Lines(FindEntry(notice, from))[0].Colour, ErrorColour);

        // Still connected until Ctrl+W; the socket, readable for ever now,
        // is no longer watched for reading, so the loop sleeps.
        const double cpu0 = CpuSeconds();
        RunUntil([] { return false; }, 400);
        EXPECT_LT(CpuSeconds() - cpu0, 0.2);
        EXPECT_TRUE(w.Connected());
        EXPECT_FALSE(Watched().Read);
        const auto texts = Texts(from);
        EXPECT_EQ(std::count(texts.begin(), texts.end(), notice), 1);
        Close();
    }
}
