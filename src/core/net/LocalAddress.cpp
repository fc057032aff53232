// SPDX-License-Identifier: MIT
#include "core/net/LocalAddress.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>

#include "core/lib/DvLib.h"

namespace {

// Reads a local address and port from text, binds a socket to them, and writes endpoints back as
// text. Parsing first splits the text into an address and an optional port, then tries the address
// as IPv4 and after that as an IPv6 literal. The caller's result is written only when the whole
// text is accepted, blank text included. Written endpoints put IPv6 in brackets, so that its
// colons can't be taken for the one before the port.
std::string_view Trim(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool ReadAddress(std::string_view text, TNetAddress& address)
{
    // inet_pton needs a terminated string, and the view may be followed by more text, such as
    // ":5000".
    const std::string s(text);
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        address = Ipv4Address(v4.s_addr);
        return true;
    }
    return ParseIpv6Literal(s, address);
}

} // namespace

bool ParseLocalAddress(std::string_view text, TLocalAddress& local, std::string& problem)
{
    text = Trim(text);
    TLocalAddress out;
    if (text.empty()) {
        local = out;
        return true;
    }
    std::string_view address = text;
    std::string_view port;
    bool hasPort = false;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            problem = "no \"]\" after the IPv6 address";
            return false;
        }
        // In "[::1]:5000" the bracket closes at 4, so the address is the three characters "::1"
        // and ":5000" is left for the port.
        address = text.substr(1, close - 1);
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                problem = "text after the \"]\"";
                return false;
            }
            hasPort = true;
            port = after.substr(1);
        }
    } else if (std::count(text.begin(), text.end(), ':') == 1) {
        const std::size_t colon = text.find(':');
        address = text.substr(0, colon);
        hasPort = true;
        port = text.substr(colon + 1);
    }
    if (!ReadAddress(address, out.Address)) {
        problem = "\"" + std::string(address) + "\" is not a numeric IPv4 or IPv6 address";
        return false;
    }
    if (hasPort) {
        std::int32_t n = -1;
        // A colon with nothing after it is an error, not "any port". The digit test turns away
        // signs and blanks; "70000" passes it and falls to the range check.
        if (port.empty() ||
            !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            !TryStrToInt(port, n) || n < 0 || n > 65535) {
            problem = "the port is not a number from 0 to 65535";
            return false;
        }
        out.Port = static_cast<std::uint16_t>(n);
    }
    local = out;
    return true;
}

std::string EndpointText(const TNetAddress& address, std::uint16_t port)
{
    const std::string text = AddressText(address);
    return (address.Family == AF_INET6 ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

std::string LocalAddressText(const TLocalAddress& local)
{
    if (!local.Set())
        return {};
    if (local.Port == 0)
        return AddressText(local.Address);
    return EndpointText(local.Address, local.Port);
}

int BindLocalAddress(int socket, const TLocalAddress& local)
{
    if (local.Port != 0) {
        const int on = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_storage sa{};
    const socklen_t len = ToSockaddr(local.Address, local.Port, sa);
    // With no address set there is no length, and bind is not tried.
    if (len == 0)
        return EAFNOSUPPORT;
    return bind(socket, reinterpret_cast<const sockaddr*>(&sa), len) == 0 ? 0 : errno;
}

std::string SocketNameText(int socket)
{
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return {};
    const TNetAddress address = FromSockaddr(reinterpret_cast<const sockaddr*>(&sa));
    // Past this check the family is IPv4 or IPv6, which the choice of port field below relies on.
    if (address.Family == 0)
        return {};
    const std::uint16_t port =
        ntohs(address.Family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&sa)->sin_port
                                        : reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port);
    return EndpointText(address, port);
}
