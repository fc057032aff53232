// SPDX-License-Identifier: MIT
// The proxy handshakes against a scripted proxy on the other end of a socket
// pair, byte for byte; the proxy URLs and NO_PROXY of the environment.
#include "core/net/Proxy.h"
#include "core/net/SystemProxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

// One exchange: what the client must have sent, then what the proxy answers
// (each answer written as it stands, so that one may end mid-reply).
struct TExchange {
    std::string Expect;
    std::string Answer;
};

struct THandshakeCase {
    const char* Name;
    TProxyConfig Proxy;
    std::string Host;
    std::uint16_t Port;
    TNetAddress Address;
    std::vector<TExchange> Script;
    bool CloseAfter = false; // the proxy hangs up after its script
    TProxyStep::TOutcome Outcome;
    std::string Error; // Failed: the line
    bool LoginRefused = false;
    std::string LeftForTheServer; // bytes behind the answer, not to be eaten
};

TNetAddress V4(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return Ipv4Address(a.s_addr);
}

TNetAddress V6(const char* text)
{
    TNetAddress a;
    ParseIpv6Literal(text, a);
    return a;
}

// Reads what the client has sent so far, without waiting for more.
std::string Drain(int fd)
{
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
    }
}

TProxyConfig Proxy(TProxyKind kind, std::uint16_t port = 1080, std::string user = {},
                   std::string password = {})
{
    TProxyConfig p;
    p.Kind = kind;
    p.Host = "127.0.0.1";
    p.Port = port;
    p.User = std::move(user);
    p.Password = std::move(password);
    return p;
}

const std::string kSocks5Ok = "\x05\x00\x00\x01\x7F\x00\x00\x01\x04\x38"s;

} // namespace

TEST(ProxyHandshake, EachKindByteForByteAndWhatItLeaves)
{
    const THandshakeCase cases[] = {
        {"SOCKS5, no login, the name to the proxy",
         Proxy(TProxyKind::Socks5),
         "example.org",
         443,
         {},
         {{"\x05\x01\x00"s, "\x05\x00"s},
          {"\x05\x01\x00\x03\x0B"
           "example.org\x01\xBB"s,
           kSocks5Ok + "220 hi\r\n"}},
         false,
         TProxyStep::Done,
         "",
         false,
         "220 hi\r\n"},
        {"SOCKS5 login, an IPv4 address, a reply naming a domain",
         Proxy(TProxyKind::Socks5, 1080, "user", "secret"),
         "example.org",
         25,
         V4("192.0.2.7"),
         {{"\x05\x02\x00\x02"s, "\x05\x02"s},
          {"\x01\x04user\x06secret"s, "\x01\x00"s},
          {"\x05\x01\x00\x01\xC0\x00\x02\x07\x00\x19"s, "\x05\x00\x00\x03\x05proxy\x00\x00"s}},
         false,
         TProxyStep::Done,
         "",
         false,
         ""},
        {"SOCKS5, an IPv6 address, the reply in two pieces",
         Proxy(TProxyKind::Socks5),
         "::1",
         80,
         V6("::1"),
         {{"\x05\x01\x00"s, "\x05\x00"s},
          {"\x05\x01\x00\x04"s + std::string(15, '\0') + "\x01\x00\x50"s, "\x05\x00\x00\x04"s},
          {"", std::string(16, '\0') + "\x00\x50"s}},
         false,
         TProxyStep::Done,
         "",
         false,
         ""},
        {"SOCKS5 refuses with its reply code (and sends only two bytes)",
         Proxy(TProxyKind::Socks5),
         "localhost",
         9,
         {},
         {{"\x05\x01\x00"s, "\x05\x00"s}, {"\x05\x01\x00\x03\x09localhost\x00\x09"s, "\x05\x05"s}},
         false,
         TProxyStep::Failed,
         "SOCKS5 proxy 127.0.0.1:1080 refused the connection: reply 5 (connection refused)",
         false,
         ""},
        {"SOCKS5 turns the login down",
         Proxy(TProxyKind::Socks5, 1080, "user", "wrong"),
         "localhost",
         9,
         {},
         {{"\x05\x02\x00\x02"s, "\x05\x02"s}, {"\x01\x04user\x05wrong"s, "\x01\x01"s}},
         false,
         TProxyStep::Failed,
         "The SOCKS5 proxy 127.0.0.1:1080 refused the user name and password (status 1)",
         true,
         ""},
        {"SOCKS5 wants a login that is not set",
         Proxy(TProxyKind::Socks5),
         "localhost",
         9,
         {},
         {{"\x05\x01\x00"s, "\x05\xFF"s}},
         false,
         TProxyStep::Failed,
         "The SOCKS5 proxy 127.0.0.1:1080 accepts none of the offered login methods (reply 255)",
         false,
         ""},
        {"SOCKS4a sends the name after the user id",
         Proxy(TProxyKind::Socks4a, 1080, "anon"),
         "localhost",
         7,
         {},
         {{"\x04\x01\x00\x07\x00\x00\x00\x01"
           "anon\x00localhost\x00"s,
           "\x00\x5A\x00\x00\x00\x00\x00\x00"
           "data"s}},
         false,
         TProxyStep::Done,
         "",
         false,
         "data"},
        {"SOCKS4 refuses",
         Proxy(TProxyKind::Socks4),
         "127.0.0.1",
         7,
         V4("127.0.0.1"),
         {{"\x04\x01\x00\x07\x7F\x00\x00\x01\x00"s, "\x00\x5B\x00\x00\x00\x00\x00\x00"s}},
         false,
         TProxyStep::Failed,
         "SOCKS4 proxy 127.0.0.1:1080 refused the connection: reply 91 (request rejected or failed)",
         false,
         ""},
        {"HTTP CONNECT with Basic credentials; the server's bytes stay",
         Proxy(TProxyKind::Http, 3128, "user", "pass"),
         "example.org",
         443,
         {},
         {{"CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n"
           "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n\r\n",
           "HTTP/1.1 200 Connection established\r\n\r\n\x16\x03\x01"s}},
         false,
         TProxyStep::Done,
         "",
         false,
         "\x16\x03\x01"s},
        {"HTTP answer cut inside its empty line",
         Proxy(TProxyKind::Http, 3128),
         "::1",
         22,
         V6("::1"),
         {{"CONNECT [::1]:22 HTTP/1.1\r\nHost: [::1]:22\r\n\r\n", "HTTP/1.0 200 OK\r\nVia: x\r\n\r"},
          {"", "\nSSH-2.0-x\r\n"}},
         false,
         TProxyStep::Done,
         "",
         false,
         "SSH-2.0-x\r\n"},
        {"HTTP 407",
         Proxy(TProxyKind::Http, 3128),
         "example.org",
         80,
         {},
         {{"CONNECT example.org:80 HTTP/1.1\r\nHost: example.org:80\r\n\r\n",
           "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n"}},
         false,
         TProxyStep::Failed,
         "HTTP proxy 127.0.0.1:3128 refused the connection: 407 Proxy Authentication Required",
         true,
         ""},
        {"HTTP proxy hangs up half-way",
         Proxy(TProxyKind::Http, 3128),
         "example.org",
         80,
         {},
         {{"CONNECT example.org:80 HTTP/1.1\r\nHost: example.org:80\r\n\r\n", "HTTP/1.1 20"}},
         true,
         TProxyStep::Failed,
         "The HTTP proxy 127.0.0.1:3128 closed the connection during its handshake",
         false,
         ""},
        {"SOCKS4 has no way to an IPv6 address: nothing goes out",
         Proxy(TProxyKind::Socks4),
         "::1",
         7,
         V6("::1"),
         {},
         false,
         TProxyStep::Failed,
         "The SOCKS4 proxy 127.0.0.1:1080 reaches IPv4 addresses only; use SOCKS4a or SOCKS5 for ::1",
         false,
         ""},
    };
    for (const THandshakeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int fds[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        TProxyHandshake handshake(c.Proxy, c.Host, c.Port, c.Address);
        TProxyStep step = handshake.Step(fds[0]);
        for (const TExchange& e : c.Script) {
            ASSERT_EQ(step.Outcome, TProxyStep::Waiting);
            EXPECT_EQ(step.Wait, TIoWait::Read);
            EXPECT_EQ(Drain(fds[1]), e.Expect);
            ASSERT_EQ(send(fds[1], e.Answer.data(), e.Answer.size(), 0),
                      static_cast<ssize_t>(e.Answer.size()));
            step = handshake.Step(fds[0]);
        }
        if (c.CloseAfter) {
            shutdown(fds[1], SHUT_WR);
            step = handshake.Step(fds[0]);
        }
        EXPECT_EQ(step.Outcome, c.Outcome);
        EXPECT_EQ(step.Error, c.Error);
        EXPECT_EQ(handshake.LoginRefused(), c.LoginRefused);
        EXPECT_EQ(Drain(fds[1]), "") << "the client sent more than the script knows";
        EXPECT_EQ(Drain(fds[0]), c.LeftForTheServer);
        close(fds[0]);
        close(fds[1]);
    }
}

TEST(ProxyHandshake, AWriteTheSocketRefusesWaitsForWritable)
{
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const int small = 1;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // SOCKS4's user id has no length of its own: a request larger than the
    // socket takes at once.
    const std::size_t total = 8 + 400001 + 256;
    TProxyHandshake handshake(Proxy(TProxyKind::Socks4a, 1080, std::string(400000, 'u')),
                              std::string(255, 'n'), 7, {});
    TProxyStep step = handshake.Step(fds[0]);
    EXPECT_EQ(step.Outcome, TProxyStep::Waiting);
    EXPECT_EQ(step.Wait, TIoWait::Write);
    std::string got = Drain(fds[1]);
    for (int i = 0; i < 10000 && got.size() < total; ++i) {
        step = handshake.Step(fds[0]);
        EXPECT_EQ(step.Outcome, TProxyStep::Waiting);
        got += Drain(fds[1]);
    }
    EXPECT_EQ(got.size(), total);
    // All out: now it waits for the answer.
    EXPECT_EQ(handshake.Step(fds[0]).Wait, TIoWait::Read);
    close(fds[0]);
    close(fds[1]);
}

TEST(ProxyText, LinesAndBase64)
{
    EXPECT_EQ(ConnectingThroughText(Proxy(TProxyKind::Socks5)),
              "Connecting through SOCKS5 proxy 127.0.0.1:1080");
    TProxyConfig v6 = Proxy(TProxyKind::Http, 3128, "user", "secret");
    v6.Host = "::1";
    EXPECT_EQ(ProxyText(v6), "HTTP proxy [::1]:3128");
    EXPECT_EQ(ProxyReachedText(3, "example.org", 443),
              "Proxy accepted the connection. (Latency: ~3 ms) | Asking it for example.org:443");
    const std::pair<std::string, std::string> b64[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"user:pass", "dXNlcjpwYXNz"},
        {"\xFF\xFE\xFD"s, "//79"},
    };
    for (const auto& [in, out] : b64)
        EXPECT_EQ(Base64(in), out) << in;
    for (TProxyKind kind :
         {TProxyKind::None, TProxyKind::Socks5, TProxyKind::Socks4a, TProxyKind::Socks4, TProxyKind::Http})
        EXPECT_EQ(ProxyKindFromKey(ProxyKindKey(kind)), kind);
    EXPECT_EQ(ProxyKindFromKey("SOCKS5"), TProxyKind::Socks5);
    EXPECT_EQ(ProxyKindFromKey("ftp"), TProxyKind::None);
}

TEST(SystemProxy, ProxyUrls)
{
    struct TCase {
        const char* Text;
        bool Ok;
        TProxyKind Kind;
        std::string Host;
        std::uint16_t Port;
        std::string User;
        std::string Password;
        bool RemoteNames;
    };
    const TCase cases[] = {
        {"socks5h://127.0.0.1:1080", true, TProxyKind::Socks5, "127.0.0.1", 1080, "", "", true},
        {"socks5://proxy.test", true, TProxyKind::Socks5, "proxy.test", 1080, "", "", false},
        {"SOCKS4A://p:9050/", true, TProxyKind::Socks4a, "p", 9050, "", "", true},
        {"socks4://p:9050", true, TProxyKind::Socks4, "p", 9050, "", "", false},
        {"http://user:p%40ss%3Aw@proxy.test:3128", true, TProxyKind::Http, "proxy.test", 3128, "user",
         "p@ss:w", true},
        {"proxy.test:8080", true, TProxyKind::Http, "proxy.test", 8080, "", "", true},
        {"http://[::1]:3128", true, TProxyKind::Http, "::1", 3128, "", "", true},
        {"https://proxy.test:443", false, TProxyKind::None, "", 0, "", "", false},
        {"ftp://proxy.test", false, TProxyKind::None, "", 0, "", "", false},
        {"http://proxy.test:0", false, TProxyKind::None, "", 0, "", "", false},
        {"http://proxy.test:99999", false, TProxyKind::None, "", 0, "", "", false},
        {"http://:8080", false, TProxyKind::None, "", 0, "", "", false},
        {"http://[::1:8080", false, TProxyKind::None, "", 0, "", "", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TProxyConfig p;
        std::string problem;
        ASSERT_EQ(ParseProxyUrl(c.Text, p, problem), c.Ok) << problem;
        if (!c.Ok) {
            EXPECT_FALSE(problem.empty());
            continue;
        }
        EXPECT_EQ(p.Kind, c.Kind);
        EXPECT_EQ(p.Host, c.Host);
        EXPECT_EQ(p.Port, c.Port);
        EXPECT_EQ(p.User, c.User);
        EXPECT_EQ(p.Password, c.Password);
        EXPECT_EQ(p.RemoteNames, c.RemoteNames);
    }
}

TEST(SystemProxy, NoProxyEntries)
{
    struct TCase {
        const char* List;
        const char* Host;
        bool Direct;
    };
    const TCase cases[] = {
        {"*", "anything.test", true},
        {"example.org", "example.org", true},
        {"example.org", "www.EXAMPLE.org", true},
        {"example.org", "badexample.org", false},
        {".example.org", "example.org", true},
        {"*.example.org", "a.b.example.org", true},
        {"example.org:8080", "example.org", true},
        {" a.test , b.test ", "b.test", true},
        {"a.test,,b.test", "c.test", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.0/8", "127.1.2.3", true},
        {"10.0.0.0/8", "127.0.0.1", false},
        {"::1", "::1", true},
        {"[::1]", "[::1]", true},
        {"fd00::/8", "fd12::1", true},
        {"fd00::/8", "fe80::1", false},
        {"localhost", "localhost.", true},
        {"", "example.org", false},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(NoProxyMatches(c.List, c.Host), c.Direct) << c.List << " / " << c.Host;
}

TEST(SystemProxy, WhichVariableAConnectionTakes)
{
    std::map<std::string, std::string> env;
    const TGetEnv getenv = [&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(SystemProxyFor("example.org", false, getenv).Proxy.Kind, TProxyKind::None);

    env = {{"ALL_PROXY", "socks5h://a:1"}, {"HTTPS_PROXY", "http://h:2"}};
    TSystemProxy plain = SystemProxyFor("example.org", false, getenv);
    EXPECT_EQ(plain.Proxy.Host, "a");
    EXPECT_EQ(plain.Variable, "ALL_PROXY");
    TSystemProxy tls = SystemProxyFor("example.org", true, getenv);
    EXPECT_EQ(tls.Proxy.Host, "h");
    EXPECT_EQ(tls.Variable, "HTTPS_PROXY");

    // Lower case first; one variable stands in for the other when it is alone.
    env = {{"https_proxy", "http://lower:3"}, {"HTTPS_PROXY", "http://upper:4"}};
    EXPECT_EQ(SystemProxyFor("example.org", false, getenv).Proxy.Host, "lower");

    env = {{"ALL_PROXY", "socks5h://a:1"}, {"NO_PROXY", "localhost,.internal.test"}};
    EXPECT_EQ(SystemProxyFor("db.internal.test", false, getenv).Proxy.Kind, TProxyKind::None);
    EXPECT_EQ(SystemProxyFor("example.org", false, getenv).Proxy.Kind, TProxyKind::Socks5);

    env = {{"all_proxy", "https://secure.test"}};
    const TSystemProxy bad = SystemProxyFor("example.org", false, getenv);
    EXPECT_EQ(bad.Proxy.Kind, TProxyKind::None);
    EXPECT_EQ(bad.Problem, "all_proxy: a proxy reached over TLS (https://) is not supported");
}
