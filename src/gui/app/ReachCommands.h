// SPDX-License-Identifier: MIT
#pragma once
// The window's commands of how connections reach their server: Connection >
// Proxy... and Local Address..., Options > Use the system proxy and Multicast
// TTL.... Each takes effect at the next connection.

class TFormLintrel;

inline constexpr const char* LocalAddressPrompt =
    "Local address to bind connections to, ADDRESS[:PORT] (empty: the system's choice):";
inline constexpr const char* MulticastTtlPrompt =
    "TTL (IPv6: hop limit) of datagrams sent to a multicast group, 0 to 255:";

// False for an id that is none of them.
bool RunReachCommand(int id, TFormLintrel& window);
