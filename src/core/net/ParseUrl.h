// SPDX-License-Identifier: MIT
#pragma once
// Turns a typed connection target into host, port, user name and password.

#include <cstdint>
#include <string>
#include <string_view>

struct TParsedUrl {
    std::string Host;
    std::uint16_t Port = 0;
    std::string User;
    std::string Password;
    std::string Scheme; // what stood before "://", as typed; written only when there is one
};

// Why a typed target gives nothing to connect to.
enum class TTargetFault : std::uint8_t {
    None,
    Empty,          // an empty line
    NoHost,         // nothing left for a host: ":80", "user@", "[]"
    HostInvalid,    // a blank or a control character in the host
    AddressInvalid, // "[" without "]", brackets round something other than an IPv6 address,
                    // or anything but ":port" after the "]"
    PortNotNumber,  // the port text fails the integer conversion
    PortOutOfRange, // a number outside 0-65535
};

// Reads, in this order: an optional "scheme://" (handed on in Scheme), a user part up to the last
// "@" (user, then ":" and password), host and port up to the first "/".
// The host is a name, a dotted address, "[IPv6]" or a bare IPv6 address
// (which then has no port). User and Password are written when the text holds
// a user part, Port when it holds a valid port; otherwise they keep what the
// caller put there, so Port serves as the default port. Host is written for a
// non-empty text, and left empty whenever the target has a fault.
// True when Host is non-empty afterwards.
bool ParseUrl(std::string text, TParsedUrl& url);
bool ParseUrl(std::string text, TParsedUrl& url, TTargetFault& fault);

// "tls" or "ssl" in any letter case: the target asks for a TLS session.
bool IsTlsScheme(std::string_view scheme);

// The typed target as a log line may show it: the password of its user part
// as one "*" per character, control bytes as ".".
std::string ShownTarget(std::string_view text);
