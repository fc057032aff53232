// SPDX-License-Identifier: MIT
#pragma once
// The transport protocol of a connection, as the settings store it.

#include <cstdint>
#include <string>

// The values are the settings file's (ActiveProtocol). Another value
// stands for no protocol: the connector makes no socket for it.
enum class TProtocol : std::uint8_t {
    Udp = 0,
    Tcp = 1,
};

// "User Datagram Protocol (UDP) | Datagram", "Transmission Control Protocol
// (TCP) | Stream"; "" for any other value.
const char* ProtocolDescription(TProtocol protocol);
// The line of an attempt that has succeeded, after latencyMs.
std::string LatencyText(TProtocol protocol, long long latencyMs);
