// SPDX-License-Identifier: MIT
#pragma once
// A small SOCKS proxy for tests, on 127.0.0.1 with an ephemeral port:
// SOCKS5 (no login, or a user name and password), SOCKS4 and SOCKS4a, the
// CONNECT command only. It connects only to loopback: a numeric 127.x or
// ::1 address, or the name "localhost"; any other name or address gets
// "host unreachable", so nothing ever leaves the machine. Each connection
// is relayed by a thread of its own until either side closes.
//
//   SocksProxy proxy;                       // or SocksProxy proxy(SocksProxy::WithLogin("u", "p"));
//   connector.Reach.Proxy = {TProxyKind::Socks5, "127.0.0.1", proxy.Port()};
//   proxy.Requests()                        // what was asked for

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TSocksRequest {
    int Version = 0;     // 5 or 4
    std::string Host;    // as the client sent it: a name, or the address in text
    bool ByName = false; // the client sent a name (SOCKS5 domain, SOCKS4a)
    std::uint16_t Port = 0;
    std::string User;     // of the login or SOCKS4's user id
    std::string Password; // of the SOCKS5 login
};

class SocksProxy {
public:
    struct TOptions {
        std::string User; // non-empty: SOCKS5 asks for this user name and password
        std::string Password;
        int RefuseWith = 0;  // non-zero: every CONNECT gets this SOCKS5 reply (SOCKS4: 0x5B)
        bool Silent = false; // accepts and never answers
        // Bytes the proxy sends right behind its success reply, in the same
        // write, as if from the server (tests that nothing of them is eaten).
        std::string AfterReply;
    };
    static TOptions WithLogin(std::string user, std::string password)
    {
        TOptions o;
        o.User = std::move(user);
        o.Password = std::move(password);
        return o;
    }
    static TOptions Refusing(int code)
    {
        TOptions o;
        o.RefuseWith = code;
        return o;
    }
    static TOptions NeverAnswering()
    {
        TOptions o;
        o.Silent = true;
        return o;
    }
    static TOptions SendingAfterReply(std::string bytes)
    {
        TOptions o;
        o.AfterReply = std::move(bytes);
        return o;
    }
    SocksProxy();
    explicit SocksProxy(TOptions options);
    ~SocksProxy();
    SocksProxy(const SocksProxy&) = delete;
    SocksProxy& operator=(const SocksProxy&) = delete;

    std::uint16_t Port() const { return FPort; }
    std::vector<TSocksRequest> Requests() const;
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    int Accepted() const { return FAccepted.load(); }

private:
    void Run();
    void Serve(int client);
    bool Stopping() const;

    TOptions FOptions;
    int FListen = -1;
    std::uint16_t FPort = 0;
    std::atomic<bool> FStop{false};
    std::atomic<int> FAccepted{0};
    mutable std::mutex FMutex;
    mutable std::condition_variable FChanged;
    std::vector<TSocksRequest> FRequests;
    std::vector<int> FOpen; // every socket a relay holds, shut down at the end
    std::vector<std::thread> FRelays;
    std::thread FThread;
};

// `ncat -l --proxy-type http` serving loopback's clients only, on a free
// port, with Basic credentials when given ("user:password"). Started() is false when
// ncat is missing or did not listen in time.
class NcatHttpProxy {
public:
    explicit NcatHttpProxy(const std::string& credentials = {});
    ~NcatHttpProxy();
    NcatHttpProxy(const NcatHttpProxy&) = delete;
    NcatHttpProxy& operator=(const NcatHttpProxy&) = delete;

    bool Started() const { return FStarted; }
    std::uint16_t Port() const { return FPort; }

private:
    int FPid = -1;
    std::uint16_t FPort = 0;
    bool FStarted = false;
};

// A free TCP port on 127.0.0.1 right now (bound, read, released).
std::uint16_t FreeLoopbackPort();
// True once a TCP connect to 127.0.0.1:port succeeds, within timeout.
bool WaitForListener(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(5));
