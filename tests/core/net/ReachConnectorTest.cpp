// SPDX-License-Identifier: MIT
// The connector's ways to a server beyond host and port: through a SOCKS or
// HTTP proxy (TLS inside it too), over Unix-domain sockets, to a broadcast
// address or a multicast group, from a local address, one family only.
// Everything stays on loopback; multicast runs in a network namespace of its
// own.
#include "core/net/Datagrams.h"
#include "core/net/ServerConnectors.h"

#include "core/net/ConnectorRecorder.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/NetNamespace.h"
#include "support/SocksProxy.h"
#include "support/TempDir.h"
#include "support/TlsServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using testing::MatchesRegex;

namespace {

// Compared as plain text, while the two patterns below go through MatchesRegex, which must match
// the whole line: dots and parentheses are escaped there, and the measured milliseconds are left
// open.
const std::string kTcpDescription = "Transmission Control Protocol (TCP) | Stream";
const std::string kLatency = "Connection accepted by the server\\. \\(Latency: ~[0-9]+ ms\\)";
const std::string kMapped = "Connection mapped with server\\. \\(Latency: ~[0-9]+ ms\\)";

// The tests drive the connector from their own thread: events reach the recorder while
// WaitAndHandle runs. The condition is tested before the first wait, so one that already holds
// returns at once, and again after each wait before the deadline counts. False means the time ran
// out.
bool PumpUntil(TNetConnector& c, const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        c.WaitAndHandle(20);
    }
    return true;
}

// Joins the data events in order of arrival, since a stream may deliver one message in several
// pieces. Tests compare the joined text and so do not depend on where the reads were cut.
std::string DataOf(const TRecorder& r)
{
    std::string out;
    for (const TEvent& e : r.Events)
        if (e.What == 'D')
            out += e.Text;
    return out;
}

// Keeps the order of the status lines and drops data and other events, so an index into the result
// is a position among the status lines, not in r.Events.
std::vector<std::string> StatusTexts(const TRecorder& r)
{
    std::vector<std::string> out;
    for (const TEvent& e : r.Events)
        if (e.What == 'S')
            out.push_back(e.Text);
    return out;
}

// Leaves user, password and RemoteNames at their defaults; a test that needs a login sets them on
// the result.
TProxyConfig ProxyAt(TProxyKind kind, std::uint16_t port)
{
    TProxyConfig p;
    p.Kind = kind;
    p.Host = "127.0.0.1";
    p.Port = port;
    return p;
}

// EXPECT_TRUE rather than ASSERT_TRUE, because the fatal form can only be used in a function
// returning void. After a parse failure the test is marked as failed but runs on with whatever the
// parser left.
TLocalAddress Local(const char* text)
{
    TLocalAddress local;
    std::string problem;
    EXPECT_TRUE(ParseLocalAddress(text, local, problem)) << problem;
    return local;
}

// A listening socket on 127.0.0.1 that a test accepts from itself.
struct TListener {
    int Fd = -1;
    std::uint16_t Port = 0;
    TListener()
    {
        Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        Port = BindLoopback(Fd);
        // From here on the kernel completes connections into the backlog by itself. That is why a
        // test can call Connect first and AcceptPeer afterwards on the same thread without a
        // deadlock.
        listen(Fd, 4);
    }
    ~TListener() { close(Fd); }
    // The peer's address of the next connection, "a.b.c.d:port"; "" in time.
    std::string AcceptPeer()
    {
        // Waits up to 5 s, so a connection that never comes gives an empty text and a failed
        // comparison instead of a test that hangs in accept.
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return {};
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int c = accept(Fd, reinterpret_cast<sockaddr*>(&peer), &len);
        if (c < 0)
            return {};
        // The peer's address was already filled in by accept, so the connection itself is no
        // longer needed.
        close(c);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
    }
};

} // namespace

// ---- proxies ------------------------------------------------------------------------

TEST(ReachProxy, Socks5HopFirstThenTheServerBothWays)
{
    LoopbackTcpServer server;
    SocksProxy proxy;
    // Declared before the connector it is attached to: locals are destroyed in reverse order, so
    // the recorder is still there while the connector shuts down.
    TRecorder r;
    TNetConnectorIrc c;
    r.Attach(c);
    c.Reach.Proxy = ProxyAt(TProxyKind::Socks5, proxy.Port());
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp)) << testing::PrintToString(r.Events);
    const std::vector<std::string> lines = StatusTexts(r);
    // The fixed count matters as much as the texts: it guards the indexes below and shows that an
    // address given as a literal adds no lookup line between the proxy's lines.
    ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(r.Events);
    EXPECT_EQ(lines[0], "Socket: " + std::to_string(c.Socket) + " | " + kTcpDescription);
    EXPECT_EQ(lines[1], "Connecting through SOCKS5 proxy 127.0.0.1:" + std::to_string(proxy.Port()));
    EXPECT_THAT(lines[2],
                MatchesRegex("Proxy accepted the connection\\. \\(Latency: ~[0-9]+ ms\\) \\| Asking it for "
                             "127\\.0\\.0\\.1:" +
                             std::to_string(server.Port())));
    EXPECT_THAT(lines[3], MatchesRegex(kLatency));
    ASSERT_TRUE(proxy.WaitForRequests(1));
    EXPECT_EQ(proxy.Requests()[0].Host, "127.0.0.1");
    // The host was given as an IPv4 literal, so it must go to the proxy in the address form of the
    // request and not as a name.
    EXPECT_FALSE(proxy.Requests()[0].ByName);
    EXPECT_EQ(proxy.Requests()[0].Port, server.Port());
    EXPECT_EQ(c.ReachReport().Proxy, "SOCKS5 proxy 127.0.0.1:" + std::to_string(proxy.Port()));

    // The source holds a backslash and an n, two characters, which the connector turns into CR LF.
    // "ping through" is 12 bytes, so 14 go out, and the server sees the real line end.
    EXPECT_EQ(c.Send("ping through\\n"), 14);
    ASSERT_TRUE(server.WaitForBytes(14));
    EXPECT_EQ(server.Received(), "ping through\r\n");
    ASSERT_TRUE(server.Send("pong\r\n"));
    ASSERT_TRUE(PumpUntil(c, [&] { return DataOf(r) == "pong\r\n"; })) << DataOf(r);
    EXPECT_EQ(r.BadCalls, 0);
}

TEST(ReachProxy, NamesGoToTheProxyOrAreLookedUpHere)
{
    LoopbackTcpServer server;
    // One proxy with a login serves all the cases, so its list of requests grows from case to
    // case.
    SocksProxy proxy(SocksProxy::WithLogin("user", "secret"));
    struct TCase {
        const char* Name;
        TProxyKind Kind;
        bool RemoteNames;
        bool ByName;
        std::string Host;
        const char* AddressLine; // "" for none
    };
    // Plain SOCKS4 has room for an IPv4 address only, so its name has to be resolved on this side;
    // SOCKS4a adds the name to the request. SOCKS5 can do both, and RemoteNames chooses.
    const TCase cases[] = {
        {"SOCKS5, the proxy resolves", TProxyKind::Socks5, true, true, "localhost", ""},
        {"SOCKS5, resolved here", TProxyKind::Socks5, false, false, "127.0.0.1", "IP Address: 127.0.0.1"},
        {"SOCKS4a sends the name", TProxyKind::Socks4a, true, true, "localhost", ""},
        {"SOCKS4 is resolved here", TProxyKind::Socks4, false, false, "127.0.0.1", "IP Address: 127.0.0.1"},
    };
    std::size_t seen = 0;
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Reach.Proxy = ProxyAt(k.Kind, proxy.Port());
        c.Reach.Proxy.User = "user";
        c.Reach.Proxy.Password = "secret";
        c.Reach.Proxy.RemoteNames = k.RemoteNames;
        ASSERT_TRUE(c.Connect("localhost", server.Port(), TProtocol::Tcp))
            << testing::PrintToString(r.Events);
        // The requests of earlier cases are still listed, so the number to wait for rises by one
        // each time: 1, 2, 3, 4. Only then is the last entry the one of this case.
        ASSERT_TRUE(proxy.WaitForRequests(++seen));
        const TSocksRequest got = proxy.Requests().back();
        EXPECT_EQ(got.ByName, k.ByName);
        EXPECT_EQ(got.Host, k.Host);
        EXPECT_EQ(got.User, "user");
        // SOCKS4 and SOCKS4a requests carry a user id but have no field for a password, so the
        // proxy can see one with SOCKS5 alone.
        EXPECT_EQ(got.Password, k.Kind == TProxyKind::Socks5 ? "secret" : "");
        const std::vector<std::string> lines = StatusTexts(r);
        // Where the name is looked up here the address line must appear exactly once; a repeated
        // line fails just like an absent one.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(k.AddressLine)), *k.AddressLine ? 1 : 0)
            << testing::PrintToString(lines);
        // Whatever the way, no line names the password.
        for (const std::string& line : lines)
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        c.Disconnect();
    }
}

TEST(ReachProxy, RefusalsTimeoutsAndLoginsAreErrorLines)
{
    LoopbackTcpServer server;
    // The recorder and the connector come from the caller's block, so that it can still look at
    // the events, the phase and the report after the attempt. Each block uses a fresh pair, which
    // keeps the events of one failure out of the next.
    const auto attempt = [&](SocksProxy& proxy, TProxyKind kind, const std::string& user,
                             const std::string& pass, TRecorder& r, TNetConnectorIrc& c) {
        r.Attach(c);
        c.Reach.Proxy = ProxyAt(kind, proxy.Port());
        c.Reach.Proxy.User = user;
        c.Reach.Proxy.Password = pass;
        // Short, because the silent proxy below uses up the whole limit; the number also appears
        // in the error line expected there.
        c.HandshakeTimeoutMs = 300;
        return c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp);
    };
    {
        SocksProxy refusing(SocksProxy::Refusing(5));
        TRecorder r;
        TNetConnectorIrc c;
        EXPECT_FALSE(attempt(refusing, TProxyKind::Socks5, "", "", r, c));
        // Compares the kind along with the text: a refusal has to be the last event and an error,
        // not just information.
        EXPECT_EQ(r.Events.back(), Status("SOCKS5 proxy 127.0.0.1:" + std::to_string(refusing.Port()) +
                                              " refused the connection: reply 5 (connection refused)",
                                          TStatusKind::Error));
        EXPECT_EQ(c.Phase(), TConnectPhase::Closed);
        EXPECT_EQ(c.Socket, -1);
        // The proxy turned down the target, not the user. ProxyLoginRefused must stay false here
        // and become true for the wrong password below, so the two refusals can be told apart.
        EXPECT_FALSE(c.ReachReport().ProxyLoginRefused);
    }
    {
        SocksProxy login(SocksProxy::WithLogin("user", "secret"));
        TRecorder r;
        TNetConnectorIrc c;
        EXPECT_FALSE(attempt(login, TProxyKind::Socks5, "user", "wrong", r, c));
        EXPECT_EQ(r.Events.back().Text, "The SOCKS5 proxy 127.0.0.1:" + std::to_string(login.Port()) +
                                            " refused the user name and password (status 1)");
        EXPECT_TRUE(c.ReachReport().ProxyLoginRefused);
    }
    {
        SocksProxy silent(SocksProxy::NeverAnswering());
        TRecorder r;
        TNetConnectorIrc c;
        // The handshake limit is 300 ms. The bound of 3 s leaves a slow machine ten times that,
        // yet still catches a connect that ignores the limit and goes on waiting.
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(attempt(silent, TProxyKind::Socks5, "", "", r, c));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
        EXPECT_EQ(r.Events.back(), Status("The SOCKS5 proxy 127.0.0.1:" + std::to_string(silent.Port()) +
                                              " did not answer within 300 ms",
                                          TStatusKind::Error));
    }
    {
        // The proxy itself cannot be reached: the usual connect line.
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        // Nothing listens on a port that was just found free, so the TCP connect to the proxy
        // fails before any HTTP is spoken. 111 is ECONNREFUSED on Linux.
        c.Reach.Proxy = ProxyAt(TProxyKind::Http, FreeLoopbackPort());
        EXPECT_FALSE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
        const std::vector<std::string> lines = StatusTexts(r);
        EXPECT_NE(
            std::find(lines.begin(), lines.end(), "connect = -1; WSAError = 111; \"Connection refused\";"),
            lines.end())
            << testing::PrintToString(lines);
    }
}

TEST(ReachProxy, BytesRightBehindTheProxysAnswerAreTheServers)
{
    LoopbackTcpServer server;
    // The proxy's reply and these bytes can arrive in one read. The handshake must take its own
    // reply and no more, and pass the rest on as data. The server itself sends nothing in this
    // test, so the text can come from nowhere else.
    SocksProxy proxy(SocksProxy::SendingAfterReply("220 ready\r\n"));
    TRecorder r;
    TNetConnectorIrc c;
    r.Attach(c);
    c.Reach.Proxy = ProxyAt(TProxyKind::Socks5, proxy.Port());
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
    ASSERT_TRUE(PumpUntil(c, [&] { return DataOf(r) == "220 ready\r\n"; })) << DataOf(r);
}

TEST(ReachProxy, UdpGoesStraightAndSaysSo)
{
    LoopbackUdpServer server;
    TRecorder r;
    TNetConnectorIrc c;
    r.Attach(c);
    // The test starts no proxy on this port. The connect still succeeds, which shows that for UDP
    // the proxy setting is reported and then left aside.
    c.Reach.Proxy = ProxyAt(TProxyKind::Socks5, 9);
    ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Udp));
    // An error line, although Connect returned true: the user asked for a proxy and the datagrams
    // go without it. The report further down must therefore name no proxy.
    EXPECT_EQ(r.Events[1], Status(NoProxyOverUdpText, TStatusKind::Error));
    EXPECT_EQ(c.Send("x"), 1);
    EXPECT_TRUE(server.WaitForDatagrams(1));
    EXPECT_TRUE(c.ReachReport().Proxy.empty());
}

TEST(ReachProxy, HttpConnectThroughNcatWithAndWithoutCredentials)
{
    NcatHttpProxy proxy("user:secret");
    if (!proxy.Started())
        GTEST_SKIP() << "ncat is not installed";
    LoopbackTcpServer server;
    {
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Reach.Proxy = ProxyAt(TProxyKind::Http, proxy.Port());
        c.Reach.Proxy.User = "user";
        c.Reach.Proxy.Password = "secret";
        ASSERT_TRUE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp))
            << testing::PrintToString(r.Events);
        EXPECT_EQ(StatusTexts(r)[1],
                  "Connecting through HTTP proxy 127.0.0.1:" + std::to_string(proxy.Port()));
        // Waits until the server has the connection that the proxy opened for us, before data is
        // sent through it.
        ASSERT_TRUE(server.WaitForPeer());
        EXPECT_EQ(c.Send("hi"), 2);
        ASSERT_TRUE(server.WaitForBytes(2));
        ASSERT_TRUE(server.Send("back"));
        ASSERT_TRUE(PumpUntil(c, [&] { return DataOf(r) == "back"; }));
    }
    {
        // The same proxy and target, now without user and password. 407 is HTTP's "Proxy
        // Authentication Required", and it has to set the same login flag as a refused SOCKS5
        // login.
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Reach.Proxy = ProxyAt(TProxyKind::Http, proxy.Port());
        EXPECT_FALSE(c.Connect("127.0.0.1", server.Port(), TProtocol::Tcp));
        EXPECT_THAT(r.Events.back().Text,
                    MatchesRegex("HTTP proxy 127\\.0\\.0\\.1:[0-9]+ refused the connection: 407 .*"));
        EXPECT_TRUE(c.ReachReport().ProxyLoginRefused);
    }
}

TEST(ReachProxy, TlsInsideTheProxyVerifiesTheServer)
{
    TestPki pki;
    // The connector is given the name localhost, so the certificate has to cover that name for the
    // check to pass.
    const TTestCert cert = pki.Issue("localhost", {"localhost"}, {"127.0.0.1"});
    SocksProxy socks;
    NcatHttpProxy http;
    struct TCase {
        const char* Name;
        TProxyKind Kind;
        std::uint16_t Port;
    };
    std::vector<TCase> cases = {{"SOCKS5", TProxyKind::Socks5, socks.Port()}};
    // Without ncat the HTTP case drops out and the SOCKS5 case still runs, so the test is not
    // skipped as a whole.
    if (http.Started())
        cases.push_back({"HTTP CONNECT", TProxyKind::Http, http.Port()});
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        // A new server for each case, so that the session and the received bytes checked below
        // belong to this case and not to the one before.
        LoopbackTlsServer server(cert);
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Reach.Proxy = ProxyAt(k.Kind, k.Port);
        c.Tls = true;
        // The certificate comes from the test's own authority, which the system does not know.
        // Without this file the chain would end in an unknown issuer and the verification below
        // would fail.
        c.ExtraCaFile = pki.CaFile();
        ASSERT_TRUE(c.Connect("localhost", server.Port(), TProtocol::Tcp))
            << testing::PrintToString(r.Events);
        ASSERT_TRUE(server.WaitForSession());
        EXPECT_EQ(server.ServerName(), "localhost");
        ASSERT_NE(c.TlsPeer(), nullptr);
        EXPECT_TRUE(c.TlsPeer()->Verified());
        const std::vector<std::string> lines = StatusTexts(r);
        EXPECT_EQ(lines.back(),
                  "Certificate verified: issued by a trusted authority and valid for localhost");
        EXPECT_EQ(c.Send("secret over tls"), 15);
        ASSERT_TRUE(server.WaitForBytes(15));
        EXPECT_EQ(server.Received(), "secret over tls");
        ASSERT_TRUE(server.Send("ok"));
        ASSERT_TRUE(PumpUntil(c, [&] { return DataOf(r) == "ok"; }));
    }
}

// ---- Unix-domain sockets ----------------------------------------------------------------

namespace {

// Returns a bound socket that the caller must close, or -1 when bind fails, for example because
// the path already exists. Datagram sockets take data as soon as they are bound, so only streams
// need listen.
int UnixListener(const TUnixTarget& target, int type)
{
    const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    // The length counts for abstract names: the kernel takes each byte within it as part of the
    // name, zeros too. Passing sizeof sa instead would bind a different name.
    const socklen_t len = ToSockaddr(target, sa);
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        close(fd);
        return -1;
    }
    if (type == SOCK_STREAM)
        listen(fd, 4);
    return fd;
}

// Gives -1 when no client comes within 5 s or accept fails. The accepted descriptor belongs to the
// caller.
int AcceptWithin(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 5000) == 1 ? accept4(fd, nullptr, nullptr, SOCK_CLOEXEC) : -1;
}

TUnixTarget Target(const std::string& text)
{
    TUnixTarget t;
    std::string problem;
    EXPECT_TRUE(ParseUnixTarget(text, t, problem)) << problem;
    return t;
}

} // namespace

TEST(ReachUnix, TargetsAreParsed)
{
    struct TCase {
        const char* Text;
        bool Ok;
        std::string Path;
        bool Abstract;
        bool Datagram;
    };
    // The prefix is matched without regard to case, leading slashes shrink to one, and a leading @
    // marks an abstract name and is not part of Path. A prefix with nothing behind it, or with @
    // alone, is refused.
    const TCase cases[] = {
        {"unix:/run/x.sock", true, "/run/x.sock", false, false},
        {"UNIX:/run/x.sock", true, "/run/x.sock", false, false},
        {"unix:///var/run/docker.sock", true, "/var/run/docker.sock", false, false},
        {"unix:relative.sock", true, "relative.sock", false, false},
        {"unix:@name", true, "name", true, false},
        {"unix-dgram:/dev/log", true, "/dev/log", false, true},
        {"unix-dgram:@a b", true, "a b", true, true},
        {"unix:", false, "", false, false},
        {"unix:@", false, "", false, false},
        {"unix:/a", true, "/a", false, false},
    };
    for (const TCase& c : cases) {
        TUnixTarget t;
        std::string problem;
        EXPECT_EQ(ParseUnixTarget(c.Text, t, problem), c.Ok) << c.Text;
        if (!c.Ok)
            continue;
        EXPECT_EQ(t.Path, c.Path) << c.Text;
        EXPECT_EQ(t.Abstract, c.Abstract) << c.Text;
        EXPECT_EQ(t.Datagram, c.Datagram) << c.Text;
    }
    TUnixTarget t;
    std::string problem;
    // One slash and MaxUnixPathBytes - 1 letters make a path of exactly the limit, which is taken;
    // one more letter is refused. Linux gives sun_path 108 bytes, so 107 leave room for the
    // closing zero.
    EXPECT_TRUE(ParseUnixTarget("unix:/" + std::string(MaxUnixPathBytes - 1, 'a'), t, problem));
    EXPECT_FALSE(ParseUnixTarget("unix:/" + std::string(MaxUnixPathBytes, 'a'), t, problem));
    EXPECT_EQ(problem, "the socket path is longer than 107 bytes");
    // The colon belongs to the prefix: a host name that merely begins with "unix" must still be
    // treated as a host.
    EXPECT_FALSE(IsUnixTarget("unixhost:80"));
    EXPECT_TRUE(IsUnixTarget("Unix-Dgram:/x"));
}

TEST(ReachUnix, StreamDatagramAndAbstractSockets)
{
    TempDir dir;
    struct TCase {
        const char* Name;
        std::string Text;
        int Type;
        std::string Description;
    };
    // An abstract name is no file, so the temporary directory cannot keep two runs apart; the
    // process id does.
    const std::string abstract = "lintrel-test-" + std::to_string(getpid());
    const TCase cases[] = {
        {"stream", "unix:" + dir.File("s.sock"), SOCK_STREAM, "Unix stream socket " + dir.File("s.sock")},
        {"datagrams", "unix-dgram:" + dir.File("d.sock"), SOCK_DGRAM,
         "Unix datagram socket " + dir.File("d.sock")},
        {"abstract", "unix:@" + abstract, SOCK_STREAM, "Unix stream socket @" + abstract},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        const TUnixTarget target = Target(k.Text);
        const int listener = UnixListener(target, k.Type);
        ASSERT_GE(listener, 0);
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Reach.Unix = target;
        // The protocol chosen does not count: the target says stream or datagrams.
        ASSERT_TRUE(c.Connect(k.Text, 21, TProtocol::Udp)) << testing::PrintToString(r.Events);
        // Just the socket line and the connection line: a path needs no lookup, and neither the
        // port 21 nor the protocol passed above leaves a trace.
        ASSERT_EQ(r.Events.size(), 2u) << testing::PrintToString(r.Events);
        EXPECT_EQ(r.Events[0], Status("Socket: " + std::to_string(c.Socket) + " | " + k.Description,
                                      TStatusKind::Information));
        // A stream has a server that accepts it. A datagram socket only gets its peer's address
        // set, hence the other wording.
        EXPECT_THAT(r.Events[1].Text, MatchesRegex(k.Type == SOCK_STREAM ? kLatency : kMapped));
        EXPECT_EQ(c.ReachReport().UnixPath, UnixPathText(target));
        EXPECT_EQ(c.Send("hello\\n"), 7);
        char buf[64] = {};
        // Datagrams arrive on the bound socket itself, so it plays the peer there; a stream
        // replaces it with the accepted connection.
        int peer = listener;
        if (k.Type == SOCK_STREAM)
            peer = AcceptWithin(listener);
        ASSERT_GE(peer, 0);
        pollfd p{peer, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        sockaddr_un from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(peer, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // A failed receive gives -1, which would become a huge length as size_t. Raising it to 0
        // makes an empty text that simply fails the comparison.
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "hello\r\n");
        // The answer: to the client's own (automatic) address for datagrams.
        if (k.Type == SOCK_STREAM)
            EXPECT_EQ(send(peer, "back", 4, MSG_NOSIGNAL), 4);
        else
            EXPECT_EQ(sendto(peer, "back", 4, 0, reinterpret_cast<sockaddr*>(&from), fromLen), 4);
        ASSERT_TRUE(PumpUntil(c, [&] { return DataOf(r) == "back"; })) << DataOf(r);
        // Only a stream tells the other side that it was closed. For datagrams peer is the
        // listener itself, so closing it here would also close it twice.
        if (k.Type == SOCK_STREAM) {
            close(peer);
            ASSERT_TRUE(PumpUntil(c, [&] { return c.PeerEnded(); }));
            EXPECT_EQ(r.Events.back(), Status(ClosedByServerText, TStatusKind::Error));
        }
        // Has to be false in each case: on the streams, whose peer has just closed, and on the
        // datagram socket, which is still open.
        EXPECT_FALSE(c.StartTls());
        c.Disconnect();
        close(listener);
    }
}

TEST(ReachUnix, MissingSocketAndNoPermissionAreTheUsualErrorLines)
{
    TempDir dir;
    {
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Reach.Unix = Target("unix:" + dir.File("none.sock"));
        EXPECT_FALSE(c.Connect("unix:" + dir.File("none.sock"), 0, TProtocol::Tcp));
        // A Unix socket that never connected shuts down without a word.
        ASSERT_EQ(r.Events.size(), 2u) << testing::PrintToString(r.Events);
        // The number is the system's errno under the label WSAError: 2 is ENOENT on Linux, and 13
        // in the second half of this test is EACCES.
        EXPECT_EQ(r.Events[1],
                  Status("connect = -1; WSAError = 2; \"No such file or directory\";", TStatusKind::Error));
        EXPECT_EQ(c.Socket, -1);
    }
    // Root may connect to any socket: the attempt runs as nobody, in a child.
    const TUnixTarget target = Target("unix:" + dir.File("private.sock"));
    const int listener = UnixListener(target, SOCK_STREAM);
    ASSERT_GE(listener, 0);
    // The directory is opened to others so that the socket's own mode 0600 is what stops the
    // connect. With a closed directory the error would be EACCES as well, and the test would pass
    // for the wrong reason.
    chmod(dir.Path().c_str(), 0755);
    chmod(target.Path.c_str(), 0600);
    // The outcome comes back as text because a failed expectation inside the child would not count
    // in this process. The checks follow here, on the report.
    const std::string report = InChild([&] {
        // The group goes first: once the user id is no longer root's, the process may not change
        // its group any more.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return std::string("setuid failed");
        std::string out;
        TNetConnectorIrc c;
        c.OnStatus = [&](TNetConnector*, const std::string& text, TStatusKind) { out += text + "\n"; };
        c.Reach.Unix = target;
        out += c.Connect("unix:" + target.Path, 0, TProtocol::Tcp) ? "connected" : "failed";
        return out;
    });
    close(listener);
    if (report == "setuid failed")
        GTEST_SKIP() << "cannot run as another user";
    EXPECT_THAT(report, testing::HasSubstr("connect = -1; WSAError = 13; \"Permission denied\";\n"));
    EXPECT_THAT(report, testing::EndsWith("failed"));
}

// ---- broadcast and multicast ---------------------------------------------------------

TEST(ReachToMany, WhatIsABroadcastOrAMulticastAddress)
{
    // inet_pton leaves the address in network byte order, and Ipv4Address gets it that way, as it
    // does elsewhere in these tests.
    const auto v4 = [](const char* text) {
        in_addr a{};
        inet_pton(AF_INET, text, &a);
        return Ipv4Address(a.s_addr);
    };
    const auto v6 = [](const char* text) {
        TNetAddress a;
        ParseIpv6Literal(text, a);
        return a;
    };
    EXPECT_TRUE(IsBroadcastAddress(v4("255.255.255.255")));
    EXPECT_TRUE(IsBroadcastAddress(v4("127.255.255.255"))); // loopback's 127.0.0.0/8
    EXPECT_FALSE(IsBroadcastAddress(v4("127.0.0.1")));
    EXPECT_FALSE(IsBroadcastAddress(v6("::1")));
    struct TCase {
        const char* Address;
        const char* Interface;
        const char* Mask;
        bool Directed;
    };
    const TCase cases[] = {
        {"192.168.7.255", "192.168.7.20", "255.255.255.0", true},
        {"192.168.7.255", "192.168.8.20", "255.255.255.0", false},
        {"192.168.7.127", "192.168.7.20", "255.255.255.128", true},
        {"192.168.7.254", "192.168.7.20", "255.255.255.0", false},
        {"10.0.0.1", "10.0.0.0", "255.255.255.254", false}, // a /31 has none
        {"10.255.255.255", "10.1.2.3", "255.0.0.0", true},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(IsDirectedBroadcast(v4(c.Address), v4(c.Interface), v4(c.Mask)), c.Directed) << c.Address;
    for (const char* group : {"224.0.0.1", "239.255.255.255"})
        EXPECT_TRUE(IsMulticastAddress(v4(group))) << group;
    for (const char* other : {"223.255.255.255", "240.0.0.1"})
        EXPECT_FALSE(IsMulticastAddress(v4(other))) << other;
    EXPECT_TRUE(IsMulticastAddress(v6("ff02::1")));
    EXPECT_FALSE(IsMulticastAddress(v6("fe80::1")));
}

// Loopback's broadcast address from 127.0.0.1: it never leaves lo.
TEST(ReachToMany, BroadcastSetsSoBroadcastAndShowsEachSender)
{
    const int listener = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, "127.255.255.255", &at.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    // The port was left at zero in the bind, so the kernel picked one; getsockname reads it back
    // for the connector to aim at.
    socklen_t len = sizeof at;
    getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len);
    const std::uint16_t port = ntohs(at.sin_port);

    TRecorder r;
    TNetConnectorIrc c;
    r.Attach(c);
    c.Reach.Local = Local("127.0.0.1");
    ASSERT_TRUE(c.Connect("127.255.255.255", port, TProtocol::Udp)) << testing::PrintToString(r.Events);
    const std::vector<std::string> lines = StatusTexts(r);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], BroadcastText);
    EXPECT_THAT(lines.back(), MatchesRegex(kMapped));
    // Starts at 0, so a getsockopt that fails leaves a value that the check rejects.
    int on = 0;
    socklen_t onLen = sizeof on;
    getsockopt(c.Socket, SOL_SOCKET, SO_BROADCAST, &on, &onLen);
    EXPECT_EQ(on, 1);
    EXPECT_TRUE(c.ReachReport().ToMany);

    // Without SO_BROADCAST the system refuses this send (EACCES).
    EXPECT_EQ(c.Send("who is there?"), 13);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    char buf[64];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = recvfrom(listener, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "who is there?");

    // Two hosts answer from addresses of their own.
    std::vector<std::string> expected;
    for (const char* host : {"127.0.0.2", "127.0.0.3"}) {
        const int answer = BoundSocket(SOCK_DGRAM, host, 0);
        ASSERT_GE(answer, 0);
        const std::string reply = std::string("me, ") + host;
        sendto(answer, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        // The port has to be read before the socket is closed. Each answer adds two expected
        // events, first the line naming the sender, then the data.
        expected.push_back(std::string("Datagram from ") + host + ":" + std::to_string(LocalPort(answer)));
        expected.push_back(reply);
        close(answer);
    }
    std::vector<std::string> got;
    // Collects anew on each call, from the first sender line onwards, so the lines of the
    // connecting phase are left out. Two answers of two events each make the four it waits for.
    ASSERT_TRUE(PumpUntil(c, [&] {
        got.clear();
        bool after = false;
        for (const TEvent& e : r.Events) {
            // Puts the first expected line together again from its port, the part behind the last
            // colon.
            after = after ||
                    e.Text == "Datagram from 127.0.0.2:" + expected[0].substr(expected[0].rfind(':') + 1);
            if (after)
                got.push_back(e.Text);
        }
        return got.size() >= 4;
    })) << testing::PrintToString(r.Events);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(r.Events[r.Events.size() - 2].Kind, TStatusKind::Information);
    close(listener);
}

namespace {

// A new network namespace starts with its loopback down, so the interface has to be brought up as
// well as allowed to carry multicast. Changing the flags takes administrator rights over the
// network, and false is returned when they are lacking.
bool MulticastOnLoopback()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    // Adds to the flags just read instead of writing new ones, so the others stay as they were. If
    // the read failed, the write below is not tried.
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_MULTICAST | IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

} // namespace

// In a network namespace of the test's own, with only loopback: the group's
// member joins through the hook the listen side uses, and sees the TTL.
TEST(ReachToMany, MulticastSendsWithTheTtlAndTheMemberAnswers)
{
    const std::string report = InOwnNetwork([] {
        if (!MulticastOnLoopback())
            return std::string("no multicast on lo");
        TNetAddress group;
        in_addr g{};
        inet_pton(AF_INET, "239.1.2.3", &g);
        group = Ipv4Address(g.s_addr);
        in_addr lo{};
        inet_pton(AF_INET, "127.0.0.1", &lo);
        // Bound to the group's address, so on Linux the member gets what is sent to the group and
        // not what is sent to 127.0.0.1. Port 0 lets the kernel choose.
        const int member = BoundSocket(SOCK_DGRAM, "239.1.2.3", 0);
        if (member < 0 || JoinMulticastGroup(member, group, Ipv4Address(lo.s_addr)) != 0)
            return std::string("join failed");
        const int on = 1;
        // Asks the kernel to attach each datagram's TTL as a control message, which recvmsg picks
        // up below.
        setsockopt(member, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);

        std::string out;
        TNetConnectorIrc c;
        c.OnStatus = [&](TNetConnector*, const std::string& text, TStatusKind) { out += text + "\n"; };
        c.OnData = [&](TNetConnector*, char* data, std::int32_t n) {
            out += "data: " + std::string(data, static_cast<std::size_t>(n)) + "\n";
        };
        c.Reach.Local = Local("127.0.0.1");
        // Linux sends multicast with a TTL of 1 unless told otherwise, so a 3 at the member proves
        // that the setting reached the socket.
        c.Reach.MulticastHops = 3;
        if (!c.Connect("239.1.2.3", LocalPort(member), TProtocol::Udp))
            return out + "not connected";
        c.Send("hello group");
        pollfd p{member, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1)
            return out + "nothing arrived";
        char buf[64];
        char control[64];
        sockaddr_in from{};
        iovec io{buf, sizeof buf};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        const ssize_t n = recvmsg(member, &m, 0);
        // Stays -1 when no TTL came along, and the report then reads "ttl=-1" and fails the check.
        int ttl = -1;
        for (cmsghdr* h = CMSG_FIRSTHDR(&m); h != nullptr; h = CMSG_NXTHDR(&m, h))
            if (h->cmsg_level == IPPROTO_IP && h->cmsg_type == IP_TTL)
                std::memcpy(&ttl, CMSG_DATA(h), sizeof ttl);
        out += "member got: " + std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))) +
               " ttl=" + std::to_string(ttl) + "\n";
        const int answer = BoundSocket(SOCK_DGRAM, "127.0.0.1", 0);
        sendto(answer, "here", 4, 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (out.find("data: here") == std::string::npos && std::chrono::steady_clock::now() < end)
            c.WaitAndHandle(20);
        // Must remain the last thing in the report: the check outside finds the port by cutting
        // behind the last space.
        out += "answer from port " + std::to_string(LocalPort(answer));
        return out;
    });
    if (report == "unshare failed")
        GTEST_SKIP() << "cannot create a network namespace";
    EXPECT_THAT(report, testing::HasSubstr("Multicast group: TTL 3; replies are shown with their sender\n"));
    EXPECT_THAT(report, testing::HasSubstr("member got: hello group ttl=3\n"));
    const std::string port = report.substr(report.rfind(' ') + 1);
    EXPECT_THAT(report, testing::HasSubstr("Datagram from 127.0.0.1:" + port + "\ndata: here\n")) << report;
}

TEST(ReachToMany, Ipv6GroupsGetTheHopLimit)
{
    const std::string report = InOwnNetwork([] {
        if (!MulticastOnLoopback())
            return std::string("no multicast on lo");
        TNetConnectorIrc c;
        std::string out;
        c.OnStatus = [&](TNetConnector*, const std::string& text, TStatusKind) { out += text + "\n"; };
        c.Reach.MulticastHops = 7;
        // ff02::1 is a link-local group and exists on each link, so the %lo is needed to say which
        // interface is meant. No member has to listen, as the test only reads the option back.
        if (!c.Connect("ff02::1%lo", 9, TProtocol::Udp))
            return out + "not connected";
        int hops = -1;
        socklen_t len = sizeof hops;
        getsockopt(c.Socket, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, &len);
        return out + "hops=" + std::to_string(hops);
    });
    if (report == "unshare failed")
        GTEST_SKIP() << "cannot create a network namespace";
    EXPECT_THAT(report,
                testing::HasSubstr("Multicast group: hop limit 7; replies are shown with their sender\n"));
    EXPECT_THAT(report, testing::EndsWith("hops=7"));
}

// ---- local address and family ------------------------------------------------------------

TEST(ReachLocal, TheLocalEndIsBoundFirst)
{
    TListener listener;
    // A port that is free now, for the case that fixes both the address and the port of the local
    // end.
    const std::uint16_t port = FreeLoopbackPort();
    struct TCase {
        std::string Local;
        std::string Peer; // as the server sees it; "*" any port
    };
    const TCase cases[] = {{"127.0.0.2", "127.0.0.2:*"},
                           {"127.0.0.3:" + std::to_string(port), "127.0.0.3:" + std::to_string(port)}};
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Local);
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.Reach.Local = Local(k.Local.c_str());
        ASSERT_TRUE(c.Connect("127.0.0.1", listener.Port, TProtocol::Tcp))
            << testing::PrintToString(r.Events);
        const std::string peer = listener.AcceptPeer();
        if (k.Peer.back() == '*')
            EXPECT_EQ(peer.substr(0, peer.find(':') + 1), k.Peer.substr(0, k.Peer.size() - 1));
        else
            EXPECT_EQ(peer, k.Peer);
        // The connector's own view of its local end must equal what the server saw, including a
        // port that the kernel chose.
        EXPECT_EQ(c.ReachReport().LocalEnd, peer);
        c.Disconnect();
    }
}

TEST(ReachLocal, AnAddressNotOfThisMachineOrOfAnotherFamilyFails)
{
    TListener listener;
    struct TCase {
        const char* Name;
        const char* Local;
        int Family;
        std::string Host;
        std::string Line;
    };
    const TCase cases[] = {
        {"not this machine's", "192.0.2.99", 0, "127.0.0.1",
         "bind = -1; WSAError = 99; \"Cannot assign requested address\";"},
        {"IPv4 local end, IPv6 server", "127.0.0.1", 0, "::1",
         "The local address 127.0.0.1 and the address ::1 are not of one family"},
        {"-6 and an IPv4 address", "", AF_INET6, "127.0.0.1",
         "Only IPv6 addresses are used (-6); 127.0.0.1 is not one"},
        {"-4 and an IPv6 address", "", AF_INET, "::1", "Only IPv4 addresses are used (-4); ::1 is not one"},
    };
    for (const TCase& k : cases) {
        SCOPED_TRACE(k.Name);
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        // An empty text stands for no local address, and the setting is then left at its default
        // instead of being parsed.
        if (*k.Local)
            c.Reach.Local = Local(k.Local);
        c.Reach.Family = k.Family;
        EXPECT_FALSE(c.Connect(k.Host, listener.Port, TProtocol::Tcp));
        const std::vector<std::string> lines = StatusTexts(r);
        EXPECT_NE(std::find(lines.begin(), lines.end(), k.Line), lines.end())
            << testing::PrintToString(lines);
        EXPECT_EQ(c.Socket, -1);
    }
}

TEST(ReachLocal, FamilyKeepsOnlyItsAddressesOfALookup)
{
    LoopbackTcpServer v6(16, AF_INET6);
    const auto answer = [](std::vector<TNetAddress> addresses) {
        return [addresses](const std::string&, int) {
            auto lookup = std::make_shared<TLookup>();
            lookup->Finish(0, addresses);
            return lookup;
        };
    };
    TNetAddress loop6;
    ParseIpv6Literal("::1", loop6);
    const TNetAddress loop4 = Ipv4Address(htonl(INADDR_LOOPBACK));
    {
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        c.StartLookup = answer({loop4, loop6});
        c.Reach.Family = AF_INET6;
        ASSERT_TRUE(c.Connect("both.test", v6.Port(), TProtocol::Tcp)) << testing::PrintToString(r.Events);
        const std::vector<std::string> lines = StatusTexts(r);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "IP Address: ::1"), lines.end());
        EXPECT_EQ(std::find(lines.begin(), lines.end(), "IP Address: 127.0.0.1"), lines.end());
    }
    {
        TRecorder r;
        TNetConnectorIrc c;
        r.Attach(c);
        // The lookup succeeds, but nothing is left after the filter. That has to end as a failed
        // resolve with the resolver's own error, -9 for an unsupported address family in glibc,
        // and not as a connect without an address.
        c.StartLookup = answer({loop6});
        c.Reach.Family = AF_INET;
        EXPECT_FALSE(c.Connect("v6only.test", v6.Port(), TProtocol::Tcp));
        EXPECT_EQ(
            StatusTexts(r)[1],
            "Unable to resolve host! = 0; WSAError = -9; \"Address family for hostname not supported\";");
    }
}
