// SPDX-License-Identifier: MIT
#include "core/net/NetAddress.h"

#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

// Converts between the program's own address value, socket address structures and text. Bytes are
// copied in network order throughout, and only ports are swapped from host order. An IPv4 address
// fills the first 4 bytes and leaves the other 12 zero, so equal addresses also compare equal.
// Family 0 stands for no address and passes through as a length of 0 or an empty text.
TNetAddress Ipv4Address(std::uint32_t address)
{
    TNetAddress a;
    a.Family = AF_INET;
    std::memcpy(a.Bytes.data(), &address, 4);
    return a;
}

std::uint32_t Ipv4Of(const TNetAddress& address)
{
    std::uint32_t v4 = 0;
    if (address.Family == AF_INET)
        std::memcpy(&v4, address.Bytes.data(), 4);
    return v4;
}

socklen_t ToSockaddr(const TNetAddress& address, std::uint16_t port, sockaddr_storage& out)
{
    // Clears what an earlier use left behind, so that fields not set below, such as the IPv6 flow
    // information, are zero.
    out = sockaddr_storage{};
    if (address.Family == AF_INET) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(port);
        std::memcpy(&sin->sin_addr, address.Bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    if (address.Family == AF_INET6) {
        auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(port);
        std::memcpy(&sin6->sin6_addr, address.Bytes.data(), 16);
        sin6->sin6_scope_id = address.ScopeId;
        return sizeof(sockaddr_in6);
    }
    return 0;
}

TNetAddress FromSockaddr(const sockaddr* address)
{
    TNetAddress a;
    // A null pointer, like a family other than the two below, gives an address with Family 0.
    if (address == nullptr)
        return a;
    if (address->sa_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(address);
        a.Family = AF_INET;
        std::memcpy(a.Bytes.data(), &sin->sin_addr, 4);
    } else if (address->sa_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(address);
        a.Family = AF_INET6;
        std::memcpy(a.Bytes.data(), &sin6->sin6_addr, 16);
        a.ScopeId = sin6->sin6_scope_id;
    }
    return a;
}

std::string AddressText(const TNetAddress& address)
{
    sockaddr_storage sa{};
    const socklen_t len = ToSockaddr(address, 0, sa);
    if (len == 0)
        return {};
    // Numeric only: this never asks a name server.
    char text[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), len, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return {};
    return text;
}

bool ParseIpv6Literal(const std::string& text, TNetAddress& address)
{
    // An IPv6 literal has at least one colon, so host names and dotted IPv4 end here.
    if (text.find(':') == std::string::npos)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_flags = AI_NUMERICHOST; // no lookup: a literal or nothing
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return false;
    // The first entry is enough, as the list may repeat one address for several socket types. It
    // is copied out before the list is freed.
    address = FromSockaddr(found->ai_addr);
    freeaddrinfo(found);
    return address.Family == AF_INET6;
}
