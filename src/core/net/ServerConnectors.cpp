#include "core/net/ServerConnectors.h"

#include "core/lib/DvLib.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char* const kLatencyPrefix[2] = {"Connection mapped with server. (Latency: ~",
                                       "Connection accepted by the server. (Latency: ~"};

std::uint64_t TickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Used only when the system has no text for a code. Resolver codes are
// negative in glibc, so they cannot collide with errno values.
const char* CustomErrorText(int code)
{
    switch (code) {
    case EADDRNOTAVAIL:
        return "Address not available";
    case ECONNABORTED:
        return "Terminated";
    case ECONNRESET:
        return "Connection reset by server";
    case ENOTCONN:
        return "Not connected";
    case ETIMEDOUT:
        return "Time out";
    case ECONNREFUSED:
        return "Connection refused by server";
    case EAI_NODATA:
        return "No data returned";
    case EAI_NONAME: // host not found: nothing to add
    default:
        return "";
    }
}

std::string SystemErrorText(int code)
{
    std::string text;
    if (code < 0) {
        text = gai_strerror(code);
        if (text == "Unknown error")
            text.clear();
    } else {
        char scratch[256];
        text = strerror_r(code, scratch, sizeof scratch);
        if (text == "Unknown error " + std::to_string(code))
            text.clear();
    }
    if (text.size() > 255)
        text.resize(255);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) < '!' || text.back() == '.'))
        text.pop_back();
    return text;
}

// connect() with a deadline: Linux would keep retrying SYNs for about two
// minutes. On failure returns -1 with errno set, ETIMEDOUT for the deadline.
int ConnectWithTimeout(int fd, const sockaddr_in& addr, int timeoutMs)
{
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return -1;
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return -1;

    int err = 0;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        err = errno;
        // An interrupted connect goes on in the background like a non-blocking one.
        if (err == EINPROGRESS || err == EINTR) {
            const std::uint64_t deadline = TickMs() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
            for (;;) {
                const std::uint64_t now = TickMs();
                if (now >= deadline) {
                    err = ETIMEDOUT;
                    break;
                }
                pollfd p{fd, POLLOUT, 0};
                const int ready =
                    poll(&p, 1, static_cast<int>(std::min<std::uint64_t>(deadline - now, INT_MAX)));
                if (ready < 0) {
                    if (errno == EINTR)
                        continue;
                    err = errno;
                    break;
                }
                if (ready == 0)
                    continue; // the deadline test above ends it
                int soError = 0;
                socklen_t len = sizeof soError;
                err = getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 ? errno : soError;
                break;
            }
        }
    }

    // Back to blocking: Send blocks until the data is handed over.
    fcntl(fd, F_SETFL, flags);
    errno = err;
    return err == 0 ? 0 : -1;
}

// Linux's FIONREAD on a datagram socket gives the size of the next datagram
// only, so an empty datagram would hide every one queued behind it.
bool EmptyDatagramWaiting(int socket, std::uint8_t protocol)
{
    if (protocol != 0)
        return false;
    pollfd p{socket, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

} // namespace

std::string DottedAddress(std::uint32_t address)
{
    in_addr a{};
    a.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

const char* ProtocolDescription(std::uint8_t protocol)
{
    switch (protocol) {
    case 0:
        return "User Datagram Protocol (UDP) | Datagram";
    case 1:
        return "Transmission Control Protocol (TCP) | Stream";
    default:
        return "";
    }
}

TNetConnector::TNetConnector()
{
    Socket = -1;
    SetBufferSize(4096);
    AppendCrLf = false;
}

TNetConnector::~TNetConnector()
{
    Disconnect();
}

void TNetConnector::DoStatus(const std::string& text, std::uint8_t kind)
{
    if (OnStatus)
        OnStatus(this, text, kind);
}

void TNetConnector::DoData(char* data, std::int32_t length)
{
    if (OnData)
        OnData(this, data, length);
}

void TNetConnector::SetBufferSize(std::int32_t size)
{
    // Below 2 there is no room for one byte and the NUL: keep the working
    // buffer rather than one that Poll could never make progress with.
    if (size < 2 || size == BufferSize)
        return;
    try {
        Buffer = std::vector<char>(static_cast<std::size_t>(size));
        BufferSize = size;
    } catch (const std::bad_alloc&) {
        // An absurd size from the settings file: keep the buffer we have.
    } catch (const std::length_error&) {
    }
}

bool TNetConnector::Connect(const std::string& host, std::uint16_t port, std::uint8_t protocol)
{
    // One connection per connector, but never leak a socket if called again.
    if (Socket != -1)
        Disconnect();

    Host = host;
    Port = port;

    if (protocol == 0) {
        Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    } else if (protocol == 1) {
        Socket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    } else {
        Socket = -1;
        errno = EPROTONOSUPPORT; // so the error line names the real reason
    }
    if (Socket == -1) {
        DoStatus(FormatSocketError("Could not create socket!", -1, 0), 3);
        return false;
    }
    FProtocol = protocol;

    DoStatus("Socket: " + std::to_string(Socket) + " | " + ProtocolDescription(protocol), 0);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);

    // Only a dotted address other than 255.255.255.255 skips the lookup.
    std::uint32_t address = INADDR_NONE;
    in_addr numeric{};
    if (inet_pton(AF_INET, host.c_str(), &numeric) == 1)
        address = numeric.s_addr;
    if (address == INADDR_NONE) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = protocol == 0 ? SOCK_DGRAM : SOCK_STREAM;
        addrinfo* found = nullptr;
        const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
        if (rc != 0 || found == nullptr) {
            int code = rc;
            if (rc == 0)
                code = EAI_NODATA;
            else if (rc == EAI_SYSTEM)
                code = errno;
            DoStatus(FormatSocketError("Unable to resolve host!", 0, code), 3);
            Disconnect();
            return false;
        }
        address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(found);
        DoStatus("IP Address: " + DottedAddress(address), 0);
    }
    Address = address;
    addr.sin_addr.s_addr = address;

    // A peer that stops reading must not block Send for ever.
    const int sendMs = std::max(SendTimeoutMs, 0);
    timeval sendTimeout{};
    sendTimeout.tv_sec = sendMs / 1000;
    sendTimeout.tv_usec = (sendMs % 1000) * 1000;
    setsockopt(Socket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);

    const std::uint64_t t0 = TickMs();
    const int r = ConnectWithTimeout(Socket, addr, ConnectTimeoutMs);
    if (r != 0) {
        DoStatus(FormatSocketError("connect", r, 0), 3);
        Disconnect();
        return false;
    }
    const auto latency = static_cast<long long>(TickMs() - t0);
    DoStatus(kLatencyPrefix[protocol] + std::to_string(latency) + " ms)", 0);
    return true;
}

bool TNetConnector::Disconnect()
{
    if (Socket == -1)
        return true;
    bool result = true;
    int r = shutdown(Socket, SHUT_RDWR);
    if (r != 0) {
        DoStatus(FormatSocketError("shutdown", r, 0), 3);
        result = false;
    }
    // Not retried on EINTR: Linux has released the descriptor either way.
    r = close(Socket);
    if (r != 0) {
        DoStatus(FormatSocketError("closesocket", r, 0), 3);
        result = false;
    }
    Socket = -1;
    return result;
}

std::int32_t TNetConnector::Send(const std::string& text)
{
    std::string data = DecodeEscapes(text);
    if (AppendCrLf)
        data += "\r\n";
    if (Socket == -1) {
        errno = EBADF;
        return -1;
    }
    ssize_t n;
    do {
        n = send(Socket, data.data(), data.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    // The socket is blocking, so "would block" can only mean SO_SNDTIMEO ran out.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        errno = ETIMEDOUT;
    return static_cast<std::int32_t>(std::min<ssize_t>(n, INT32_MAX));
}

std::int32_t TNetConnector::Poll()
{
    FPollStoppedEarly = false;
    std::int64_t total = 0;
    if (BytesAvailable(Socket) <= 0 && !EmptyDatagramWaiting(Socket, FProtocol))
        return 0;
    const std::uint64_t start = TickMs();
    for (;;) {
        ssize_t n;
        do {
            // Sized by the buffer itself, not the public field, so a stray
            // write to BufferSize can never make recv overrun it.
            n = recv(Socket, Buffer.data(), Buffer.size() - 1, MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            // Only a race with another reader gives this; it is not a failure.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                DoStatus(FormatSocketError("recv", static_cast<std::int32_t>(n), 0), 3);
            break;
        }
        n = std::min<ssize_t>(n, static_cast<ssize_t>(Buffer.size()) - 1);
        Buffer[static_cast<std::size_t>(n)] = '\0';
        total += n;
        DoData(Buffer.data(), static_cast<std::int32_t>(n));
        if (Socket == -1)
            break; // a handler disconnected
        if (BytesAvailable(Socket) <= 0 && !EmptyDatagramWaiting(Socket, FProtocol))
            break;
        // A peer that sends faster than we read would otherwise keep the
        // caller here for ever; the rest waits for the next Poll.
        if (TickMs() - start >= static_cast<std::uint64_t>(std::max(PollBudgetMs, 0))) {
            FPollStoppedEarly = true;
            break;
        }
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

std::int32_t TNetConnector::BytesAvailable(int socket)
{
    int count = 0;
    const int r = ioctl(socket, FIONREAD, &count);
    if (r != 0) {
        DoStatus(FormatSocketError("ioctlsocket, " + std::to_string(count) + " bytes still available", r, 0),
                 3);
        count = -1;
    }
    return count;
}

std::string TNetConnector::FormatSocketError(const std::string& name, std::int32_t value,
                                             std::int32_t errorCode)
{
    if (errorCode == 0)
        errorCode = errno;
    std::string text = SystemErrorText(errorCode);
    if (text.empty()) {
        DoStatus("********** FormatError(): Custom text needed for code: " + std::to_string(errorCode), 3);
        text = CustomErrorText(errorCode);
    }
    return name + " = " + std::to_string(value) + "; WSAError = " + std::to_string(errorCode) + "; \"" +
           text + "\";";
}

void TNetConnectorIrc::DoData(char* data, std::int32_t length)
{
    TNetConnector::DoData(data, length);
    if (length > 6 && std::memcmp(data, "PING :", 6) == 0) {
        std::string reply(data, strnlen(data, static_cast<std::size_t>(length)));
        reply[1] = 'O';
        DoStatus(reply, 1);
        Send(reply);
    }
}
