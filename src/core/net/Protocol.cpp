// SPDX-License-Identifier: MIT
#include "core/net/Protocol.h"

// Gives the connection's fixed display texts, chosen by protocol alone and holding no state.
const char* ProtocolDescription(TProtocol protocol)
{
    switch (protocol) {
    case TProtocol::Udp:
        return "User Datagram Protocol (UDP) | Datagram";
    case TProtocol::Tcp:
        return "Transmission Control Protocol (TCP) | Stream";
    }
    return "";
}

// A value outside the enum takes the accepted wording here, while ProtocolDescription gives it an
// empty text.
std::string LatencyText(TProtocol protocol, long long latencyMs)
{
    // UDP's connect only fixes the peer: nothing was exchanged.
    const char* prefix = protocol == TProtocol::Udp ? "Connection mapped with server. (Latency: ~"
                                                    : "Connection accepted by the server. (Latency: ~";
    return prefix + std::to_string(latencyMs) + " ms)";
}
