// SPDX-License-Identifier: MIT
#pragma once
// Turns a typed connection target into host, port, user name and password.

#include <cstddef>
#include <cstdint>
#include <optional>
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
// (SchemeAsksForTls, WellKnownPorts.h, knows the other TLS schemes.)
bool IsTlsScheme(std::string_view scheme);

// The scheme ParseUrl would hand on for text; "" for none.
std::string_view TargetScheme(std::string_view text);

// The typed target as a log line may show it: the password of its user part
// as one "*" per character, control bytes as ".".
std::string ShownTarget(std::string_view text);

// Where the password of the target's user part lies in text: from the ":"
// before it (Colon) to the "@" after it (At). nullopt when the target names no
// password, an empty one after a ":" included.
struct TTargetPassword {
    std::size_t Colon = 0;
    std::size_t At = 0;
};
std::optional<TTargetPassword> FindTargetPassword(std::string_view text);

// A target that names a user and no password, with this password put in;
// any other text as it is.
std::string WithTargetPassword(std::string_view text, std::string_view password);
