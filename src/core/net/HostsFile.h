// SPDX-License-Identifier: MIT
#pragma once
// Names the hosts file gives addresses to, read by the program itself: such
// a name (localhost above all) never needs a name server, nor a worker.

#include <string>
#include <string_view>
#include <vector>

#include "core/net/NetAddress.h"

inline constexpr const char* SystemHostsFile = "/etc/hosts";

// The addresses hosts-file text gives name (its names compare without regard
// to letter case): IPv4 first, then IPv6, each once, in the order of the
// text. Empty when it names none.
std::vector<TNetAddress> HostsFileAddresses(std::string_view text, std::string_view name);

// The same from the file at path; empty when it cannot be read, or is too
// large to be a hosts file.
std::vector<TNetAddress> HostsFileAddressesOf(const std::string& path, std::string_view name);
