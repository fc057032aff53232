// SPDX-License-Identifier: MIT
#pragma once
// A TCP connection through a proxy: SOCKS5 (with a user name and password,
// names resolved by the proxy or here), SOCKS4a, SOCKS4 and HTTP CONNECT
// (with Basic credentials).
//
// The handshake is a phase of the connector's attempt: once the socket to
// the proxy is connected, Step runs on every readiness event of it, never
// blocks, and says what it waits for. It reads no byte past the proxy's
// answer, so whatever the server sends at once (a greeting, a TLS server
// hello) is left for the connection.
//
//   TProxyHandshake proxy(config, "example.org", 443, {});
//   for (;;) { step = proxy.Step(socket); if (step.Outcome != Waiting) break; wait for step.Wait }

#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/NetAddress.h"
#include "core/net/Transport.h"

// The values are the settings file's (Proxy/Type is written as ProxyKindKey).
enum class TProxyKind : std::uint8_t { None, Socks5, Socks4a, Socks4, Http };

struct TProxyConfig {
    TProxyKind Kind = TProxyKind::None;
    std::string Host;
    std::uint16_t Port = 1080;
    std::string User;
    std::string Password; // never stored or logged
    // SOCKS5: the proxy looks the server's name up; otherwise it is looked up
    // here and the proxy gets the address. SOCKS4a always sends the name,
    // SOCKS4 never does.
    bool RemoteNames = true;
    bool operator==(const TProxyConfig&) const = default;
};

inline constexpr std::uint16_t DefaultProxyPort = 1080;

// "SOCKS5", "SOCKS4a", "SOCKS4", "HTTP"; "" for None.
const char* ProxyKindName(TProxyKind kind);
// "socks5", "socks4a", "socks4", "http", "none": the settings file's words.
const char* ProxyKindKey(TProxyKind kind);
// The key in any letter case; None for anything else.
TProxyKind ProxyKindFromKey(std::string_view key);
// Whether the server's name must be looked up here (and then sent as an address).
bool ResolvesNamesLocally(const TProxyConfig& proxy);

// "SOCKS5 proxy 127.0.0.1:1080" (an IPv6 address in brackets); no user name.
std::string ProxyText(const TProxyConfig& proxy);
// "Connecting through SOCKS5 proxy 127.0.0.1:1080".
std::string ConnectingThroughText(const TProxyConfig& proxy);
// The line once the proxy's socket is connected: "Proxy accepted the
// connection. (Latency: ~1 ms) | Asking it for example.org:443".
std::string ProxyReachedText(long long latencyMs, const std::string& host, std::uint16_t port);
// The line of a proxy that did not finish its handshake in time.
std::string ProxyTimeoutText(const TProxyConfig& proxy, int timeoutMs);
// The error line of a UDP attempt while a proxy is set.
inline constexpr const char* NoProxyOverUdpText =
    "The proxy is not used over UDP: the datagrams go straight to the server";

// "host:port" as a CONNECT line names it: an IPv6 address in brackets.
std::string HostPortText(const std::string& host, std::uint16_t port);
// RFC 4648 Base64 with padding.
std::string Base64(std::string_view bytes);

struct TProxyStep {
    enum TOutcome : std::uint8_t { Done, Waiting, Failed };
    TOutcome Outcome = Waiting;
    TIoWait Wait = TIoWait::None; // Waiting: what for
    // Failed: the error line; or, with SystemError set, the name of the
    // socket call that failed (the connector makes its usual line of it).
    std::string Error;
    int SystemError = 0;
};

class TProxyHandshake {
public:
    // targetAddress: the server's address when it is known here (a numeric
    // host, or one looked up here); Family 0 otherwise, and the proxy gets
    // the name.
    TProxyHandshake(TProxyConfig proxy, std::string targetHost, std::uint16_t targetPort,
                    TNetAddress targetAddress);
    ~TProxyHandshake();
    TProxyHandshake(const TProxyHandshake&) = delete;
    TProxyHandshake& operator=(const TProxyHandshake&) = delete;

    // Sends what waits and reads what came, as far as the socket lets it.
    TProxyStep Step(int socket);
    // The proxy turned the user name and password down (or asked for some).
    bool LoginRefused() const { return FLoginRefused; }

    // The bytes of the first request, for tests; what Step sends first.
    const std::string& Pending() const { return FOut; }

private:
    enum class TState : std::uint8_t {
        Socks5Method,
        Socks5Login,
        Socks5Reply,
        Socks5ReplyAddress,
        Socks4Reply,
        HttpReply,
        Done,
        Failed
    };
    TProxyStep Fail(std::string line);
    // What the proxy sent so far is a whole answer: the next state or a failure.
    bool Take(TProxyStep& failure);
    std::string Socks5Request() const;
    std::string Socks4Request() const;
    std::string HttpRequest() const;
    TProxyStep ReadHttp(int socket);

    TProxyConfig FProxy;
    std::string FHost;
    std::uint16_t FPort;
    TNetAddress FAddress;
    TState FState;
    std::string FOut;
    std::string FIn;
    std::size_t FNeed = 0; // bytes the current answer takes (SOCKS)
    bool FLoginRefused = false;
};

// The texts of a refusal: SOCKS5's reply codes, SOCKS4's and the HTTP status.
std::string Socks5ReplyText(int code);
std::string Socks4ReplyText(int code);
