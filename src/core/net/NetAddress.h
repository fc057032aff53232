// SPDX-License-Identifier: MIT
#pragma once
// One IPv4 or IPv6 address, and its text and socket forms. Nothing here asks
// a name server.

#include <array>
#include <cstdint>
#include <string>
#include <sys/socket.h>

struct TNetAddress {
    int Family = 0;                       // AF_INET or AF_INET6; 0: none
    std::array<std::uint8_t, 16> Bytes{}; // network order; IPv4 uses the first 4
    std::uint32_t ScopeId = 0;            // interface of an IPv6 link-local address
    bool operator==(const TNetAddress&) const = default;
};

TNetAddress Ipv4Address(std::uint32_t address); // network byte order
// The IPv4 address in network byte order; 0 for anything else.
std::uint32_t Ipv4Of(const TNetAddress& address);
// Dotted decimal for IPv4, the usual compressed form for IPv6 ("::1",
// "fe80::1%eth0"); "" for no address.
std::string AddressText(const TNetAddress& address);
// The text form of an IPv6 address (a scope suffix allowed), without any
// lookup; false for anything else.
bool ParseIpv6Literal(const std::string& text, TNetAddress& address);
// A socket address for address and port (host byte order); its length, or 0
// when address is none.
socklen_t ToSockaddr(const TNetAddress& address, std::uint16_t port, sockaddr_storage& out);
TNetAddress FromSockaddr(const sockaddr* address);
