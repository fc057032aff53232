// SPDX-License-Identifier: MIT
#pragma once
// The text of the statistics box: traffic counters and, while connected,
// the server's identity.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/lib/DvLib.h"
#include "core/net/LookupPool.h"

class TConnectionController;
struct TConnectionSnapshot;
struct TSettings;

// The longest the report waits for the reverse lookup of the server's address.
inline constexpr std::chrono::milliseconds ReverseLookupBound{5000};

// Host name of an address, or "" when there is none or the name server has
// not answered within bound. The lookup runs on one of the resolver pool's
// threads, so a late answer only lands in storage the lookup owns.
std::string ReverseLookup(const TNetAddress& address, std::chrono::milliseconds bound = ReverseLookupBound);
// The same for an IPv4 address in network byte order.
std::string ReverseLookup(std::uint32_t address, std::chrono::milliseconds bound = ReverseLookupBound);

// connection null means idle: no Server block.
std::string BuildStatsText(std::uint32_t bytesSent, std::uint32_t bytesReceived, const TSettings& settings,
                           const TConnectionSnapshot* connection, const TLocaleFormats& locale,
                           std::chrono::milliseconds lookupBound = ReverseLookupBound);
std::string BuildStatsText(const TConnectionController& controller, const TSettings& settings,
                           const TLocaleFormats& locale);
