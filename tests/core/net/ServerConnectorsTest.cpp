#include "core/net/ServerConnectors.h"

#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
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

struct TEvent {
    char What; // 'S' status, 'D' data
    std::string Text;
    int Kind;
    bool operator==(const TEvent&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TEvent& e)
{
    return os << e.What << e.Kind << ":\"" << e.Text << "\"";
}

TEvent Status(std::string text, int kind)
{
    return {'S', std::move(text), kind};
}
TEvent Data(std::string bytes)
{
    return {'D', std::move(bytes), -1};
}

// Records everything a connector reports, in order, and checks the promises
// of the data event (sender, NUL after the bytes) on the spot.
struct TRecorder {
    std::vector<TEvent> Events;
    int BadCalls = 0;

    void Attach(TNetConnector& connector)
    {
        TNetConnector* expected = &connector;
        connector.OnStatus = [this, expected](TNetConnector* sender, const std::string& text,
                                              std::uint8_t kind) {
            BadCalls += sender != expected;
            Events.push_back(Status(text, kind));
        };
        connector.OnData = [this, expected](TNetConnector* sender, char* data, std::int32_t length) {
            BadCalls += sender != expected || data[length] != '\0';
            Events.push_back(Data(std::string(data, static_cast<std::size_t>(length))));
        };
    }
};

const std::string kTcpDescription = "Transmission Control Protocol (TCP) | Stream";
const std::string kNotConnected = "shutdown = -1; WSAError = 107; \"Transport endpoint is not connected\";";

// Waits until the socket reports exactly n bytes waiting, so one Poll sees them all.
bool WaitForWaiting(TNetConnector& c, std::int32_t n)
{
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < end) {
        if (c.BytesAvailable(c.Socket) >= n)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

long long MsSince(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A connected connector with its events recorded.
class ConnectedTcp : public testing::Test {
protected:
    void SetUp() override
    {
        Recorder.Attach(Connector);
        ASSERT_TRUE(Connector.Connect("127.0.0.1", Server.Port(), 1));
        ASSERT_TRUE(Server.WaitForPeer());
        Recorder.Events.clear();
    }

    LoopbackTcpServer Server;
    TRecorder Recorder; // outlives the connector, whose destructor may still report
    TNetConnectorIrc Connector;
};

} // namespace

TEST(Connector, FreshConnectorState)
{
    TRecorder r; // outlives the connector, whose destructor may still report
    TNetConnector c;
    r.Attach(c);
    EXPECT_EQ(c.Socket, -1);
    EXPECT_EQ(c.BufferSize, 4096);
    EXPECT_FALSE(c.AppendCrLf);
    EXPECT_EQ(c.Address, 0u);
    EXPECT_EQ(c.Send("abc"), -1);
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
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), 1));
    ASSERT_NE(c.Socket, -1);
    ASSERT_EQ(r.Events.size(), 2u) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events[0], Status("Socket: " + std::to_string(c.Socket) + " | " + kTcpDescription, 0));
    EXPECT_THAT(r.Events[1].Text,
                MatchesRegex("Connection accepted by the server\\. \\(Latency: ~[0-9]+ ms\\)"));
    EXPECT_EQ(r.Events[1].Kind, 0);
    EXPECT_EQ(c.Address, htonl(INADDR_LOOPBACK));
    EXPECT_TRUE(server.WaitForPeer());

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
    ASSERT_TRUE(c.Connect("localhost", server.Port(), 1));
    ASSERT_EQ(r.Events.size(), 3u) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events[0].Text, "Socket: " + std::to_string(c.Socket) + " | " + kTcpDescription);
    EXPECT_EQ(r.Events[1], Status("IP Address: 127.0.0.1", 0));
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
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(blocker, reinterpret_cast<sockaddr*>(&addr), &len);

    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    EXPECT_FALSE(c.Connect("127.0.0.1", ntohs(addr.sin_port), 1));
    close(blocker);
    ASSERT_EQ(r.Events.size(), 3u) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events[1], Status("connect = -1; WSAError = 111; \"Connection refused\";", 3));
    EXPECT_EQ(r.Events[2], Status(kNotConnected, 3));
    EXPECT_EQ(c.Socket, -1);
    EXPECT_EQ(c.Address, htonl(INADDR_LOOPBACK)); // stored before the attempt
    EXPECT_TRUE(c.Disconnect());
    EXPECT_EQ(r.Events.size(), 3u);
}

TEST(Connector, UnknownProtocolCreatesNoSocket)
{
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    EXPECT_FALSE(c.Connect("127.0.0.1", 7, 2));
    EXPECT_EQ(r.Events, std::vector<TEvent>{Status(
                            "Could not create socket! = -1; WSAError = 93; \"Protocol not supported\";", 3)});
    EXPECT_EQ(c.Socket, -1);
    EXPECT_EQ(c.Host, "127.0.0.1");
    EXPECT_EQ(c.Port, 7);
    EXPECT_STREQ(ProtocolDescription(2), "");
}

// The lookup runs in a child with a network namespace of its own, where no
// query can leave the machine; the child sends back what it saw.
TEST(Connector, UnresolvableNameInPrivateNetwork)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        std::string report;
        if (unshare(CLONE_NEWNET) != 0) {
            report = "no namespace";
        } else {
            TNetConnector c;
            c.OnStatus = [&](TNetConnector*, const std::string& text, std::uint8_t kind) {
                report += std::to_string(kind) + "|" + text + "\n";
            };
            report += c.Connect("lintrel-no-such-host.invalid", 80, 1) ? "true" : "false";
        }
        [[maybe_unused]] const auto w = write(fds[1], report.data(), report.size());
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buf[1024];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    if (report == "no namespace")
        GTEST_SKIP() << "cannot create a network namespace";

    std::vector<std::string> lines;
    for (std::size_t start = 0; start < report.size();) {
        const std::size_t nl = report.find('\n', start);
        lines.push_back(report.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        start = nl == std::string::npos ? report.size() : nl + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << report;
    EXPECT_THAT(lines[0],
                MatchesRegex("0\\|Socket: [0-9]+ \\| Transmission Control Protocol \\(TCP\\) \\| Stream"));
    // The resolver's own code and text.
    int code = 0;
    ASSERT_EQ(std::sscanf(lines[1].c_str(), "3|Unable to resolve host! = 0; WSAError = %d;", &code), 1)
        << lines[1];
    ASSERT_LT(code, 0) << lines[1];
    EXPECT_EQ(lines[1], "3|Unable to resolve host! = 0; WSAError = " + std::to_string(code) + "; \"" +
                            gai_strerror(code) + "\";");
    EXPECT_EQ(lines[2], "3|" + kNotConnected);
    EXPECT_EQ(lines[3], "false");
}

TEST(Connector, FormatSocketError)
{
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    EXPECT_EQ(c.FormatSocketError("send", 0, ECONNRESET),
              "send = 0; WSAError = 104; \"Connection reset by peer\";");
    errno = ENOTCONN;
    EXPECT_EQ(c.FormatSocketError("x", -1, 0),
              "x = -1; WSAError = 107; \"Transport endpoint is not connected\";");
    EXPECT_EQ(c.FormatSocketError("r", 0, EAI_NONAME),
              "r = 0; WSAError = -2; \"Name or service not known\";");
    EXPECT_TRUE(r.Events.empty());

    // No system text: the notice first, then the line with the custom text.
    EXPECT_EQ(c.FormatSocketError("y", 5, 4000), "y = 5; WSAError = 4000; \"\";");
    EXPECT_EQ(r.Events,
              std::vector<TEvent>{Status("********** FormatError(): Custom text needed for code: 4000", 3)});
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
        EXPECT_EQ(Connector.Send(sc.Text), static_cast<std::int32_t>(sc.Wire.size()));
        ASSERT_TRUE(Server.WaitForBytes(sc.Wire.size()));
        EXPECT_FALSE(Server.WaitForBytes(sc.Wire.size() + 1, std::chrono::milliseconds(20)));
        EXPECT_EQ(Server.Received(), sc.Wire);
    }
    Connector.AppendCrLf = false;
    EXPECT_EQ(Connector.Send(""), 0);
    EXPECT_TRUE(Recorder.Events.empty());
}

TEST_F(ConnectedTcp, PollDeliversChunksOfBufferSizeMinusOne)
{
    EXPECT_EQ(Connector.Poll(), 0);
    EXPECT_TRUE(Recorder.Events.empty());

    std::string payload(10000, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(Server.Send(payload));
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
    EXPECT_EQ(Recorder.Events, (std::vector<TEvent>{Data("a"), Data(std::string(1, '\0')), Data("c")}));
    EXPECT_EQ(Recorder.BadCalls, 0);
}

TEST_F(ConnectedTcp, AnswersPing)
{
    struct TPingCase {
        const char* Name;
        std::string Incoming;
        bool CrLf;
        std::string Echo;  // the status line; empty: no reply at all
        std::string Reply; // the bytes sent back
    };
    const TPingCase cases[] = {
        {"Plain", "PING :abc\r\n", false, "PONG :abc\r\n", "PONG :abc\r\n"},
        {"WithCrLf", "PING :abc\r\n", true, "PONG :abc\r\n", "PONG :abc\r\n\r\n"},
        {"WholeChunkGoesBack", "PING :x\r\nNEXT\r\n", false, "PONG :x\r\nNEXT\r\n", "PONG :x\r\nNEXT\r\n"},
        {"StopsAtNul", std::string("PING :a\0b", 9), false, "PONG :a", "PONG :a"},
        {"EscapesDecodedOnTheWire", "PING :a\\tb", false, "PONG :a\\tb", "PONG :a\tb"},
        {"SixBytesOnly", "PING :", true, "", ""},
        {"LowerCase", "ping :abc\r\n", true, "", ""},
        {"NotAtStart", " PING :abc\r\n", true, "", ""},
    };
    for (const auto& pc : cases) {
        SCOPED_TRACE(pc.Name);
        Recorder.Events.clear();
        Server.ClearReceived();
        Connector.AppendCrLf = pc.CrLf;
        ASSERT_TRUE(Server.Send(pc.Incoming));
        ASSERT_TRUE(WaitForWaiting(Connector, static_cast<std::int32_t>(pc.Incoming.size())));
        EXPECT_EQ(Connector.Poll(), static_cast<std::int32_t>(pc.Incoming.size()));
        if (pc.Echo.empty()) {
            EXPECT_EQ(Recorder.Events, std::vector<TEvent>{Data(pc.Incoming)});
            EXPECT_FALSE(Server.WaitForBytes(1, std::chrono::milliseconds(50)));
            continue;
        }
        // The handler sees the chunk first, then the echo, then the bytes go out.
        EXPECT_EQ(Recorder.Events, (std::vector<TEvent>{Data(pc.Incoming), Status(pc.Echo, 1)}));
        ASSERT_TRUE(Server.WaitForBytes(pc.Reply.size()));
        EXPECT_FALSE(Server.WaitForBytes(pc.Reply.size() + 1, std::chrono::milliseconds(20)));
        EXPECT_EQ(Server.Received(), pc.Reply);
    }
}

TEST_F(ConnectedTcp, ResetPeerNeverKillsTheProcess)
{
    ASSERT_TRUE(Server.Reset());
    // The first sends after a reset may still be accepted; then they fail
    // (EPIPE, which would raise SIGPIPE without MSG_NOSIGNAL).
    int result = 0;
    for (int i = 0; i < 200 && result != -1; ++i) {
        result = Connector.Send("data");
        if (result != -1)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(errno == ECONNRESET || errno == EPIPE) << errno;
    EXPECT_EQ(Connector.Poll(), 0);
    EXPECT_EQ(Connector.Socket != -1, true); // the connector never closes on its own
}

TEST_F(ConnectedTcp, FloodingPeerCannotHoldPollForever)
{
    std::int64_t delivered = 0;
    int badChunks = 0;
    // Each chunk costs the window some work (classifying, logging, dumping);
    // without it the reader outruns the flood on loopback.
    Connector.OnData = [&](TNetConnector*, char* data, std::int32_t length) {
        delivered += length;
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
        if (!Connector.PollStoppedEarly())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(total, static_cast<std::int64_t>(Server.FloodedBytes()));
    EXPECT_EQ(delivered, total);
    EXPECT_EQ(badChunks, 0);
    EXPECT_FALSE(Connector.PollStoppedEarly());
}

TEST(Connector, SendGivesUpWhenPeerStopsReading)
{
    LoopbackTcpServer server;
    server.StopReading();
    TNetConnector c;
    c.SendTimeoutMs = 300;
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), 1));
    const std::string big(16 << 20, 'x');
    int result = 0;
    long long slowest = 0;
    for (int i = 0; i < 8 && result != -1; ++i) {
        const auto t0 = Clock::now();
        result = c.Send(big);
        slowest = std::max(slowest, MsSince(t0));
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_LT(slowest, 3000);
    EXPECT_EQ(c.FormatSocketError("send", 0, 0), "send = 0; WSAError = 110; \"Connection timed out\";");
}

TEST(Connector, ConnectGivesUpAfterTimeout)
{
    // A listener that never accepts, with its accept queue full: the kernel
    // drops further SYNs, so a connect hangs until our deadline.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ASSERT_EQ(listen(listener, 0), 0);

    std::vector<int> fillers;
    bool hanging = false;
    for (int i = 0; i < 8 && !hanging; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        fillers.push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            continue;
        pollfd p{fd, POLLOUT, 0};
        hanging = errno == EINPROGRESS && poll(&p, 1, 300) == 0;
    }
    if (!hanging) {
        for (int fd : fillers)
            close(fd);
        close(listener);
        GTEST_SKIP() << "could not make the listener drop connection attempts";
    }

    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    c.ConnectTimeoutMs = 1000;
    const auto t0 = Clock::now();
    EXPECT_FALSE(c.Connect("127.0.0.1", ntohs(addr.sin_port), 1));
    const long long took = MsSince(t0);
    for (int fd : fillers)
        close(fd);
    close(listener);

    EXPECT_GE(took, 900);
    EXPECT_LT(took, 3000);
    // Linux lets a socket still in SYN-SENT shut down without complaint, so
    // no shutdown line follows here.
    ASSERT_EQ(r.Events.size(), 2u) << testing::PrintToString(r.Events);
    EXPECT_EQ(r.Events[1], Status("connect = -1; WSAError = 110; \"Connection timed out\";", 3));
    EXPECT_EQ(c.Socket, -1);
}

TEST(Connector, UdpConnectSendAndReceive)
{
    LoopbackUdpServer server;
    TRecorder r;
    TNetConnector c;
    r.Attach(c);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), 0));
    ASSERT_EQ(r.Events.size(), 2u) << testing::PrintToString(r.Events);
    EXPECT_EQ(
        r.Events[0],
        Status("Socket: " + std::to_string(c.Socket) + " | User Datagram Protocol (UDP) | Datagram", 0));
    EXPECT_THAT(r.Events[1].Text, MatchesRegex("Connection mapped with server\\. \\(Latency: ~[0-9] ms\\)"));
    r.Events.clear();

    c.AppendCrLf = true;
    EXPECT_EQ(c.Send("hello"), 7);
    ASSERT_TRUE(server.WaitForDatagrams(1));
    EXPECT_EQ(server.Datagrams(), std::vector<std::string>{"hello\r\n"});

    // One read takes one datagram, and an empty one does not hide the next.
    ASSERT_TRUE(server.Reply("one"));
    ASSERT_TRUE(server.Reply(""));
    ASSERT_TRUE(server.Reply("three"));
    std::int32_t total = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (r.Events.size() < 3 && Clock::now() < end) {
        total += c.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(r.Events, (std::vector<TEvent>{Data("one"), Data(""), Data("three")}));
    EXPECT_EQ(total, 8);
    EXPECT_EQ(r.BadCalls, 0);
    EXPECT_TRUE(c.Disconnect());
}
