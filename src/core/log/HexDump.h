// SPDX-License-Identifier: MIT
#pragma once
// Binary data as hex-dump lines, 16 bytes each:
//   0000  ff ff ff ff 49 11 4c 69  6e 74 72 65 6c 00 64 65  ....I.Lintrel.de
// the offset, two groups of eight bytes and the printable ASCII column.

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr std::size_t HexBytesPerLine = 16;
// A binary chunk shown in the log: at most 64 lines (1 KiB), the rest summed up.
inline constexpr std::size_t HexLogLines = 64;
inline constexpr std::size_t HexAllLines = static_cast<std::size_t>(-1);

// Hex digits of the offsets of a dump of `size` bytes: four, or as many as
// the last offset needs.
int HexOffsetDigits(std::size_t size);

// One line of at most 16 bytes at `offset`; a short last line is padded, so
// its ASCII column stands under the others.
void AppendHexDumpLine(std::string& out, std::string_view bytes, std::size_t offset, int offsetDigits);

// The lines of `bytes`, joined by `lineBreak` (none after the last). Past
// maxLines lines one line "… N more bytes" stands for the rest.
std::string HexDump(std::string_view bytes, std::size_t maxLines, std::string_view lineBreak);
