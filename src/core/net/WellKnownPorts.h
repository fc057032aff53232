// SPDX-License-Identifier: MIT
#pragma once
// The schemes a target may name whose server has a port of its own, and
// those that speak TLS from the first byte.
//
//   https://example.org/   -> example.org:443, over TLS
//   imap://mail.test       -> mail.test:143, plain (Start TLS after STARTTLS)

#include <cstdint>
#include <string_view>

struct TWellKnownScheme {
    const char* Name; // lower case
    std::uint16_t Port;
    bool Tls; // the connection is TLS from its start
};

// The scheme in any letter case; null for one not known here (tls and ssl
// ask for TLS but name no port).
const TWellKnownScheme* FindWellKnownScheme(std::string_view scheme);

// tls, ssl, or a known scheme whose servers speak TLS from the start.
bool SchemeAsksForTls(std::string_view scheme);
