// SPDX-License-Identifier: MIT
#include "core/net/ServerConnectors.h"

#include "core/net/ConnectorRecorder.h"
#include "support/LoopbackServer.h"
#include "support/NetNamespace.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testing::MatchesRegex;
using Clock = std::chrono::steady_clock;

namespace {

// Ends the first status line of a TCP connect, after "Socket: N | ". SocketLine compares it with
// the tail of the text, so whatever is added to that line later has to come before this part.
const std::string kTcpDescription = "Transmission Control Protocol (TCP) | Stream";
// What a failed attempt reports last: shutting down a socket that did not connect fails with
// ENOTCONN, which Linux numbers 107. The codes are written as numbers here and in the tests, so
// the expectations hold for Linux errno values.
const std::string kNotConnected = "shutdown = -1; WSAError = 107; \"Transport endpoint is not connected\";";

// Uses the steady clock, so a change of the wall time cannot upset a time bound. The cast cuts
// fractions off: 299.9 ms counts as 299, which matters when a lower limit is compared with the
// result.
long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A connected connector with its events recorded.
class ConnectedTcp : public testing::Test {
protected:
    void SetUp() override
    {
        // The recorder has to be attached before Connect and emptied after it. The status lines of
        // connecting are thereby out of the way, and the tests can compare Events with exactly
        // what they caused themselves. A failed ASSERT here keeps the test body from running.
        Recorder.Attach(Connector);
        ASSERT_TRUE(Connector.Connect("127.0.0.1", Server.Port(), TProtocol::Tcp));
        ASSERT_TRUE(Server.WaitForPeer());
        Recorder.Events.clear();
    }

    // Members are destroyed in reverse order, so the connector goes first, while the recorder
    // attached to it and the server still exist. Keep Connector last.
    LoopbackTcpServer Server;
    TRecorder Recorder;
    TNetConnectorIrc Connector;
};

} // namespace

// Pins down what holds before any Connect: no socket, an empty wait set, the default buffer of
// 4096 bytes, and Send failing with -1 while Poll just returns 0.
TEST(Connector, FreshConnectorState)
{
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    EXPECT_EQ(c.Socket, -1);
    EXPECT_EQ(c.Phase(), TConnectPhase::Closed);
    EXPECT_EQ(c.WaitFor(), TWaitSet{});
    EXPECT_EQ(c.Poll(), 0);
    EXPECT_EQ(c.BufferSize, 4096);
    EXPECT_FALSE(c.AppendCrLf);
    EXPECT_EQ(c.Address, 0u);
    EXPECT_EQ(c.Send("abc"), -1);
    // Disconnect without a connection counts as success, also when repeated, and records nothing.
    // Callers need not ask for the phase first.
    EXPECT_TRUE(c.Disconnect());
    EXPECT_TRUE(c.Disconnect());
    EXPECT_TRUE(r.Events.empty());
}

TEST(Connector, ConnectToNumericAddress)
{
    LoopbackTcpServer server;
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
    ASSERT_NE(c.Socket, -1);
    // Two events, not three: a numeric host gets no "IP Address" line, since that line tells what
    // a name was resolved to. ConnectByNameReportsTheAddress has the longer sequence.
    ASSERT_EQ(r.Events.size(), 2u) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events[0], Status("Socket: " + std::to_string(c.Socket) + " | " + kTcpDescription,
                                  TStatusKind::Information));
    EXPECT_THAT(r.Events[1].Text,
                MatchesRegex("Connection accepted by the server\\. \\(Latency: ~[0-9]+ ms\\)"));
    EXPECT_EQ(r.Events[1].Kind, TStatusKind::Information);
    // Address is kept in network byte order, hence htonl around the host-order constant.
    EXPECT_EQ(c.Address, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(server.WaitForPeer());

    // With nothing queued, Disconnect adds no event, so the count stays at 2. Compare
    // DisconnectDropsWhatWaitsAndSaysHowMany, where bytes still wait.
    EXPECT_TRUE(c.Disconnect());
    EXPECT_EQ(r.Events.size(), 2u);
    EXPECT_EQ(c.Socket, -1);
    EXPECT_TRUE(server.WaitForPeerClosed());
    // Still readable for the statistics after the connection is gone.
    EXPECT_EQ(c.Host, "127.0.0.1");
    EXPECT_EQ(c.Port, server.Port());
    EXPECT_EQ(c.Address, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(r.BadCalls, 0);
}

TEST(Connector, ConnectByNameReportsTheAddress)
{
    LoopbackTcpServer server;
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("localhost", server.Port(), TProtocol::Tcp));
    // The order is fixed: the socket exists before the lookup is answered, then comes the address
    // found, then the latency. Host keeps the name as given, while Address holds the result.
    ASSERT_EQ(r.Events.size(), 3u) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events[0].Text, "Socket: " + std::to_string(c.Socket) + " | " + kTcpDescription);
    EXPECT_EQ(r.Events[1], Status("IP Address: 127.0.0.1", TStatusKind::Information));
    EXPECT_THAT(r.Events[2].Text,
                MatchesRegex("Connection accepted by the server\\. \\(Latency: ~[0-9]+ ms\\)"));
    EXPECT_EQ(c.Host, "localhost");
    EXPECT_EQ(c.Address, htonl(INADDR_LOOPBACK));
}

TEST(Connector, RefusedConnectClosesItsSocket)
{
    // A bound port that does not listen answers with a reset, and stays ours
    // for the whole test.
    const int blocker = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves the port at 0, which lets the kernel choose a free one at bind.
    // getsockname then reads back which port that was, for use in Connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);

    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    EXPECT_FALSE(c.Connect("127.0.0.1", ntohs(addr.sin_port), TProtocol::Tcp));
    // Closed only after Connect has returned. Freed earlier, the port could be taken by some other
    // listener and the attempt might succeed.
    close(blocker);
    ASSERT_EQ(r.Events.size(), 3u) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events[1],
              Status("connect = -1; WSAError = 111; \"Connection refused\";", TStatusKind::Error));
    EXPECT_EQ(r.Events[2], Status(kNotConnected, TStatusKind::Error));
    EXPECT_EQ(c.Socket, -1);
    EXPECT_EQ(c.Address, htonl(INADDR_LOOPBACK)); // stored before the attempt
    // The failed Connect has already closed its socket, so this call finds nothing to do and the
    // count stays at 3: socket line, connect error, shutdown error.
    EXPECT_TRUE(c.Disconnect());
    EXPECT_EQ(r.Events.size(), 3u);
}

TEST(Connector, UnknownProtocolCreatesNoSocket)
{
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    EXPECT_FALSE(c.Connect("127.0.0.1", 7, static_cast<TProtocol>(2)));
    // A single event: without a socket there is neither a "Socket:" line nor a shutdown to fail
    // afterwards. Host and Port are set all the same, as the checks below show.
    EXPECT_EQ(r.Events, std::vector<TEvent>{Status(
                            "Could not create socket! = -1; WSAError = 93; \"Protocol not supported\";",
                            TStatusKind::Error)});
    EXPECT_EQ(c.Socket, -1);
    EXPECT_EQ(c.Host, "127.0.0.1");
    EXPECT_EQ(c.Port, 7);
    EXPECT_STREQ(ProtocolDescription(static_cast<TProtocol>(2)), "");
}

// The lookups run in a child with a network namespace of its own, where no
// query can leave the machine; the child sends back what it saw.
std::vector<std::string> Lines(const std::string& report)
{
    std::vector<std::string> lines;
    // The last piece needs no newline, and a newline at the very end adds no empty entry: "a\nb"
    // gives "a" and "b", "a\n" gives just "a", and an empty report gives nothing.
    for (std::size_t start = 0; start < report.size();) {
        const std::size_t nl = report.find('\n', start);
        lines.push_back(report.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        start = nl == std::string::npos ? report.size() : nl + 1;
    }
    return lines;
}

// Packs the attempt into one string, the form in which the child hands back its result. Status
// lines become "kind|text" plus a newline, and the last line is "true" or "false" without one. The
// kind goes out as the enum's number, so the tests expect 0 for information and 3 for errors;
// renumbering TStatusKind changes them.
std::string ConnectAndReport(TNetConnector& c, const std::string& host)
{
    std::string report;
    // The handler holds a reference to the local report and stays installed after the return, so
    // the connector must report nothing more by then. Both callers let it go out of scope right
    // away, and its destructor reports nothing.
    c.OnStatus = [&](TNetConnector*, const std::string& text, TStatusKind kind) {
        report += std::to_string(static_cast<int>(kind)) + "|" + text + "\n";
    };
    report += c.Connect(host, 80, TProtocol::Tcp) ? "true" : "false";
    return report;
}

TEST(Connector, UnresolvableNameInPrivateNetwork)
{
    const std::string report = InOwnNetwork([] {
        TNetConnector c;
        return ConnectAndReport(c, "lintrel-no-such-host.invalid");
    });
    // A system that does not allow the namespace is no failure of the connector, so the test is
    // skipped. The marker is compared before the report is split into lines.
    if (report == "unshare failed")
        GTEST_SKIP() << "cannot create a network namespace";

    const std::vector<std::string> lines = Lines(report);
    ASSERT_EQ(lines.size(), 4u) << report;
    EXPECT_THAT(lines[0],
                MatchesRegex("0\\|Socket: [0-9]+ \\| Transmission Control Protocol \\(TCP\\) \\| Stream"));
    // The resolver's own code and text.
    int code = 0;
    // Which code comes back depends on the resolver, so it is read out of the line first and the
    // whole line is then rebuilt from it. Resolver codes are negative in glibc, which tells them
    // apart from errno values.
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "3|Unable to resolve host! = 0; WSAError = %d;", &code), 1)
        << lines[1];
    ASSERT_LT(code, 0) << lines[1];
    EXPECT_EQ(lines[1], "3|Unable to resolve host! = 0; WSAError = " + std::to_string(code) + "; \"" +
                            gai_strerror(code) + "\";");
    EXPECT_EQ(lines[2], "3|" + kNotConnected);
    EXPECT_EQ(lines[3], "false");
}

TEST(Connector, SilentNameServerIsGivenUpOnAtTheBound)
{
    const std::string nameServer = ConfiguredNameServer();
    if (nameServer.empty())
        GTEST_SKIP() << "no IPv4 name server configured";
    // The time is taken inside the child, around the attempt alone, so setting up the namespace
    // does not count. With a bound of 300 ms, anything from 300 to 2999 ms passes; otherwise the
    // report carries the measured time.
    const std::string report = InOwnNetwork([&] {
        const int silent = SilentNameServer(nameServer);
        if (silent < 0)
            return std::string("name server failed");
        TNetConnector c;
        c.LookupTimeoutMs = 300;
        const auto t0 = Clock::now();
        std::string out = ConnectAndReport(c, "lintrel-silent.test");
        const long long took = MsSince(t0);
        return out + "\nasked=" + (NameServerWasAsked(silent) ? "yes" : "no") +
               " bounded=" + (took >= 300 && took < 3000 ? "yes" : "no (" + std::to_string(took) + " ms)");
    });
    if (report == "unshare failed")
        GTEST_SKIP() << "cannot create a network namespace";
    const std::vector<std::string> lines = Lines(report);
    // Four lines come from ConnectAndReport and the fifth is the "asked=" line. "name server
    // failed" is one line only, so a failed setup ends here with the report shown.
    ASSERT_EQ(lines.size(), 5u) << report;
    // The code the resolver gives for a name server that does not answer.
    EXPECT_EQ(lines[1], "3|Unable to resolve host! = 0; WSAError = " + std::to_string(EAI_AGAIN) + "; \"" +
                            gai_strerror(EAI_AGAIN) + "\";");
    EXPECT_EQ(lines[2], "3|" + kNotConnected);
    EXPECT_EQ(lines[3], "false");
    EXPECT_EQ(lines[4], "asked=yes bounded=yes");
}

TEST(Connector, LookupsGivenUpOnDoNotStarveTheNextConnect)
{
    const std::string nameServer = ConfiguredNameServer();
    if (nameServer.empty())
        GTEST_SKIP() << "no IPv4 name server configured";
    const std::string report = InOwnNetwork([&] {
        const int silent = SilentNameServer(nameServer);
        if (silent < 0)
            return std::string("name server failed");
        LoopbackTcpServer server;
        std::string out;
        // Gives the elapsed milliseconds as text, or "failed". The sscanf below cannot read
        // "failed" as a number, so a connect that did not work fails the test with the whole
        // report printed.
        const auto connectMs = [&](const std::string& host) {
            TNetConnector c;
            const auto t0 = Clock::now();
            const bool ok = c.Connect(host, server.Port(), TProtocol::Tcp);
            return ok ? std::to_string(MsSince(t0)) : std::string("failed");
        };
        // Four attempts stuck in a name server that never answers take
        // every place of the pool; a numeric host and a name of the hosts
        // file do not need one.
        std::vector<std::unique_ptr<TNetConnector>> stuck;
        for (int i = 0; i < 4; ++i) {
            stuck.push_back(std::make_unique<TNetConnector>());
            // Start rather than Connect: it returns while the lookup is still running, so four
            // attempts can be pending at once. The connectors are kept in the vector because they
            // have to stay alive until they are disconnected.
            stuck.back()->Start("lintrel-silent-" + std::to_string(i) + ".test", 80, TProtocol::Tcp);
        }
        const auto until = Clock::now() + std::chrono::seconds(2);
        // The measurements mean something only with the pool really full, so this waits until four
        // lookup threads exist and the name server has been queried. After 2 s it goes on
        // regardless, and the "threads=" and "asked=" fields show what was lacking.
        while ((LookupThreadCount() < 4 || !NameServerWasAsked(silent)) && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        out += "threads=" + std::to_string(LookupThreadCount());
        out += " asked=" + std::string(NameServerWasAsked(silent) ? "yes" : "no");
        out += " localhost=" + connectMs("localhost");
        // The resolver's short notation: 127.1 stands for 127.0.0.1. It is numeric without having
        // four parts.
        out += " numeric=" + connectMs("127.1");
        // Ctrl+W on each: their threads stay in the resolver, their places go.
        for (auto& c : stuck)
            c->Disconnect();
        TNetConnector next;
        next.LookupTimeoutMs = 300;
        const auto t0 = Clock::now();
        const bool connected = next.Connect("lintrel-silent-next.test", 80, TProtocol::Tcp);
        const long long took = MsSince(t0);
        out += std::string(" next=") + (connected ? "connected" : "failed") +
               " bounded=" + (took >= 290 && took < 1500 ? "yes" : "no (" + std::to_string(took) + " ms)") +
               " threads=" + std::to_string(LookupThreadCount());
        return out;
    });
    if (report == "unshare failed")
        GTEST_SKIP() << "cannot create a network namespace";
    int localhostMs = -1;
    int numericMs = -1;
    // sscanf stops at the first difference, so a result of 2 also proves the fixed text before the
    // numbers: four threads and a query seen by the name server.
    ASSERT_EQ(
        std::sscanf(report.c_str(), "threads=4 asked=yes localhost=%d numeric=%d", &localhostMs, &numericMs),
        2)
        << report;
    EXPECT_LT(localhostMs, 500) << report;
    EXPECT_LT(numericMs, 500) << report;
    // The next lookup ran at once on a thread of its own, and was given up on
    // at its own bound.
    EXPECT_THAT(report, testing::EndsWith(" next=failed bounded=yes threads=5")) << report;
}

TEST(ConnectorSteps, LookupBoundRunsFromWhenAWorkerTookIt)
{
    // One place: the second lookup waits while the first holds it.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    // A pool with one place and a resolver that blocks until the test opens it. This makes the
    // waiting reproducible: the first lookup holds the place for as long as the test wants, and no
    // real name server is involved.
    TLookupPoolOptions options;
    options.MaxWaitedFor = 1;
    options.ResolveHost = [&](const std::string&, int, TLookup&) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return open; });
    };
    // Opens the gate from its destructor. Being declared after the pool, the guard is destroyed
    // before it, so blocked ResolveHost calls are let go before the pool's destructor runs, even
    // when an ASSERT leaves the test early. The mutex, condition and flag are declared before the
    // pool and outlast it.
    struct TOpenAtEnd {
        std::function<void()> Open;
        ~TOpenAtEnd() { Open(); }
    };
    TLookupPool pool(std::move(options));
    const TOpenAtEnd release{[&] {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }};
    const auto starter = [&pool](const std::string& host, int socktype) {
        return pool.StartHostLookup(host, socktype);
    };

    TNetConnector first;
    first.StartLookup = starter;
    ASSERT_TRUE(first.Start("first.test", 80, TProtocol::Tcp));
    TRecorder r;
    TNetConnector second;
    r.Attach(second);
    second.StartLookup = starter;
    // The bound is 200 ms and the loop below runs for 600 ms. Were the bound counted from Start,
    // the lookup would be given up on well before the loop ends, and the phase would no longer be
    // Resolving.
    second.LookupTimeoutMs = 200;
    ASSERT_TRUE(second.Start("second.test", 80, TProtocol::Tcp));

    // Waiting for a worker does not count against the bound.
    const auto t0 = Clock::now();
    while (MsSince(t0) < 600)
        second.WaitAndHandle(50);
    EXPECT_EQ(second.Phase(), TConnectPhase::Resolving);
    EXPECT_GT(second.WaitFor().DeadlineMs, -1); // looked at again meanwhile

    first.Disconnect(); // the place goes to the second lookup
    const auto t1 = Clock::now();
    // From here the 200 ms do run. Between 190 and 1499 ms are accepted: a little slack below, and
    // plenty above for a busy machine. The 3 s limit keeps the loop from hanging if the bound does
    // not take effect.
    while (second.Attempting() && MsSince(t1) < 3000)
        second.WaitAndHandle(50);
    const long long took = MsSince(t1);
    EXPECT_EQ(second.Phase(), TConnectPhase::Closed);
    EXPECT_GE(took, 190);
    EXPECT_LT(took, 1500);
    // Event 0 is the socket line from Start, event 1 the lookup error. Giving up is reported with
    // EAI_AGAIN, the same code as for a silent name server.
    ASSERT_GE(r.Events.size(), 2u);
    EXPECT_EQ(r.Events[1].Text, "Unable to resolve host! = 0; WSAError = " + std::to_string(EAI_AGAIN) +
                                    "; \"" + gai_strerror(EAI_AGAIN) + "\";");
}

TEST(Connector, FormatSocketError)
{
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    // Three sources for the number and text: a positive code is an errno value, a negative one
    // belongs to the resolver, and 0 means the current errno. This call passes its code
    // explicitly.
    EXPECT_EQ(c.FormatSocketError("send", 0, ECONNRESET),
              "send = 0; WSAError = 104; \"Connection reset by peer\";");
    // Has to be set directly before the call, since the 0 passed as code makes the function read
    // errno.
    errno = ENOTCONN;
    EXPECT_EQ(c.FormatSocketError("x", -1, 0),
              "x = -1; WSAError = 107; \"Transport endpoint is not connected\";");
    EXPECT_EQ(c.FormatSocketError("r", 0, EAI_NONAME),
              "r = 0; WSAError = -2; \"Name or service not known\";");
    EXPECT_TRUE(r.Events.empty());

    // No system text: the notice first, then the line with the custom text.
    EXPECT_EQ(c.FormatSocketError("y", 5, 4000), "y = 5; WSAError = 4000; \"\";");
    EXPECT_EQ(r.Events,
              std::vector<TEvent>{
                  Status("********** FormatError(): Custom text needed for code: 4000", TStatusKind::Error)});
}

TEST(Connector, SetBufferSize)
{
    TNetConnector c;
    c.SetBufferSize(100);
    EXPECT_EQ(c.BufferSize, 100);
    c.SetBufferSize(1); // no room for a byte and the NUL: the buffer stays
    EXPECT_EQ(c.BufferSize, 100);
    c.SetBufferSize(-5);
    EXPECT_EQ(c.BufferSize, 100);
    // The smallest size accepted: one byte of data plus the NUL. SmallestBufferReadsOneByteAtATime
    // runs with it.
    c.SetBufferSize(2);
    EXPECT_EQ(c.BufferSize, 2);
}

TEST_F(ConnectedTcp, SendDecodesAndAppendsLineEnds)
{
    struct TSendCase {
        std::string Text;
        bool CrLf;
        std::string Wire;
    };
    const TSendCase cases[] = {
        {"abc", false, "abc"},
        {"abc", true, "abc\r\n"},
        {"", true, "\r\n"},
        {"a\\nb\\0c\\\\", false, std::string("a\r\nb\0c\\", 7)},
        {"GET / HTTP/1.0\\n", true, "GET / HTTP/1.0\r\n\r\n"},
    };
    for (const auto& sc : cases) {
        SCOPED_TRACE(sc.Text);
        Server.ClearReceived();
        Connector.AppendCrLf = sc.CrLf;
        // The result counts the bytes of the decoded form, not of the text given: "abc" with
        // AppendCrLf returns 5.
        EXPECT_EQ(Connector.Send(sc.Text), static_cast<std::int32_t>(sc.Wire.size()));
        ASSERT_TRUE(Server.WaitForBytes(sc.Wire.size()));
        // Waiting for one byte more than expected has to run out. Without this, surplus bytes that
        // come a moment later would go unnoticed.
        EXPECT_FALSE(Server.WaitForBytes(sc.Wire.size() + 1, std::chrono::milliseconds(20)));
        EXPECT_EQ(Server.Received(), sc.Wire);
    }
    Connector.AppendCrLf = false;
    // With the option off, an empty text leaves nothing to send and gives 0, not the -1 of an
    // error. With the option on, the same text sends a bare line end, as the third case shows.
    EXPECT_EQ(Connector.Send(""), 0);
    EXPECT_TRUE(Recorder.Events.empty());
}

TEST_F(ConnectedTcp, PollDeliversChunksOfBufferSizeMinusOne)
{
    EXPECT_EQ(Connector.Poll(), 0);
    EXPECT_TRUE(Recorder.Events.empty());

    std::string payload(10000, '\0');
    // The alphabet repeats every 26 bytes, and 4095 is not a multiple of 26 (157 * 26 + 13), so a
    // lost or swapped full chunk would show up in the joined text.
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(Server.Send(payload));
    // All 10000 bytes have to be in the socket before Poll, because the test wants one call to
    // deliver the whole amount.
    ASSERT_TRUE(WaitForWaiting(Connector, 10000));

    EXPECT_EQ(Connector.Poll(), 10000);
    EXPECT_FALSE(Connector.PollStoppedEarly());
    std::string joined;
    for (const auto& e : Recorder.Events) {
        ASSERT_EQ(e.What, 'D');
        EXPECT_LE(e.Text.size(), 4095u);
        EXPECT_FALSE(e.Text.empty());
        joined += e.Text;
    }
    // 10000 bytes at no more than 4095 a chunk need at least three: 4095 + 4095 + 1810. It is a
    // lower limit because a read may return less than it has room for.
    EXPECT_GE(Recorder.Events.size(), 3u);
    EXPECT_EQ(joined, payload);
    EXPECT_EQ(Recorder.BadCalls, 0);

    Recorder.Events.clear();
    EXPECT_EQ(Connector.Poll(), 0);
    EXPECT_TRUE(Recorder.Events.empty());
}

TEST_F(ConnectedTcp, SmallestBufferReadsOneByteAtATime)
{
    Connector.SetBufferSize(2);
    ASSERT_TRUE(Server.Send(std::string("a\0c", 3)));
    ASSERT_TRUE(WaitForWaiting(Connector, 3));
    EXPECT_EQ(Connector.Poll(), 3);
    // The NUL in the middle arrives as a chunk of its own: the length passed to the handler
    // decides where the data ends, not the first NUL.
    EXPECT_EQ(Recorder.Events, (std::vector<TEvent>{Data("a"), Data(std::string(1, '\0')), Data("c")}));
    EXPECT_EQ(Recorder.BadCalls, 0);
}

TEST_F(ConnectedTcp, AnswersPing)
{
    struct TPingCase {
        const char* Name;
        std::string Incoming;
        bool CrLf;
        std::vector<std::string> Echoes; // the status lines, one per reply
        std::string Reply;               // the bytes sent back
    };
    // The rules behind the cases: a reply needs a finished line that starts with "PING :" in
    // capitals and has at least one byte after it, up to a NUL. A bare LF ends a line too. The
    // reply goes out with one CR LF whatever AppendCrLf says, and its escapes are not decoded,
    // unlike those of Send.
    const TPingCase cases[] = {
        {"Plain", "PING :abc\r\n", false, {"PONG :abc"}, "PONG :abc\r\n"},
        {"CrLfOnceWhateverTheOption", "PING :abc\r\n", true, {"PONG :abc"}, "PONG :abc\r\n"},
        {"OnlyThePingLineGoesBack",
         "PING :one\r\nPRIVMSG #x :text\r\n",
         false,
         {"PONG :one"},
         "PONG :one\r\n"},
        {"PingAfterAnotherLine", "NOTICE * :hi\r\nPING :two\r\n", true, {"PONG :two"}, "PONG :two\r\n"},
        {"EveryPingLine",
         "PING :a\r\nPING :b\nx\r\nPING :c\r\n",
         false,
         {"PONG :a", "PONG :b", "PONG :c"},
         "PONG :a\r\nPONG :b\r\nPONG :c\r\n"},
        {"TextBeforeTheNul", std::string("PING :a\0b\r\n", 11), false, {"PONG :a"}, "PONG :a\r\n"},
        {"EscapesGoBackAsTheyCame", "PING :a\\tb\\n\r\n", false, {"PONG :a\\tb\\n"}, "PONG :a\\tb\\n\r\n"},
        {"SixBytesOnly", "PING :", true, {}, ""},
        {"SixBytesAndTheLineEnd", "PING :\r\n", true, {}, ""},
        {"NothingAfterTheNul", std::string("PING :\0abc\r\n", 12), true, {}, ""},
        {"LowerCase", "ping :abc\r\n", true, {}, ""},
        {"NotAtStart", " PING :abc\r\n", true, {}, ""},
        {"NoLineEndYet", "PING :later", true, {}, ""},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.Name);
        // Each case on a connection of its own: a line left open stays open.
        LoopbackTcpServer server;
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
        r.Events.clear();
        c.AppendCrLf = pc.CrLf;
        ASSERT_TRUE(server.Send(pc.Incoming));
        // Waits for the whole input, so that one Poll can take it as one chunk. The expected
        // events rely on that: a single Data entry with all of Incoming.
        ASSERT_TRUE(WaitForWaiting(c, static_cast<std::int32_t>(pc.Incoming.size())));
        EXPECT_EQ(c.Poll(), static_cast<std::int32_t>(pc.Incoming.size()));
        // The handler sees the chunk first, then the echoes, each of a reply
        // that went out.
        std::vector<TEvent> expected{Data(pc.Incoming)};
        for (const std::string& echo : pc.Echoes)
            expected.push_back(Status(echo, TStatusKind::SentText));
        EXPECT_EQ(r.Events, expected);
        if (!pc.Reply.empty()) {
            ASSERT_TRUE(server.WaitForBytes(pc.Reply.size()));
        }
        // For the cases without a reply this is a wait for a first byte that must not come; for
        // the others, for one byte after the reply.
        EXPECT_FALSE(server.WaitForBytes(pc.Reply.size() + 1, std::chrono::milliseconds(30)));
        EXPECT_EQ(server.Received(), pc.Reply);
        EXPECT_EQ(c.DroppedBytes(), 0u);
    }
}

TEST_F(ConnectedTcp, PingCutAcrossChunksIsAnsweredOnceWhole)
{
    // With room for 7 bytes a read, the PING line arrives in three chunks.
    Connector.SetBufferSize(8);
    const std::string incoming = "abc\r\nPING :xyz\r\n";
    ASSERT_TRUE(Server.Send(incoming));
    ASSERT_TRUE(WaitForWaiting(Connector, static_cast<std::int32_t>(incoming.size())));
    // The 16 bytes are read as 7 + 7 + 2. The PING begins in the first chunk and gets its line end
    // in the third, so the reply can follow only after the last Data event.
    EXPECT_EQ(Connector.Poll(), static_cast<std::int32_t>(incoming.size()));
    // The handler still sees every chunk as it came.
    EXPECT_EQ(Recorder.Events, (std::vector<TEvent>{Data("abc\r\nPI"), Data("NG :xyz"), Data("\r\n"),
                                                    Status("PONG :xyz", TStatusKind::SentText)}));
    ASSERT_TRUE(Server.WaitForBytes(11));
    EXPECT_EQ(Server.Received(), "PONG :xyz\r\n");

    // The sender stops inside the line: the rest of it comes later.
    Connector.SetBufferSize(4096);
    Recorder.Events.clear();
    Server.ClearReceived();
    // Two separate polls this time: the unfinished "PING :a" must survive from one to the next. It
    // brings no reply by itself, and "b\r\n" completes it to "PING :ab", answered with 10 bytes.
    ASSERT_TRUE(Server.Send("PING :a"));
    ASSERT_TRUE(WaitForWaiting(Connector, 7));
    EXPECT_EQ(Connector.Poll(), 7);
    EXPECT_FALSE(Server.WaitForBytes(1, std::chrono::milliseconds(30)));
    ASSERT_TRUE(Server.Send("b\r\n"));
    ASSERT_TRUE(WaitForWaiting(Connector, 3));
    EXPECT_EQ(Connector.Poll(), 3);
    EXPECT_EQ(Recorder.Events, (std::vector<TEvent>{Data("PING :a"), Data("b\r\n"),
                                                    Status("PONG :ab", TStatusKind::SentText)}));
    ASSERT_TRUE(Server.WaitForBytes(10));
    EXPECT_FALSE(Server.WaitForBytes(11, std::chrono::milliseconds(30)));
    EXPECT_EQ(Server.Received(), "PONG :ab\r\n");
}

TEST_F(ConnectedTcp, PingBurstGetsOneAnswerPerPingAndNothingElse)
{
    constexpr int kPings = 100000;
    std::string burst;
    std::string answers;
    // The numbers as tokens make each answer distinct, so a lost, doubled or misplaced one shows.
    // Burst and answers are 1,288,890 bytes each, below the 4 MiB at which the send queue starts
    // refusing, so a slow peer cannot cost a reply.
    for (int i = 0; i < kPings; ++i) {
        const std::string token = std::to_string(i);
        burst += "PING :" + token + "\r\n";
        answers += "PONG :" + token + "\r\n";
    }
    int echoes = 0;
    int others = 0;
    // Replaces the handlers of the fixture's recorder with counters. Anything that is not the echo
    // of a PONG lands in others, which has to stay 0.
    Connector.OnStatus = [&](TNetConnector*, const std::string& text, TStatusKind kind) {
        ++(kind == TStatusKind::SentText && text.rfind("PONG :", 0) == 0 ? echoes : others);
    };
    std::size_t received = 0;
    Connector.OnData = [&](TNetConnector*, char*, std::int32_t length) { received += length; };
    ASSERT_TRUE(Server.Send(burst));
    const auto end = Clock::now() + std::chrono::seconds(30);
    // Having received everything is not enough to stop: answers may still wait in the queue, and
    // they go out only while WaitAndHandle is being called.
    while ((received < burst.size() || Connector.QueuedBytes() > 0) && Clock::now() < end)
        Connector.WaitAndHandle(20);
    ASSERT_EQ(received, burst.size());
    ASSERT_TRUE(Server.WaitForBytes(answers.size(), std::chrono::seconds(10))) << Server.ReceivedSize();
    EXPECT_FALSE(Server.WaitForBytes(answers.size() + 1, std::chrono::milliseconds(30)));
    // Compared with == inside EXPECT_TRUE, so that a mismatch does not print more than a megabyte
    // of text.
    EXPECT_TRUE(Server.Received() == answers);
    EXPECT_EQ(echoes, kPings);
    EXPECT_EQ(others, 0);
    EXPECT_EQ(Connector.DroppedBytes(), 0u);
}

TEST_F(ConnectedTcp, PeerEndIsReportedOnceAndNoLongerWatched)
{
    struct TEndCase {
        const char* Name;
        bool Reset;
        std::string Notice;
    };
    const TEndCase cases[] = {{"close", false, ClosedByServerText}, {"reset", true, ResetByServerText}};
    for (const TEndCase& ec : cases) {
        SCOPED_TRACE(ec.Name);
        LoopbackTcpServer server;
        TRecorder r;
        TNetConnector c;
        r.Attach(c);
        ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
        r.Events.clear();
        // Mid-stream: what came before the end is delivered first.
        ASSERT_TRUE(server.Send("part one\r\n"));
        ASSERT_TRUE(WaitForWaiting(c, 10));
        EXPECT_EQ(c.Poll(), 10);
        ASSERT_TRUE(ec.Reset ? server.Reset() : server.Close());
        // Goes on until the connector no longer asks to read, which is how it shows that it has
        // noticed the end. At 200 rounds of up to 20 ms this gives up after about 4 s.
        for (int i = 0; i < 200 && c.WaitFor().Read; ++i)
            c.WaitAndHandle(20);
        EXPECT_EQ(r.Events,
                  (std::vector<TEvent>{Data("part one\r\n"), Status(ec.Notice, TStatusKind::Error)}));
        EXPECT_TRUE(c.PeerEnded());
        // The socket stays readable at its end: watching it would spin.
        EXPECT_FALSE(c.WaitFor().Read);
        EXPECT_EQ(c.Poll(), 0);
        // Sending fails in the end (EPIPE, which would raise SIGPIPE without
        // MSG_NOSIGNAL); nothing of it is reported as the end again.
        int result = 0;
        // The first send after the peer has closed may still succeed, because the kernel takes the
        // bytes before the peer's answer to them arrives. Hence the repeated attempts with short
        // pauses until -1 comes back.
        for (int i = 0; i < 200 && result != -1; ++i) {
            result = c.Send("data");
            if (result != -1)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(result, -1);
        EXPECT_EQ(r.Events.size(), 2u);
        // The connector never closes on its own.
        EXPECT_EQ(c.Phase(), TConnectPhase::Connected);
        EXPECT_NE(c.Socket, -1);
    }
}

TEST_F(ConnectedTcp, FloodingPeerCannotHoldPollForever)
{
    std::int64_t delivered = 0;
    int badChunks = 0;
    // Each chunk costs the window some work (classifying, logging, dumping);
    // without it the reader outruns the flood on loopback.
    Connector.OnData = [&](TNetConnector*, char* data, std::int32_t length) {
        delivered += length;
        // Checks two promises made to the handler: a chunk has at most BufferSize - 1 bytes, here
        // 4095, and a NUL stands right behind its last byte.
        badChunks += length > 4095 || data[length] != '\0';
        const auto until = Clock::now() + std::chrono::microseconds(50);
        while (Clock::now() < until) {
        }
    };
    Server.Flood(3.0);
    ASSERT_TRUE(WaitForWaiting(Connector, 1));

    int polls = 0;
    int stoppedEarly = 0;
    long long slowest = 0;
    std::int64_t total = 0;
    const auto end = Clock::now() + std::chrono::seconds(10);
    // While data keeps pouring in, a single Poll must return within 500 ms. At least one of them
    // must also say that it stopped with data possibly left, or the limit was not put to the test.
    while (Server.Flooding() && Clock::now() < end) {
        const auto t0 = Clock::now();
        total += Connector.Poll();
        slowest = std::max(slowest, MsSince(t0));
        ++polls;
        stoppedEarly += Connector.PollStoppedEarly();
    }
    EXPECT_FALSE(Server.Flooding());
    EXPECT_LT(slowest, 500);
    EXPECT_GT(stoppedEarly, 0) << polls << " polls";

    // What is left arrives over the next polls, nothing lost.
    for (int i = 0; i < 10000 && total < static_cast<std::int64_t>(Server.FloodedBytes()); ++i) {
        total += Connector.Poll();
        // Sleeps only when the last Poll found the socket empty. After an early stop there may be
        // more to read at once.
        if (!Connector.PollStoppedEarly())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(total, static_cast<std::int64_t>(Server.FloodedBytes()));
    // The sum of the return values equals what the handler was given, so Poll counts delivered
    // bytes.
    EXPECT_EQ(delivered, total);
    EXPECT_EQ(badChunks, 0);
    EXPECT_FALSE(Connector.PollStoppedEarly());
}

// Lines of 64 KiB, each with its own number, so order and loss both show.
std::string NumberedLine(int i)
{
    std::string line = "line " + std::to_string(i) + " ";
    // Pads to 65535 bytes, and the newline makes it 65536. The text has no backslash, so Send
    // passes it on unchanged and returns its size. The queue tests use this length as the most by
    // which the limit can be exceeded.
    line.resize(65535, static_cast<char>('a' + i % 26));
    return line + "\n";
}

// Sends numbered lines to a peer that does not read, until the connector
// refuses one; returns the bytes it took.
std::string FillQueue(TNetConnector& c)
{
    std::string accepted;
    // A thousand lines are 62.5 MiB, a cap that ends the loop should the connector refuse nothing.
    for (int i = 0; i < 1000; ++i) {
        const std::string line = NumberedLine(i);
        // A line is taken whole or refused whole, so the refused one is left out of accepted. The
        // refusal's errno is read by a caller after this function returns; a call that can change
        // errno must not be added after the break.
        const std::int32_t n = c.Send(line);
        if (n == -1)
            break;
        EXPECT_EQ(n, static_cast<std::int32_t>(line.size()));
        accepted += line;
    }
    return accepted;
}

TEST(ConnectorQueue, WaitsInOrderAndRefusesPastTheLimit)
{
    LoopbackTcpServer server;
    server.StopReading();
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
    r.Events.clear();

    // No send blocks: the socket takes what it can, the queue the rest, up
    // to the line that finds more than 4 MiB waiting.
    const std::string accepted = FillQueue(c);
    EXPECT_EQ(errno, ENOBUFS);
    EXPECT_EQ(c.FormatSocketError("send", 0, 0), "send = 0; WSAError = 105; \"No buffer space available\";");
    // The limit is checked before a line is added, not after. With the queue at or just below 4
    // MiB one more line still goes in, so it can end up to 65536 bytes above the limit.
    EXPECT_GT(c.QueuedBytes(), TNetConnector::MaxQueuedBytes);
    EXPECT_LE(c.QueuedBytes(), TNetConnector::MaxQueuedBytes + 65536);
    EXPECT_TRUE(c.WaitFor().Write);

    // Once the peer reads, the queue drains in order and nothing is lost.
    server.StartReading();
    // Writing is watched as long as bytes wait, so each round can hand the socket another part.
    // Once the queue is empty the connector must stop asking, as a socket with room is writable
    // all the time.
    for (int i = 0; i < 2000 && c.QueuedBytes() > 0; ++i)
        c.WaitAndHandle(20);
    EXPECT_EQ(c.QueuedBytes(), 0u);
    EXPECT_FALSE(c.WaitFor().Write);
    ASSERT_TRUE(server.WaitForBytes(accepted.size()));
    EXPECT_TRUE(server.Received() == accepted) << server.ReceivedSize() << " of " << accepted.size();
    EXPECT_TRUE(r.Events.empty());
    EXPECT_EQ(c.DroppedBytes(), 0u);
}

TEST(ConnectorQueue, DisconnectDropsWhatWaitsAndSaysHowMany)
{
    LoopbackTcpServer server;
    server.StopReading();
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
    r.Events.clear();
    const std::string accepted = FillQueue(c);
    const std::size_t queued = c.QueuedBytes();
    ASSERT_GT(queued, 0u);

    EXPECT_TRUE(c.Disconnect());
    // One line for the whole loss, with the number of bytes that were waiting. DroppedBytes keeps
    // that number after the disconnect, while QueuedBytes goes back to 0.
    EXPECT_EQ(r.Events, std::vector<TEvent>{Status(DroppedBytesText(queued), TStatusKind::Error)});
    EXPECT_EQ(c.DroppedBytes(), queued);
    EXPECT_EQ(c.QueuedBytes(), 0u);

    // What the socket had taken still reaches the peer: exactly the rest.
    server.StartReading();
    // The size is final only after the peer has seen the end of the stream. What arrives must be
    // the start of the accepted text, as the queue holds its tail.
    ASSERT_TRUE(server.WaitForPeerClosed());
    EXPECT_EQ(server.ReceivedSize(), accepted.size() - queued);
    EXPECT_TRUE(server.Received() == accepted.substr(0, accepted.size() - queued));
}

TEST(ConnectorQueue, PingReplyWaitsInTheQueueAndIsShownOnlyWhenTaken)
{
    LoopbackTcpServer server;
    server.StopReading();
    TRecorder r;
    TNetConnectorIrc c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
    std::string accepted = FillQueue(c);
    r.Events.clear();

    // Full: the reply is neither sent nor shown.
    ASSERT_TRUE(server.Send("PING :full\r\n"));
    ASSERT_TRUE(WaitForWaiting(c, 12));
    // The queue is past its limit, so the reply is refused like any other send. The handler still
    // gets the line itself, and the missing echo shows that nothing went out.
    c.Poll();
    EXPECT_EQ(r.Events, std::vector<TEvent>{Data("PING :full\r\n")});

    // With room again, it queues behind what waits.
    server.StartReading();
    for (int i = 0; i < 2000 && c.QueuedBytes() > 0; ++i)
        c.WaitAndHandle(20);
    server.StopReading();
    r.Events.clear();
    ASSERT_TRUE(server.Send("PING :room\r\n"));
    ASSERT_TRUE(WaitForWaiting(c, 12));
    c.Poll();
    EXPECT_EQ(r.Events,
              (std::vector<TEvent>{Data("PING :room\r\n"), Status("PONG :room", TStatusKind::SentText)}));
    // The peer's complete stream is the filled queue followed by this one reply. The equality
    // below therefore also proves that "PONG :full" was not sent later.
    accepted += "PONG :room\r\n";
    server.StartReading();
    ASSERT_TRUE(server.WaitForBytes(accepted.size()));
    EXPECT_TRUE(server.Received() == accepted);
}

TEST(Connector, ConnectGivesUpAfterTimeout)
{
    StalledListener stalled;
    if (!stalled.Hanging())
        GTEST_SKIP() << "could not make the listener drop connection attempts";

    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    // Set before Connect, as the attempt takes its limit from here. Anything from 900 to 2999 ms
    // is accepted for the one second asked for.
    c.ConnectTimeoutMs = 1000;
    const auto t0 = Clock::now();
    EXPECT_FALSE(c.Connect("127.0.0.1", stalled.Port(), TProtocol::Tcp));
    const long long took = MsSince(t0);

    EXPECT_GE(took, 900);
    EXPECT_LT(took, 3000);
    // Linux lets a socket still in SYN-SENT shut down without complaint, so
    // no shutdown line follows here.
    ASSERT_EQ(r.Events.size(), 2u) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events[1],
              Status("connect = -1; WSAError = 110; \"Connection timed out\";", TStatusKind::Error));
    EXPECT_EQ(c.Socket, -1);
}

TEST(Connector, UdpConnectSendAndReceive)
{
    LoopbackUdpServer server;
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Udp));
    ASSERT_EQ(r.Events.size(), 2u) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events[0],
              Status("Socket: " + std::to_string(c.Socket) + " | User Datagram Protocol (UDP) | Datagram",
                     TStatusKind::Information));
    // Connecting a UDP socket only fixes the peer address and exchanges no packets, hence "mapped"
    // instead of "accepted". The pattern allows a single digit, so the step has to stay below 10
    // ms.
    EXPECT_THAT(r.Events[1].Text, MatchesRegex("Connection mapped with server\\. \\(Latency: ~[0-9] ms\\)"));
    r.Events.clear();

    c.AppendCrLf = true;
    // Text and line end travel in one datagram: 5 + 2 = 7 bytes.
    EXPECT_EQ(c.Send("hello"), 7);
    ASSERT_TRUE(server.WaitForDatagrams(1));
    EXPECT_EQ(server.Datagrams(), std::vector<std::string>{"hello\r\n"});

    // One read takes one datagram, and an empty one does not hide the next.
    ASSERT_TRUE(server.Reply("one"));
    ASSERT_TRUE(server.Reply(""));
    ASSERT_TRUE(server.Reply("three"));
    std::int32_t total = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    // Counts events instead of bytes, because the empty datagram adds nothing to the total: 3 + 0
    // + 5 = 8. It shows only as a Data event with empty text.
    while (r.Events.size() < 3 && Clock::now() < end) {
        total += c.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(r.Events, (std::vector<TEvent>{Data("one"), Data(""), Data("three")}));
    EXPECT_EQ(total, 8);
    EXPECT_EQ(r.BadCalls, 0);
    EXPECT_TRUE(c.Disconnect());
}

TEST(Connector, UdpPingIsAnsweredDatagramByDatagram)
{
    LoopbackUdpServer server;
    TRecorder r;
    TNetConnectorIrc c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Udp));
    EXPECT_EQ(c.Send("hi"), 2); // so that the server knows where to answer
    ASSERT_TRUE(server.WaitForDatagrams(1));
    r.Events.clear();
    // A datagram's end ends its last line; each answer is a datagram of its own.
    ASSERT_TRUE(server.Reply("PING :u"));
    ASSERT_TRUE(server.Reply("PING :a\r\nPING :b"));
    ASSERT_TRUE(server.Reply("PING :")); // not joined with the next one
    ASSERT_TRUE(server.Reply("cut"));
    const auto end = Clock::now() + std::chrono::seconds(5);
    // Seven events are due: four datagrams as data and three echoes. "PING :" and "cut" bring
    // none, though on a TCP stream without a line end between them they would form one line.
    while (r.Events.size() < 7 && Clock::now() < end)
        c.WaitAndHandle(20);
    EXPECT_EQ(r.Events,
              (std::vector<TEvent>{Data("PING :u"), Status("PONG :u", TStatusKind::SentText),
                                   Data("PING :a\r\nPING :b"), Status("PONG :a", TStatusKind::SentText),
                                   Status("PONG :b", TStatusKind::SentText), Data("PING :"), Data("cut")}));
    // The first of the four datagrams is the test's own "hi", the other three are the answers.
    ASSERT_TRUE(server.WaitForDatagrams(4));
    EXPECT_FALSE(server.WaitForDatagrams(5, std::chrono::milliseconds(30)));
    EXPECT_EQ(server.Datagrams(),
              (std::vector<std::string>{"hi", "PONG :u\r\n", "PONG :a\r\n", "PONG :b\r\n"}));
}

TEST(Connector, UdpToAClosedPortIsReportedOnce)
{
    const int blocker = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0); // bound, never read: no ICMP
    ASSERT_GE(blocker, 0);
    // The number is read while the socket still holds the port; closing the socket afterwards
    // leaves a port where nobody receives.
    const std::uint16_t closedPort = LocalPort(blocker);
    close(blocker);

    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", closedPort, TProtocol::Udp));
    r.Events.clear();
    for (const char* text : {"one", "two", "three"}) {
        c.Send(text); // a send may itself meet the error of the one before
        // Gives the ICMP answer to each datagram time to come back as a socket error. There can be
        // an error for all three sends, but the user is to see one line, and the loop after the
        // count checks that no other kind of event slipped in.
        for (int i = 0; i < 10; ++i)
            c.WaitAndHandle(10);
    }
    EXPECT_EQ(std::count(r.Events.begin(), r.Events.end(), Status(PortUnreachableText, TStatusKind::Error)),
              1)
        << testing::PrintToString(r.Events);
    for (const TEvent& e : r.Events)
        EXPECT_EQ(e, Status(PortUnreachableText, TStatusKind::Error));
    // The server may yet come up: still connected, still read.
    EXPECT_EQ(c.Phase(), TConnectPhase::Connected);
    EXPECT_TRUE(c.WaitFor().Read);
}

// ---- the attempt, step by step ------------------------------------------------

namespace {

// Stands in for the resolver: hands out one lookup that the test finishes.
struct TFakeResolver {
    // One lookup shared by all hosts asked for. A test may finish it before Connect, so the answer
    // is ready at once, or after Start, to look at the phase in between.
    std::shared_ptr<TLookup> Lookup = std::make_shared<TLookup>();
    std::vector<std::string> Asked;
    TLookupStarter Starter()
    {
        // The starter keeps a pointer to this object, so no lookup may be started through it after
        // the resolver is gone. Asked records entries such as "server.test/1", host and socket
        // type.
        return [this](const std::string& host, int socktype) {
            Asked.push_back(host + "/" + std::to_string(socktype));
            return Lookup;
        };
    }
};

// Tries IPv4 first and takes everything else for an IPv6 literal. Text that is neither fails the
// test through EXPECT but still returns an address, so the caller goes on.
TNetAddress Address(const char* text)
{
    TNetAddress a;
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1)
        return Ipv4Address(v4.s_addr);
    EXPECT_TRUE(ParseIpv6Literal(text, a)) << text;
    return a;
}

// A TCP server on ::1 whose port refuses connects on 127.0.0.1, so that an
// IPv4 attempt to it fails for certain.
struct TIpv6OnlyServer {
    TIpv6OnlyServer()
    {
        // The port is picked for ::1 first, and the same number may be in use on 127.0.0.1. In
        // that case another server with another port is tried, five times at most. Blocker stays
        // negative if none fits, and the test has to check that before relying on a refusal.
        for (int i = 0; i < 5 && Blocker < 0; ++i) {
            Server = std::make_unique<LoopbackTcpServer>(16, AF_INET6);
            Blocker = BoundSocket(SOCK_STREAM, "127.0.0.1", Server->Port()); // bound, not listening
        }
    }
    ~TIpv6OnlyServer()
    {
        if (Blocker >= 0)
            close(Blocker);
    }
    std::unique_ptr<LoopbackTcpServer> Server;
    int Blocker = -1;
};

bool SocketLine(const TEvent& e)
{
    // The size is compared before the subtraction: for a shorter text the unsigned difference
    // would wrap to a huge position. The socket number between prefix and suffix is left open,
    // since the kernel assigns it.
    return e.What == 'S' && e.Kind == TStatusKind::Information && e.Text.rfind("Socket: ", 0) == 0 &&
           e.Text.size() > kTcpDescription.size() &&
           e.Text.compare(e.Text.size() - kTcpDescription.size(), kTcpDescription.size(), kTcpDescription) ==
               0;
}

bool LatencyLine(const TEvent& e)
{
    return e.What == 'S' && e.Kind == TStatusKind::Information &&
           e.Text.rfind("Connection accepted by the server. (Latency: ~", 0) == 0;
}

} // namespace

TEST(ConnectorSteps, EachPhaseSaysWhatItWaitsFor)
{
    LoopbackTcpServer server;
    TFakeResolver resolver;
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    c.StartLookup = resolver.Starter();

    // Read before Start, so the deadline can be no earlier than this plus the lookup bound of
    // 10000 ms. Taken afterwards, the comparison could fail by a millisecond.
    const std::int64_t t0 = TickMs();
    ASSERT_TRUE(c.Start("server.test", server.Port(), TProtocol::Tcp));
    EXPECT_EQ(resolver.Asked, std::vector<std::string>{"server.test/" + std::to_string(SOCK_STREAM)});
    ASSERT_EQ(r.Events.size(), 1u);
    EXPECT_TRUE(SocketLine(r.Events[0])) << r.Events[0];
    // Kept to show further down that the same socket, opened before the lookup, is the one that
    // gets connected.
    const int socket = c.Socket;

    // Resolving: the lookup's descriptor, bounded by the lookup's deadline.
    EXPECT_EQ(c.Phase(), TConnectPhase::Resolving);
    TWaitSet want = c.WaitFor();
    EXPECT_EQ(want.Descriptor, resolver.Lookup->Descriptor());
    EXPECT_TRUE(want.Read);
    EXPECT_FALSE(want.Write);
    EXPECT_GE(want.DeadlineMs, t0 + 10000);
    EXPECT_FALSE(WaitOnce(want, 0).Readable);
    // Both handlers may be called too early: without an answer or a passed deadline they leave the
    // phase and the events as they are. An event loop can therefore call them on a spurious
    // wakeup.
    c.HandleReadable(); // nothing to take yet
    c.HandleTimeout();  // nor due
    EXPECT_EQ(r.Events.size(), 1u);

    // Finishing the lookup makes its descriptor readable, and HandleReadable then takes the answer
    // and begins to connect within the same call.
    resolver.Lookup->Finish(0, {Address("127.0.0.1")});
    EXPECT_TRUE(WaitOnce(want, 1000).Readable);
    c.HandleReadable();
    ASSERT_GE(r.Events.size(), 2u);
    EXPECT_EQ(r.Events[1], Status("IP Address: 127.0.0.1", TStatusKind::Information));

    // Connecting: the socket, writable, bounded by the connect's deadline.
    if (c.Phase() == TConnectPhase::Connecting) {
        // Reached only if the connect is still pending. On loopback it can be complete by the time
        // HandleReadable returns, and the phase is then Connected already.
        want = c.WaitFor();
        EXPECT_EQ(want.Descriptor, socket);
        EXPECT_FALSE(want.Read);
        EXPECT_TRUE(want.Write);
        EXPECT_GE(want.DeadlineMs, TickMs() + 20000);
        ASSERT_TRUE(WaitOnce(want, 5000).Writable);
        c.HandleWritable();
    }
    ASSERT_EQ(c.Phase(), TConnectPhase::Connected);
    ASSERT_EQ(r.Events.size(), 3u);
    EXPECT_TRUE(LatencyLine(r.Events[2])) << r.Events[2];

    // Connected: readable always, writable only while bytes wait.
    EXPECT_EQ(c.WaitFor(), (TWaitSet{socket, true, false, -1}));
    ASSERT_TRUE(server.Send("hi"));
    for (int i = 0; i < 100 && r.Events.size() < 4; ++i)
        c.WaitAndHandle(20);
    EXPECT_EQ(r.Events.back(), Data("hi"));
}

TEST(ConnectorSteps, Ipv6LiteralGetsAnIpv6Socket)
{
    LoopbackTcpServer server(16, AF_INET6);
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    TFakeResolver resolver;
    c.StartLookup = resolver.Starter();
    ASSERT_TRUE(c.Connect("::1", server.Port(), TProtocol::Tcp));
    EXPECT_TRUE(resolver.Asked.empty()); // an address is not looked up
    ASSERT_EQ(r.Events.size(), 2u) << testing::PrintToString(r.Events);
    EXPECT_TRUE(SocketLine(r.Events[0]));
    EXPECT_TRUE(LatencyLine(r.Events[1]));
    EXPECT_EQ(AddressText(c.PeerAddress), "::1");
    EXPECT_EQ(c.Address, 0u); // not an IPv4 address

    EXPECT_EQ(c.Send("over six"), 8);
    ASSERT_TRUE(server.WaitForBytes(8));
    EXPECT_EQ(server.Received(), "over six");
    ASSERT_TRUE(server.Send("back"));
    for (int i = 0; i < 100 && r.Events.size() < 3; ++i)
        c.WaitAndHandle(20);
    EXPECT_EQ(r.Events.back(), Data("back"));
}

TEST(ConnectorSteps, NameTriesIpv4FirstThenIpv6)
{
    TIpv6OnlyServer v6;
    ASSERT_GE(v6.Blocker, 0);
    const std::string refused = "connect = -1; WSAError = 111; \"Connection refused\";";
    struct TCase {
        const char* Name;
        std::vector<const char*> Found;
        std::vector<std::string> Middle; // between the first Socket line and the latency line
    };
    const TCase cases[] = {
        {"every IPv4 attempt failed",
         {"127.0.0.1", "::1"},
         {"IP Address: 127.0.0.1", refused, "", "IP Address: ::1"}},
        {"no IPv4 address at all", {"::1"}, {"", "IP Address: ::1"}},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TFakeResolver resolver;
        std::vector<TNetAddress> found;
        for (const char* a : tc.Found)
            found.push_back(Address(a));
        resolver.Lookup->Finish(0, found);
        TRecorder r;
        TNetConnector c;
        r.Attach(c);
        c.StartLookup = resolver.Starter();
        ASSERT_TRUE(c.Connect("dual.test", v6.Server->Port(), TProtocol::Tcp));
        // "" stands for the Socket line of the next socket.
        ASSERT_EQ(r.Events.size(), tc.Middle.size() + 2) << testing::PrintToString(r.Events);
        EXPECT_TRUE(SocketLine(r.Events.front()));
        for (std::size_t i = 0; i < tc.Middle.size(); ++i) {
            if (tc.Middle[i].empty())
                EXPECT_TRUE(SocketLine(r.Events[i + 1])) << r.Events[i + 1];
            else
                EXPECT_EQ(r.Events[i + 1].Text, tc.Middle[i]);
        }
        EXPECT_TRUE(LatencyLine(r.Events.back()));
        EXPECT_EQ(AddressText(c.PeerAddress), "::1");
        // Both cases use the same server, so the index of the case plus one is the number of peers
        // it must have seen by now.
        EXPECT_TRUE(v6.Server->WaitForPeer(kLoopbackWait, static_cast<int>(&tc - cases) + 1));
    }
}

TEST(ConnectorSteps, CancelDuringLookupOrConnect)
{
    StalledListener stalled;
    for (const bool inLookup : {true, false}) {
        SCOPED_TRACE(inLookup ? "lookup" : "connect");
        if (!inLookup && !stalled.Hanging())
            GTEST_SKIP() << "could not make the listener drop connection attempts";
        TFakeResolver resolver;
        TRecorder r;
        TNetConnector c;
        r.Attach(c);
        c.StartLookup = resolver.Starter();
        // The numeric host goes straight to Connecting without a lookup, and the stalled listener
        // keeps it there. The name stays in Resolving, because the fake lookup is not finished
        // yet.
        ASSERT_TRUE(c.Start(inLookup ? "never.test" : "127.0.0.1", stalled.Port(), TProtocol::Tcp));
        ASSERT_EQ(c.Phase(), inLookup ? TConnectPhase::Resolving : TConnectPhase::Connecting);
        const auto t0 = Clock::now();

        // The socket closes without the shutdown of a connection that never was.
        EXPECT_TRUE(c.Disconnect());
        EXPECT_LT(MsSince(t0), 1000);
        EXPECT_EQ(c.Phase(), TConnectPhase::Closed);
        EXPECT_EQ(c.Socket, -1);
        EXPECT_EQ(c.WaitFor(), TWaitSet{});
        ASSERT_EQ(r.Events.size(), 1u) << testing::PrintToString(r.Events);
        EXPECT_TRUE(SocketLine(r.Events[0]));

        // A late answer lands in the lookup alone.
        resolver.Lookup->Finish(0, {Address("127.0.0.1")});
        // On a closed connector all three handlers do nothing, so events that an event loop had
        // already collected may still be passed on after a Disconnect.
        c.HandleReadable();
        c.HandleWritable();
        c.HandleTimeout();
        EXPECT_EQ(r.Events.size(), 1u);
        EXPECT_EQ(c.Phase(), TConnectPhase::Closed);
    }
}

TEST(ConnectorLifetime, DestructorClosesWithoutAWord)
{
    StalledListener stalled;
    LoopbackTcpServer server;
    server.StopReading();
    struct TCase {
        const char* Name;
        std::function<void(TNetConnector&)> Reach;
    };
    TFakeResolver resolver;
    // Each entry brings the connector to another stage in which something is still open: a lookup,
    // a connect, or a queue with unsent bytes. The ASSERTs in the last one leave the lambda, not
    // the test.
    const TCase cases[] = {
        {"resolving", [&](TNetConnector& c) { c.Start("never.test", 80, TProtocol::Tcp); }},
        {"connecting", [&](TNetConnector& c) { c.Start("127.0.0.1", stalled.Port(), TProtocol::Tcp); }},
        {"connected, bytes queued",
         [&](TNetConnector& c) {
             ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
             FillQueue(c);
             ASSERT_GT(c.QueuedBytes(), 0u);
         }},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        TRecorder r;
        auto c = std::make_unique<TNetConnectorIrc>();
        c->StartLookup = resolver.Starter();
        r.Attach(*c);
        tc.Reach(*c);
        // Emptied right before the reset, so that what is recorded comes from the destructor
        // alone. Disconnect would report the dropped bytes in the third case; destroying the
        // connector does not.
        r.Events.clear();
        c.reset();
        EXPECT_TRUE(r.Events.empty()) << testing::PrintToString(r.Events);
    }
    // Closed all the same: the peer reads what was taken, then the end.
    server.StartReading();
    EXPECT_TRUE(server.WaitForPeerClosed());
}

TEST(ConnectorLifetime, DataHandlerMayEndTheConnectionInsidePoll)
{
    struct TCase {
        const char* Name;
        bool Free; // delete the connector instead of disconnecting it
        std::string Incoming;
    };
    const TCase cases[] = {
        {"disconnect", false, std::string(100, 'x')},
        {"free", true, std::string(100, 'x')},
        {"free during a PING", true, "PING :abcdefghij\r\n"},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        LoopbackTcpServer server;
        auto c = std::make_unique<TNetConnectorIrc>();
        ASSERT_TRUE(c->Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
        c->SetBufferSize(16); // several chunks wait behind the first
        int chunks = 0;
        int statuses = 0;
        c->OnStatus = [&](TNetConnector*, const std::string&, TStatusKind) { ++statuses; };
        // When tc.Free is set, the reset destroys the connector together with this very handler
        // while it runs. Nothing captured may be used after that, so the reset has to stay the
        // last step.
        c->OnData = [&](TNetConnector* sender, char*, std::int32_t) {
            ++chunks;
            if (tc.Free)
                c.reset();
            else
                sender->Disconnect();
        };
        ASSERT_TRUE(server.Send(tc.Incoming));
        ASSERT_TRUE(WaitForWaiting(*c, static_cast<std::int32_t>(tc.Incoming.size())));
        // Needed because the handler empties c while Poll is still running on the object. After
        // Poll returns, raw may be dangling and is not used again.
        TNetConnectorIrc* raw = c.get();
        // One read with a buffer of 16 takes 15 bytes, and they count although their handler ended
        // the connection. Poll must then return at once without touching the connector: 100 bytes
        // would otherwise take seven reads, and the 18-byte PING a second one that completes the
        // line and sets off a reply.
        EXPECT_EQ(raw->Poll(), 15);
        EXPECT_EQ(chunks, 1);
        EXPECT_EQ(statuses, 0); // no reply, and no error of a closed socket
        // Only a disconnected connector can still be asked; in the other cases c is null by now.
        if (!tc.Free) {
            EXPECT_EQ(c->Socket, -1);
            EXPECT_EQ(c->Poll(), 0);
        }
        EXPECT_TRUE(server.WaitForPeerClosed());
    }
}
