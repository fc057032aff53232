// SPDX-License-Identifier: MIT
#pragma once
// What a connector's status line is: the receiver colours the line by it.

#include <cstdint>

// The values are fixed; any other value a receiver may be handed still fits
// and gets a colour of its own.
enum class TStatusKind : std::uint8_t {
    Information = 0, // socket created, name resolved, connected, TLS session
    SentText = 1,    // what the connector sent by itself (a PING's answer)
    ReceivedText = 2,
    Error = 3,
};
