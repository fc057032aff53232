// SPDX-License-Identifier: MIT
#pragma once
// The local end of a connection: the address (and port) a socket is bound to
// before it connects, as Connection > Local Address... and -b give it.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/net/NetAddress.h"

struct TLocalAddress {
    TNetAddress Address;    // Family 0: none asked for
    std::uint16_t Port = 0; // 0: any
    bool Set() const { return Address.Family != 0; }
    bool operator==(const TLocalAddress&) const = default;
};

// ADDRESS[:PORT]: "127.0.0.1", "127.0.0.1:5000", "::1", "[::1]:5000",
// "[fe80::1%eth0]:5000", "0.0.0.0:5000" for a port on any address. Numeric
// only: nothing is looked up. An empty (or blank) text is none, and true.
bool ParseLocalAddress(std::string_view text, TLocalAddress& local, std::string& problem);
// "127.0.0.1:5000", "[::1]:5000", "127.0.0.1" when the port is any.
std::string LocalAddressText(const TLocalAddress& local);
// Binds the socket (SO_REUSEADDR first when a port is named, so that the
// same local end can be had again at once); 0 or the errno value.
int BindLocalAddress(int socket, const TLocalAddress& local);
// The socket's own address, "127.0.0.1:40000"; "" when it has none.
std::string SocketNameText(int socket);
// "127.0.0.1:40000", "[::1]:40000".
std::string EndpointText(const TNetAddress& address, std::uint16_t port);
