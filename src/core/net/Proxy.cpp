// SPDX-License-Identifier: MIT
#include "core/net/Proxy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/types.h>

namespace {

// An HTTP proxy's answer to CONNECT is a few header lines; one that goes on
// past this is no proxy worth waiting for.
constexpr std::size_t kMaxHttpReply = 16384;

// Folds ASCII letters only, so the locale has no say. The size test must come first, since
// std::equal reads as many characters from b as a has.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Appends the port high byte first, as the SOCKS requests carry it: 6667 is 0x1A0B and goes out as
// 1A 0B.
void PutPort(std::string& out, std::uint16_t port)
{
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xFF);
}

// What a reply line may show of the proxy's text: printable ASCII, cut short.
std::string Printable(std::string_view text)
{
    std::string out;
    // The cut counts bytes, not characters, and a UTF-8 letter of two bytes comes out as two dots.
    for (char c : text.substr(0, 200)) {
        const auto u = static_cast<unsigned char>(c);
        out += u >= 0x20 && u < 0x7F ? c : '.';
    }
    return out;
}

// Leaves the handshake's state alone, so a caller sets FState to Failed itself. The error number
// is passed in because errno may change before it is used.
TProxyStep SocketError(const char* call, int error)
{
    TProxyStep step;
    step.Outcome = TProxyStep::Failed;
    step.Error = call;
    step.SystemError = error;
    return step;
}

} // namespace

const char* ProxyKindName(TProxyKind kind)
{
    switch (kind) {
    case TProxyKind::Socks5:
        return "SOCKS5";
    case TProxyKind::Socks4a:
        return "SOCKS4a";
    case TProxyKind::Socks4:
        return "SOCKS4";
    case TProxyKind::Http:
        return "HTTP";
    case TProxyKind::None:
        break;
    }
    return "";
}

const char* ProxyKindKey(TProxyKind kind)
{
    switch (kind) {
    case TProxyKind::Socks5:
        return "socks5";
    case TProxyKind::Socks4a:
        return "socks4a";
    case TProxyKind::Socks4:
        return "socks4";
    case TProxyKind::Http:
        return "http";
    case TProxyKind::None:
        break;
    }
    return "none";
}

// Compares against ProxyKindKey, so reading and writing a key share one table. A new kind has to
// be added to this list as well, or its key reads back as None, as "none", an empty key and an
// unknown one do.
TProxyKind ProxyKindFromKey(std::string_view key)
{
    for (TProxyKind kind : {TProxyKind::Socks5, TProxyKind::Socks4a, TProxyKind::Socks4, TProxyKind::Http})
        if (EqualsNoCase(key, ProxyKindKey(kind)))
            return kind;
    return TProxyKind::None;
}

// A SOCKS4 request has room for an IPv4 address only, so the name must be resolved before the
// handshake is built. SOCKS4a and HTTP can hand the name to the proxy, and SOCKS5 goes by the
// setting.
bool ResolvesNamesLocally(const TProxyConfig& proxy)
{
    return proxy.Kind == TProxyKind::Socks4 || (proxy.Kind == TProxyKind::Socks5 && !proxy.RemoteNames);
}

std::string HostPortText(const std::string& host, std::uint16_t port)
{
    // A colon in the host marks an IPv6 address, whose brackets keep the port apart: "::1" with
    // port 80 gives "[::1]:80". The host is expected without brackets.
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return shown + ":" + std::to_string(port);
}

std::string ProxyText(const TProxyConfig& proxy)
{
    return std::string(ProxyKindName(proxy.Kind)) + " proxy " + HostPortText(proxy.Host, proxy.Port);
}

std::string ConnectingThroughText(const TProxyConfig& proxy)
{
    return "Connecting through " + ProxyText(proxy);
}

std::string ProxyReachedText(long long latencyMs, const std::string& host, std::uint16_t port)
{
    return "Proxy accepted the connection. (Latency: ~" + std::to_string(latencyMs) +
           " ms) | Asking it for " + HostPortText(host, port);
}

std::string ProxyTimeoutText(const TProxyConfig& proxy, int timeoutMs)
{
    return "The " + ProxyText(proxy) + " did not answer within " + std::to_string(timeoutMs) + " ms";
}

std::string Base64(std::string_view bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four digits for every started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts keep a byte of 0x80 or more from being sign-extended over the other two.
        const std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                                static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    // One or two bytes left over are padded with zero bits, and "=" fills the group. "Ma" is
    // 0x4D6100 here, digits 19, 22 and 4, so "TWE="; "M" alone gives "TQ==".
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2)
            v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += rest == 2 ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string Socks5ReplyText(int code)
{
    switch (code) {
    case 1:
        return "general SOCKS server failure";
    case 2:
        return "connection not allowed by ruleset";
    case 3:
        return "network unreachable";
    case 4:
        return "host unreachable";
    case 5:
        return "connection refused";
    case 6:
        return "TTL expired";
    case 7:
        return "command not supported";
    case 8:
        return "address type not supported";
    default:
        return "unknown reply";
    }
}

std::string Socks4ReplyText(int code)
{
    switch (code) {
    case 0x5B:
        return "request rejected or failed";
    case 0x5C:
        return "the proxy cannot reach the client's identd";
    case 0x5D:
        return "the client's identd reports another user";
    default:
        return "unknown reply";
    }
}

// ---- the handshake ----------------------------------------------------------------

TProxyHandshake::TProxyHandshake(TProxyConfig proxy, std::string targetHost, std::uint16_t targetPort,
                                 TNetAddress targetAddress)
    : FProxy(std::move(proxy)), FHost(std::move(targetHost)), FPort(targetPort), FAddress(targetAddress),
      FState(TState::Failed)
{
    // Only prepares the first message and the size of its answer; nothing is sent before Step.
    // Kind None keeps the initial Failed state, so its first Step reports a failure.
    switch (FProxy.Kind) {
    case TProxyKind::Socks5:
        // With a user name both ways are offered: the proxy chooses.
        FOut = FProxy.User.empty() ? std::string("\x05\x01\x00", 3) : std::string("\x05\x02\x00\x02", 4);
        FState = TState::Socks5Method;
        FNeed = 2;
        break;
    case TProxyKind::Socks4:
    case TProxyKind::Socks4a:
        FOut = Socks4Request();
        FState = TState::Socks4Reply;
        // A SOCKS4 answer has a fixed size of eight bytes, so it can be awaited whole. HTTP sets
        // no FNeed, because ReadHttp looks for the end of the header itself.
        FNeed = 8;
        break;
    case TProxyKind::Http:
        FOut = HttpRequest();
        FState = TState::HttpReply;
        break;
    case TProxyKind::None:
        break;
    }
}

TProxyHandshake::~TProxyHandshake()
{
    // The request may carry the password.
    std::fill(FOut.begin(), FOut.end(), '\0');
}

std::string TProxyHandshake::Socks5Request() const
{
    // The length is given because a zero byte would otherwise end the literal. An address, when
    // there is one, goes out in place of the name; without one the name is sent whatever
    // RemoteNames says.
    std::string out("\x05\x01\x00", 3);
    if (FAddress.Family == AF_INET) {
        out += '\x01';
        out.append(reinterpret_cast<const char*>(FAddress.Bytes.data()), 4);
    } else if (FAddress.Family == AF_INET6) {
        out += '\x04';
        out.append(reinterpret_cast<const char*>(FAddress.Bytes.data()), 16);
    } else {
        out += '\x03';
        // The length has a single byte, which is why Step turns away a name of more than 255
        // characters before this request is sent.
        out += static_cast<char>(FHost.size());
        out += FHost;
    }
    PutPort(out, FPort);
    return out;
}

std::string TProxyHandshake::Socks4Request() const
{
    std::string out("\x04\x01", 2);
    PutPort(out, FPort);
    // Without an IPv4 address this builds the SOCKS4a form, even for kind Socks4. Step refuses
    // that case before the first send, so a plain SOCKS4 proxy does not get it.
    const bool byName = FAddress.Family != AF_INET;
    if (byName)
        out += std::string("\x00\x00\x00\x01", 4); // 0.0.0.x: the name follows
    else
        out.append(reinterpret_cast<const char*>(FAddress.Bytes.data()), 4);
    out += FProxy.User;
    out += '\0';
    if (byName) {
        out += FHost;
        out += '\0';
    }
    return out;
}

std::string TProxyHandshake::HttpRequest() const
{
    const std::string target = HostPortText(FHost, FPort);
    std::string out = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!FProxy.User.empty()) {
        // This copy holds the password in the clear and is overwritten once encoded. The encoded
        // form stays in FOut, where Step zeroes it as it is sent.
        std::string credentials = FProxy.User + ":" + FProxy.Password;
        out += "Proxy-Authorization: Basic " + Base64(credentials) + "\r\n";
        std::fill(credentials.begin(), credentials.end(), '\0');
    }
    out += "\r\n";
    return out;
}

TProxyStep TProxyHandshake::Fail(std::string line)
{
    // Makes the failure final: later Step calls return only the general "handshake has failed"
    // line, so the precise reason has to be taken from this result.
    FState = TState::Failed;
    TProxyStep step;
    step.Outcome = TProxyStep::Failed;
    step.Error = std::move(line);
    return step;
}

TProxyStep TProxyHandshake::Step(int socket)
{
    // Each round sends all of FOut, collects FNeed bytes in FIn and lets Take choose the next
    // message, until the state is Done or Failed. On Waiting the caller calls again once the
    // socket is ready for what Wait names; FOut, FIn and FState carry the progress between calls.
    // A SOCKS5 run goes from method to login, if asked for, then to reply and reply address.
    const std::string name = ProxyText(FProxy);
    if (FState == TState::Failed)
        return Fail("The " + name + " handshake has failed");
    // Checked before anything goes out: a request that cannot be made must
    // not leave half made.
    if (FProxy.Kind == TProxyKind::Socks4 && FAddress.Family != AF_INET)
        return Fail("The " + name + " reaches IPv4 addresses only; use SOCKS4a or SOCKS5 for " + FHost);
    if ((FProxy.Kind == TProxyKind::Socks5 || FProxy.Kind == TProxyKind::Socks4a) && FAddress.Family == 0 &&
        FHost.size() > 255)
        return Fail("The server's name is too long for the " + name);
    for (;;) {
        // Take may have just finished the handshake, and a call after success gives Done again
        // without touching the socket.
        if (FState == TState::Done)
            return {TProxyStep::Done, TIoWait::None, {}};
        while (!FOut.empty()) {
            // MSG_DONTWAIT keeps the call from blocking whatever the socket's own mode, and
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
            const ssize_t n = send(socket, FOut.data(), FOut.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return {TProxyStep::Waiting, TIoWait::Write, {}};
                const int error = errno;
                FState = TState::Failed;
                return SocketError("send", error);
            }
            // A partial send drops only what went out, so the next Step resumes at the right byte.
            // The zeroing comes first because erasing a string does not clear its memory.
            std::fill_n(FOut.begin(), n, '\0');
            FOut.erase(0, static_cast<std::size_t>(n));
        }
        if (FState == TState::HttpReply) {
            const TProxyStep step = ReadHttp(socket);
            if (step.Outcome != TProxyStep::Done || FState == TState::Done || FState == TState::Failed)
                return step;
            continue;
        }
        char buffer[512];
        // Asks for no more than the answer still lacks, so the server's first bytes stay in the
        // socket for the connection. FNeed must be larger than FIn.size() here: a request for zero
        // bytes returns 0, which reads as a closed connection below.
        const std::size_t want = std::min(FNeed - FIn.size(), sizeof buffer);
        const ssize_t n = recv(socket, buffer, want, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {TProxyStep::Waiting, TIoWait::Read, {}};
            const int error = errno;
            FState = TState::Failed;
            return SocketError("recv", error);
        }
        if (n == 0)
            return Fail("The " + name + " closed the connection during its handshake");
        FIn.append(buffer, static_cast<std::size_t>(n));
        // A refusal says so in its second byte; the rest of it may never come.
        if (FState == TState::Socks5Reply && FIn.size() >= 2 && FIn[0] == '\x05' && FIn[1] != '\0')
            FNeed = FIn.size();
        // Answers may arrive in pieces, and Take indexes FIn without checking its size, so it has
        // to wait for all FNeed bytes.
        if (FIn.size() < FNeed)
            continue;
        TProxyStep failure;
        if (!Take(failure))
            return failure;
    }
}

bool TProxyHandshake::Take(TProxyStep& failure)
{
    // Judges one complete SOCKS answer. True means go on: a next message is in FOut, a larger
    // FNeed is set, or the state is Done. False means failure has been filled in and the state is
    // Failed.
    const std::string name = ProxyText(FProxy);
    // Read as unsigned, so a method of 0xFF is reported as 255 and not as a negative number.
    const auto byte = [this](std::size_t i) { return static_cast<std::uint8_t>(FIn[i]); };
    switch (FState) {
    case TState::Socks5Method: {
        if (byte(0) != 5) {
            failure = Fail("The " + name + " sent an answer that is not SOCKS5");
            return false;
        }
        const std::uint8_t method = byte(1);
        FIn.clear();
        if (method == 0) {
            FOut = Socks5Request();
            FState = TState::Socks5Reply;
            // Five bytes reach just past the address type, to the first address byte. For a name
            // that byte is its length, so the size of the rest can be worked out.
            FNeed = 5;
        } else if (method == 2 && !FProxy.User.empty()) {
            // Both lengths travel in one byte each. They are checked only here, since a proxy that
            // asks for no login does not need them.
            if (FProxy.User.size() > 255 || FProxy.Password.size() > 255) {
                failure = Fail("The user name or password is too long for the " + name);
                return false;
            }
            FOut = std::string("\x01", 1);
            FOut += static_cast<char>(FProxy.User.size());
            FOut += FProxy.User;
            FOut += static_cast<char>(FProxy.Password.size());
            FOut += FProxy.Password;
            FState = TState::Socks5Login;
            FNeed = 2;
        } else if (method == 2) {
            // Only the method without a login was offered in this case, yet the proxy picked the
            // other; it counts as a login problem, not a general failure.
            FLoginRefused = true;
            failure = Fail("The " + name + " asks for a user name and password; none is set");
            return false;
        } else {
            failure = Fail("The " + name + " accepts none of the offered login methods (reply " +
                           std::to_string(method) + ")");
            return false;
        }
        return true;
    }
    case TState::Socks5Login: {
        const std::uint8_t status = byte(1);
        FIn.clear();
        if (status != 0) {
            FLoginRefused = true;
            failure = Fail("The " + name + " refused the user name and password (status " +
                           std::to_string(status) + ")");
            return false;
        }
        FOut = Socks5Request();
        FState = TState::Socks5Reply;
        FNeed = 5;
        return true;
    }
    case TState::Socks5Reply: {
        if (byte(0) != 5) {
            failure = Fail("The " + name + " sent an answer that is not SOCKS5");
            return false;
        }
        const std::uint8_t code = byte(1);
        if (code != 0) {
            failure = Fail(name + " refused the connection: reply " + std::to_string(code) + " (" +
                           Socks5ReplyText(code) + ")");
            return false;
        }
        // The address the proxy connected from: read whole, then left alone.
        std::size_t rest = 0;
        // Five bytes are in, one of them already part of the address, and two port bytes follow
        // it. IPv4 lacks 4 + 2 - 1 = 5 more, 10 in all; IPv6 lacks 17, 22 in all. For a name the
        // fifth byte is the length itself, so nothing is subtracted: 11 characters lack 13, 18 in
        // all.
        switch (byte(3)) {
        case 1:
            rest = 4 + 2 - 1;
            break;
        case 4:
            rest = 16 + 2 - 1;
            break;
        case 3:
            rest = static_cast<std::size_t>(byte(4)) + 2;
            break;
        default:
            failure = Fail("The " + name + " sent an address of unknown type " + std::to_string(byte(3)));
            return false;
        }
        // FIn is kept this time, so FNeed counts from the start of the reply. The rest is at least
        // two bytes, even for an empty name, which keeps the next recv from asking for none.
        FNeed = FIn.size() + rest;
        FState = TState::Socks5ReplyAddress;
        return true;
    }
    case TState::Socks5ReplyAddress:
        FIn.clear();
        FState = TState::Done;
        return true;
    case TState::Socks4Reply: {
        const std::uint8_t code = byte(1);
        FIn.clear();
        // 0x5A is the one code that grants the request. The address and port fields of the answer
        // are not used.
        if (code != 0x5A) {
            failure = Fail(name + " refused the connection: reply " + std::to_string(code) + " (" +
                           Socks4ReplyText(code) + ")");
            return false;
        }
        FState = TState::Done;
        return true;
    }
    // Step does not call Take in these states: it hands HTTP to ReadHttp and returns on the other
    // two.
    case TState::HttpReply:
    case TState::Done:
    case TState::Failed:
        break;
    }
    return true;
}

// The answer's header is taken up to its empty line and not one byte
// further: the server's own bytes may be right behind it.
TProxyStep TProxyHandshake::ReadHttp(int socket)
{
    const std::string name = ProxyText(FProxy);
    for (;;) {
        char buffer[2048];
        // Peeking shows where the header ends before anything is removed from the socket, as its
        // length is not known beforehand.
        const ssize_t n = recv(socket, buffer, sizeof buffer, MSG_DONTWAIT | MSG_PEEK);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return {TProxyStep::Waiting, TIoWait::Read, {}};
            const int error = errno;
            FState = TState::Failed;
            return SocketError("recv", error);
        }
        if (n == 0)
            return Fail("The " + name + " closed the connection during its handshake");
        const std::size_t had = FIn.size();
        FIn.append(buffer, static_cast<std::size_t>(n));
        // The empty line may be split between two reads, so the search backs up three bytes. With
        // 100 bytes held that end in CR LF CR, it starts at 97 and finds the end there; take is
        // then 97 + 4 - 100 = 1.
        const std::size_t from = had >= 3 ? had - 3 : 0;
        const std::size_t end = FIn.find("\r\n\r\n", from);
        // Taken from the socket: everything peeked, or up to the header's end.
        const std::size_t take = end == std::string::npos ? static_cast<std::size_t>(n) : end + 4 - had;
        std::size_t taken = 0;
        while (taken < take) {
            // Removes what was peeked. FIn already has these bytes, so the buffer's contents no
            // longer matter.
            const ssize_t r = recv(socket, buffer, take - taken, MSG_DONTWAIT);
            if (r <= 0) {
                if (r < 0 && errno == EINTR)
                    continue;
                // A return of 0 sets no errno, so EPIPE stands in for the close.
                const int error = r < 0 ? errno : EPIPE;
                FState = TState::Failed;
                return SocketError("recv", error);
            }
            taken += static_cast<std::size_t>(r);
        }
        if (end == std::string::npos) {
            // Tested only after a whole chunk without an end, so FIn may exceed the limit by up to
            // one buffer before this fails.
            if (FIn.size() > kMaxHttpReply)
                return Fail("The " + name + " sent an answer longer than " + std::to_string(kMaxHttpReply) +
                            " bytes without its end");
            continue;
        }
        // Cuts off the empty line and any server bytes that were peeked behind it; those are still
        // in the socket.
        FIn.resize(end);
        const std::string status = FIn.substr(0, FIn.find("\r\n"));
        FIn.clear();
        // "HTTP/1.1 200 Connection established"
        const std::size_t space = status.find(' ');
        int code = -1;
        // The size test makes sure three characters follow the space: in "HTTP/1.1 200" the space
        // is at 8 and the size is 12. With the digit test after it, std::stoi cannot throw.
        if (status.rfind("HTTP/", 0) == 0 && space != std::string::npos && status.size() >= space + 4) {
            const std::string digits = status.substr(space + 1, 3);
            if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
                code = std::stoi(digits);
        }
        if (code < 0)
            return Fail("The " + name + " sent an answer that is not HTTP: " + Printable(status));
        if (code < 200 || code > 299) {
            // 407 is HTTP's demand for proxy authentication, so it is recorded as a login refusal,
            // whether or not credentials were sent.
            if (code == 407)
                FLoginRefused = true;
            return Fail(name + " refused the connection: " + Printable(status.substr(space + 1)));
        }
        FState = TState::Done;
        return {TProxyStep::Done, TIoWait::None, {}};
    }
}
