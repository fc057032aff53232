// SPDX-License-Identifier: MIT
#pragma once
// What the log stores instead of a line too long to show or a binary chunk;
// the connector's line joiner holds a cut line up to the same length.

#include <cstddef>
#include <cstdint>
#include <string>

// A log line longer than this is stored as its length notice instead.
inline constexpr std::size_t LongestLogLine = 8192;
// "<%d bytes received>": a binary chunk, or a line too long for the log.
std::string BytesReceivedNotice(std::uint64_t bytes);
