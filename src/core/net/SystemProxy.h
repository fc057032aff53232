// SPDX-License-Identifier: MIT
#pragma once
// The proxy the environment names, read as the usual command-line tools read
// it: ALL_PROXY and HTTPS_PROXY (the lower-case names first), each a URL
// such as socks5h://user:password@proxy:1080, and NO_PROXY, the hosts that
// are reached directly.

#include <functional>
#include <string>
#include <string_view>

#include "core/net/Proxy.h"

// getenv, or a test's stand-in; null for an unset variable.
using TGetEnv = std::function<const char*(const char* name)>;

struct TSystemProxy {
    TProxyConfig Proxy;   // Kind None: straight to the server
    std::string Variable; // the variable it came from
    std::string Problem;  // a variable that names no proxy we can use; "" when none
};

// For a connection to host: a TLS connection takes HTTPS_PROXY, else
// ALL_PROXY; any other takes ALL_PROXY, else HTTPS_PROXY. A host NO_PROXY
// names goes straight.
TSystemProxy SystemProxyFor(const std::string& host, bool tls, const TGetEnv& getenv);

// [scheme://][user[:password]@]host[:port][/]: http (the default), socks5
// (names looked up here), socks5h (by the proxy), socks4, socks4a. The user
// name and password may be percent-encoded. False, with the reason, for
// anything else.
bool ParseProxyUrl(std::string_view text, TProxyConfig& proxy, std::string& problem);

// A comma-separated list: "*" (every host), names that match themselves and
// every name below them ("example.org", ".example.org", "*.example.org"),
// addresses and address ranges ("10.0.0.0/8", "fd00::/8"); a ":port" after an
// entry is ignored. Letter case does not count.
bool NoProxyMatches(std::string_view list, std::string_view host);
