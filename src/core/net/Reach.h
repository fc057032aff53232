// SPDX-License-Identifier: MIT
#pragma once
// How one attempt reaches its server, beyond host, port and protocol: through
// a proxy, over a Unix-domain socket, from a given local address, with name
// lookups kept to one family, and the TTL of what goes to a multicast group.
// All of it unset is the plain connection.

#include <cstdint>
#include <string>

#include "core/net/LocalAddress.h"
#include "core/net/NetAddress.h"
#include "core/net/Proxy.h"
#include "core/net/UnixSocket.h"

struct TReachOptions {
    TProxyConfig Proxy;  // Kind None: straight to the server (TCP only)
    TUnixTarget Unix;    // named: this socket instead of host and port
    TLocalAddress Local; // set: the socket is bound to it first
    int Family = 0;      // AF_INET or AF_INET6: lookups give only that family; 0 both
    int MulticastHops = 1;
    bool operator==(const TReachOptions&) const = default;
};

// What the window may show of how the connection was reached.
struct TReachReport {
    std::string UnixPath; // "/run/x.sock", "@name"; "" for an IP connection
    bool UnixDatagram = false;
    std::string Proxy;         // "SOCKS5 proxy 127.0.0.1:1080"; "" without one
    TNetAddress TargetAddress; // through a proxy: the server's address when it was known here
    std::string LocalEnd;      // the socket's own address, when a local address was asked for
    bool ToMany = false;       // a broadcast or multicast target
    bool ProxyLoginRefused = false;
    bool operator==(const TReachReport&) const = default;
};

// The target of "Starting connection attempt to server: %s": "host:port"
// (an IPv6 address in brackets), or the Unix socket's target text.
std::string AttemptTargetText(const std::string& host, std::uint16_t port, const TReachOptions& reach);
// "Only IPv4 addresses are used (-4)" and its IPv6 twin.
std::string FamilyOnlyText(int family);
