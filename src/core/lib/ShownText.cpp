// SPDX-License-Identifier: MIT
#include "core/lib/ShownText.h"

// Decides once for the whole text whether it is UTF-8, then turns it into code points.
// ShownCharacters calls IsValidUtf8 first and decodes without further checks only when it returned
// true. One bad or cut-off sequence makes every byte its own character, the well-formed parts
// included.
bool IsValidUtf8(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // C0 and C1 are left out: they could only encode values below 0x80, which take one byte.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0)
                lo = 0xA0; // no overlong forms
            else if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0)
                lo = 0x90;
            else if (c == 0xF4)
                hi = 0x8F; // nothing above U+10FFFF
        } else {
            return false;
        }
        // Must come before p[i + 1] is read: E2 82 at the end leaves 2 bytes where len is 3.
        if (n - i < len)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (std::size_t k = 2; k < len; ++k)
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
        i += len;
    }
    return true;
}

void ShownCharacters(std::string_view bytes, std::vector<char32_t>& out)
{
    out.clear();
    // No character takes less than one byte, so this is enough room for either path.
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    if (!IsValidUtf8(bytes)) {
        for (std::size_t i = 0; i < n; ++i)
            out.push_back(p[i]);
        return;
    }
    // Well formed: every lead byte says how many continuation bytes follow.
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            out.push_back(c);
            ++i;
        } else if (c < 0xE0) {
            out.push_back(static_cast<char32_t>(((c & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
        } else if (c < 0xF0) {
            // For E2 82 AC the parts are 0x2000, 0x80 and 0x2C, giving U+20AC.
            out.push_back(
                static_cast<char32_t>(((c & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) | (p[i + 2] & 0x3F)));
            i += 3;
        } else {
            out.push_back(static_cast<char32_t>(((c & 0x07) << 18) | ((p[i + 1] & 0x3F) << 12) |
                                                ((p[i + 2] & 0x3F) << 6) | (p[i + 3] & 0x3F)));
            i += 4;
        }
    }
}
