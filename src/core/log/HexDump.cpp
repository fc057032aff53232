// SPDX-License-Identifier: MIT
#include "core/log/HexDump.h"

#include <algorithm>

namespace {

// HexDump splits the bytes into lines and fixes one offset width for the whole dump through
// HexOffsetDigits. It then has AppendHexDumpLine append each line to the same string. No state is
// kept between calls.
constexpr char HexDigits[] = "0123456789abcdef";

} // namespace

int HexOffsetDigits(std::size_t size)
{
    // Four digits cover offsets up to 0xffff, so 65536 bytes still get four and 65537 get five.
    int digits = 4;
    for (std::size_t last = size == 0 ? 0 : (size - 1) >> 16; last != 0; last >>= 4)
        ++digits;
    return digits;
}

void AppendHexDumpLine(std::string& out, std::string_view bytes, std::size_t offset, int offsetDigits)
{
    const std::size_t n = std::min(bytes.size(), HexBytesPerLine);
    for (int shift = (offsetDigits - 1) * 4; shift >= 0; shift -= 4)
        out += HexDigits[(offset >> shift) & 0xF];
    out += ' ';
    for (std::size_t i = 0; i < HexBytesPerLine; ++i) {
        out += i == 8 ? "  " : " ";
        if (i < n) {
            // Unsigned, as a negative char would index before the digit table.
            const auto c = static_cast<unsigned char>(bytes[i]);
            out += HexDigits[c >> 4];
            out += HexDigits[c & 0xF];
        } else {
            out += "  ";
        }
    }
    out += "  ";
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.';
    }
}

std::string HexDump(std::string_view bytes, std::size_t maxLines, std::string_view lineBreak)
{
    const std::size_t lines = (bytes.size() + HexBytesPerLine - 1) / HexBytesPerLine;
    // Capped before the multiplication below, which HexAllLines would otherwise overflow.
    const std::size_t shownLines = std::min(lines, maxLines);
    const std::size_t shownBytes = std::min(bytes.size(), shownLines * HexBytesPerLine);
    // Sized by the bytes shown, so a cut dump is no wider for offsets it never prints.
    const int digits = HexOffsetDigits(shownBytes);
    std::string out;
    // 68 is the space after the offset, 49 for the hex columns, two spaces and 16 characters.
    out.reserve(shownLines * (digits + 68 + lineBreak.size()) + 32);
    for (std::size_t line = 0; line < shownLines; ++line) {
        if (line > 0)
            out += lineBreak;
        const std::size_t offset = line * HexBytesPerLine;
        AppendHexDumpLine(out, bytes.substr(offset, HexBytesPerLine), offset, digits);
    }
    if (shownBytes < bytes.size()) {
        const std::size_t rest = bytes.size() - shownBytes;
        // With maxLines 0 no line precedes the summary, so no break does either.
        if (!out.empty())
            out += lineBreak;
        out += "\xE2\x80\xA6 "; // U+2026, the ellipsis
        out += std::to_string(rest);
        out += rest == 1 ? " more byte" : " more bytes";
    }
    return out;
}
