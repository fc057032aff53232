// SPDX-License-Identifier: MIT
#include "support/SocksProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/LoopbackServer.h"

namespace {

// Plays a SOCKS proxy to the client under test, and starts ncat as an HTTP one. Run accepts on a
// thread of its own and hands a client to a Serve thread, which reads the request, records it for
// Requests and WaitForRequests, then refuses it or connects to loopback and copies bytes both
// ways. FMutex guards the recorded requests, the open sockets and the list of relay threads. FStop
// is atomic and is polled between short waits, so that the destructor can end the threads in a
// fixed order.
constexpr int kWaitMs = 50;
// Bounds one ReadExactly call, not a whole handshake: the time starts anew with the next field.
constexpr auto kClientBound = std::chrono::seconds(5);

// Reads exactly n bytes within the bound, or fails.
bool ReadExactly(int fd, std::string& out, std::size_t n, const std::atomic<bool>& stop)
{
    const auto end = std::chrono::steady_clock::now() + kClientBound;
    // Bytes already in out count towards n, so callers pass an empty string. An n of zero succeeds
    // at once, which lets a field of length zero through.
    while (out.size() < n) {
        if (stop || std::chrono::steady_clock::now() >= end)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0)
            continue;
        char buf[512];
        // Takes no more than is still missing, since later bytes belong to the next field or to
        // the relay. With n = 600 the first recv may take 512 bytes and the next at most 88.
        const ssize_t r = recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (r <= 0)
            return false;
        out.append(buf, static_cast<std::size_t>(r));
    }
    return true;
}

// Reads byte by byte so that whatever follows the NUL stays in the socket. A time-out, a closed
// connection or a text grown to 256 bytes ends it too, and the caller gets what was collected
// until then.
std::string ReadUntilNul(int fd, const std::atomic<bool>& stop)
{
    std::string s;
    for (;;) {
        std::string c;
        if (!ReadExactly(fd, c, 1, stop) || c[0] == '\0' || s.size() > 255)
            return s;
        s += c;
    }
}

void SendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a client that has gone would raise SIGPIPE and end the
        // whole test process.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += static_cast<std::size_t>(n);
    }
}

// Only loopback is ever reached; -1 for anything else.
int ConnectLoopback(const std::string& host, std::uint16_t port)
{
    sockaddr_storage sa{};
    socklen_t len = 0;
    in_addr v4{};
    in6_addr v6{};
    if (host == "localhost" ||
        (inet_pton(AF_INET, host.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127)) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&sa);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        sin->sin_addr.s_addr = host == "localhost" ? htonl(INADDR_LOOPBACK) : v4.s_addr;
        len = sizeof *sin;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6)) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&sa);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        sin6->sin6_addr = v6;
        len = sizeof *sin6;
    } else {
        return -1;
    }
    const int fd = socket(sa.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

std::uint16_t FreeLoopbackPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    const std::uint16_t port = BindLoopback(fd);
    close(fd);
    return port;
}

bool WaitForListener(std::uint16_t port, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        // Each try needs a new socket, as ConnectLoopback closes one that failed. The try that
        // succeeds is a real connection, so the listener sees one client that leaves at once.
        const int fd = ConnectLoopback("127.0.0.1", port);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

SocksProxy::SocksProxy() : SocksProxy(TOptions{}) {}

SocksProxy::SocksProxy(TOptions options) : FOptions(std::move(options))
{
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    FPort = BindLoopback(FListen);
    if (listen(FListen, 16) != 0)
        throw std::runtime_error("SocksProxy: listen failed");
    // Started last, because Run uses the listening socket straight away.
    FThread = std::thread([this] { Run(); });
}

SocksProxy::~SocksProxy()
{
    // The order matters. Once the accepting thread is joined, FOpen and FRelays gain no more
    // clients; the shutdowns then wake relays that wait on a socket; and the joins run without
    // FMutex, which a relay may still need in order to finish.
    FStop = true;
    FThread.join();
    {
        std::lock_guard lock(FMutex);
        for (int fd : FOpen)
            shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : FRelays)
        t.join();
    close(FListen);
}

bool SocksProxy::Stopping() const
{
    return FStop.load();
}

std::vector<TSocksRequest> SocksProxy::Requests() const
{
    std::lock_guard lock(FMutex);
    return FRequests;
}

bool SocksProxy::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(FMutex);
    // Counts all requests since the proxy started, so a second wait needs a higher n.
    return FChanged.wait_for(lock, timeout, [&] { return FRequests.size() >= n; });
}

void SocksProxy::Run()
{
    while (!Stopping()) {
        pollfd p{FListen, POLLIN, 0};
        if (poll(&p, 1, kWaitMs) <= 0)
            continue;
        const int client = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        ++FAccepted;
        // Held over both lists, so that the socket is in FOpen before its relay can record
        // anything: Serve needs the same mutex for that.
        std::lock_guard lock(FMutex);
        FOpen.push_back(client);
        FRelays.emplace_back([this, client] { Serve(client); });
    }
}

void SocksProxy::Serve(int client)
{
    const std::atomic<bool>& stop = FStop;
    const auto finish = [&](int server) {
        std::lock_guard lock(FMutex);
        FChanged.notify_all();
        (void)server;
    };
    // Nothing is recorded here: Requests stays empty and only Accepted shows the client. Its bytes
    // are read and dropped so that its closing is noticed.
    if (FOptions.Silent) {
        while (!Stopping()) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, kWaitMs) > 0) {
                char buf[256];
                if (recv(client, buf, sizeof buf, 0) <= 0)
                    break;
            }
        }
        return;
    }
    std::string head;
    if (!ReadExactly(client, head, 1, stop))
        return;
    TSocksRequest request;
    request.Version = head[0];
    std::string okReply;
    std::string failReply;
    if (head[0] == 5) {
        std::string count;
        std::string methods;
        if (!ReadExactly(client, count, 1, stop) ||
            !ReadExactly(client, methods, static_cast<std::uint8_t>(count[0]), stop))
            return;
        const bool login = !FOptions.User.empty();
        // Method 2 is the user name and password login, method 0 is no login. A client that offers
        // only 0 while a login is wanted gets 0xFF, and no request is recorded.
        const char wanted = login ? '\x02' : '\x00';
        if (methods.find(wanted) == std::string::npos) {
            SendAll(client, std::string("\x05\xFF", 2));
            return;
        }
        SendAll(client, std::string("\x05", 1) + wanted);
        if (login) {
            std::string b;
            std::string ulen;
            std::string user;
            std::string plen;
            std::string pass;
            if (!ReadExactly(client, b, 1, stop) || !ReadExactly(client, ulen, 1, stop) ||
                !ReadExactly(client, user, static_cast<std::uint8_t>(ulen[0]), stop) ||
                !ReadExactly(client, plen, 1, stop) ||
                !ReadExactly(client, pass, static_cast<std::uint8_t>(plen[0]), stop))
                return;
            request.User = user;
            request.Password = pass;
            const bool ok = user == FOptions.User && pass == FOptions.Password;
            SendAll(client, std::string("\x01", 1) + (ok ? '\x00' : '\x01'));
            if (!ok) {
                // A failed login is recorded with its user name and password but with an empty
                // Host and Port 0, as the client never got to name a target.
                std::lock_guard lock(FMutex);
                FRequests.push_back(request);
                FChanged.notify_all();
                return;
            }
        }
        std::string req;
        if (!ReadExactly(client, req, 4, stop))
            return;
        const std::uint8_t type = static_cast<std::uint8_t>(req[3]);
        std::string address;
        if (type == 1) {
            if (!ReadExactly(client, address, 4, stop))
                return;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, address.data(), text, sizeof text);
            request.Host = text;
        } else if (type == 4) {
            if (!ReadExactly(client, address, 16, stop))
                return;
            char text[INET6_ADDRSTRLEN] = {};
            inet_ntop(AF_INET6, address.data(), text, sizeof text);
            request.Host = text;
        } else if (type == 3) {
            // One length byte and then the name without a NUL, so a name has at most 255 bytes.
            std::string len;
            if (!ReadExactly(client, len, 1, stop) ||
                !ReadExactly(client, address, static_cast<std::uint8_t>(len[0]), stop))
                return;
            request.Host = address;
            request.ByName = true;
        } else {
            return;
        }
        std::string port;
        if (!ReadExactly(client, port, 2, stop))
            return;
        // The port comes high byte first: 0x1F 0x90 gives 0x1F00 | 0x90 = 8080. The casts to
        // unsigned matter where char is signed, as 0x90 would turn negative and set all the upper
        // bits.
        request.Port = static_cast<std::uint16_t>(static_cast<std::uint8_t>(port[0]) << 8 |
                                                  static_cast<std::uint8_t>(port[1]));
        okReply = std::string("\x05\x00\x00\x01\x7F\x00\x00\x01\x00\x00", 10);
        const int code = FOptions.RefuseWith != 0 ? FOptions.RefuseWith : 4;
        failReply = std::string("\x05", 1) + static_cast<char>(code) +
                    std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8);
    } else if (head[0] == 4) {
        std::string req;
        if (!ReadExactly(client, req, 7, stop))
            return;
        // The version byte is already read, so req[0] is the command, req[1] and req[2] the port,
        // and req[3] to req[6] the address.
        request.Port = static_cast<std::uint16_t>(static_cast<std::uint8_t>(req[1]) << 8 |
                                                  static_cast<std::uint8_t>(req[2]));
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, req.data() + 3, text, sizeof text);
        request.Host = text;
        request.User = ReadUntilNul(client, stop);
        if (req[3] == 0 && req[4] == 0 && req[5] == 0 && req[6] != 0) {
            request.Host = ReadUntilNul(client, stop);
            request.ByName = true;
        }
        okReply = std::string("\x00\x5A\x00\x00\x00\x00\x00\x00", 8);
        failReply = std::string("\x00\x5B\x00\x00\x00\x00\x00\x00", 8);
    } else {
        return;
    }
    {
        // Recorded before any reply is sent, so a client that has its answer can count on finding
        // its request in Requests.
        std::lock_guard lock(FMutex);
        FRequests.push_back(request);
        FChanged.notify_all();
    }
    const int server = FOptions.RefuseWith != 0 ? -1 : ConnectLoopback(request.Host, request.Port);
    if (server < 0) {
        SendAll(client, failReply);
        return;
    }
    {
        std::lock_guard lock(FMutex);
        // Listed so that the destructor can shut this side down as well.
        FOpen.push_back(server);
    }
    SendAll(client, okReply + FOptions.AfterReply);
    // Relays both ways until either side is done.
    while (!Stopping()) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, kWaitMs) <= 0)
            continue;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
            // poll reports POLLHUP and POLLERR unasked. recv then hands over what is left, or
            // returns 0 or an error, which ends the relay.
            if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            char buf[4096];
            const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
            if (n <= 0) {
                done = true;
                break;
            }
            SendAll(i == 0 ? server : client, std::string(buf, static_cast<std::size_t>(n)));
        }
        if (done)
            break;
    }
    // There is no half-closed state: when one side ends, both directions are shut down.
    shutdown(server, SHUT_RDWR);
    shutdown(client, SHUT_RDWR);
    finish(server);
}

NcatHttpProxy::NcatHttpProxy(const std::string& credentials)
{
    if (access("/usr/bin/ncat", X_OK) != 0)
        return;
    FPort = FreeLoopbackPort();
    const std::string port = std::to_string(FPort);
    const pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid == 0) {
        // Quiet, and gone with the test process should it die first.
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        // In proxy mode ncat listens on every address whatever it is told:
        // --allow turns away every client but loopback's.
        std::vector<const char*> args = {"ncat", "-l",      "127.0.0.1", port.c_str(), "--proxy-type",
                                         "http", "--allow", "127.0.0.1", "--keep-open"};
        if (!credentials.empty()) {
            args.push_back("--proxy-auth");
            args.push_back(credentials.c_str());
        }
        args.push_back(nullptr);
        execv("/usr/bin/ncat", const_cast<char* const*>(args.data()));
        // _exit, not exit: the child is a copy of the test process and must not run its exit
        // handlers or flush its buffers.
        _exit(127);
    }
    // Kept before the wait, so that the destructor ends and reaps the child even when it never
    // listened.
    FPid = pid;
    FStarted = WaitForListener(FPort);
}

NcatHttpProxy::~NcatHttpProxy()
{
    if (FPid > 0) {
        kill(FPid, SIGTERM);
        int status = 0;
        waitpid(FPid, &status, 0);
    }
}
