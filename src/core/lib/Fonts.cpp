// SPDX-License-Identifier: MIT
#include "core/lib/Fonts.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/lib/Integers.h"

namespace {

// Separators count only outside double quotes, which is why a face with blanks in it has to be
// quoted.
bool IsFontSeparator(char c)
{
    return c == '\t' || c == ' ' || c == ',' || c == ';';
}

// Bytes below "!" (blanks and control characters); bytes from 0x80 are text.
bool IsBelowBang(char c)
{
    return static_cast<unsigned char>(c) < static_cast<unsigned char>('!');
}

// Applies one token by its first character: style letters, then size, else face. Later tokens
// override earlier ones, so an unquoted Courier New 10 ends with the face "New".
void ApplyFontToken(std::string_view token, int dpi, TFontDescription& font)
{
    while (!token.empty() && IsBelowBang(token.front()))
        token.remove_prefix(1);
    while (!token.empty() && IsBelowBang(token.back()))
        token.remove_suffix(1);
    if (token.empty())
        return;
    const char first = token.front();
    // Each letter counts by itself, so "bi" sets bold and italic. Letters without a meaning are
    // skipped: "bold" sets bold only, while "Bold" is taken as a face.
    if (token.size() <= 4 && (first == 'b' || first == 'i' || first == 's' || first == 'u')) {
        for (char c : token) {
            if (c == 'b')
                font.Weight = 700;
            else if (c == 'i')
                font.Italic = true;
            else if (c == 's')
                font.StrikeOut = true;
            else if (c == 'u')
                font.Underline = true;
        }
        return;
    }
    if (first == '-' || (first >= '0' && first <= '9')) {
        // Points become pixels: 10 at 96 dpi is 960 / 72, rounded to 13, stored as -13. A token of
        // "-12" gives +16, a cell height. Text that is no number, such as "12pt", counts as 8.
        const int height = MulDiv(StrToIntDef(token, 8), dpi, 72);
        // INT32_MIN has no positive counterpart in an int, so negating it would overflow.
        font.Height = height == INT32_MIN ? INT32_MAX : -height;
        return;
    }
    font.Face = std::string(token.substr(0, 31));
}

} // namespace

// Only face and height come from the base; weight and styles start at their defaults and change
// only through the spec. Tokens are applied from left to right.
TFontDescription CreateFontFromSpec(std::string_view spec, int dpi, const TFontDescription& base)
{
    TFontDescription font;
    if (base.Face.empty()) {
        // The desktop gave no font: the classic small dialog font stands in.
        font.Height = -MulDiv(8, dpi, 72);
        font.Face = "Tahoma";
    } else {
        font.Height = base.Height;
        font.Face = base.Face;
    }

    std::size_t i = 0;
    while (i < spec.size()) {
        if (IsFontSeparator(spec[i])) {
            ++i;
            continue;
        }
        std::string_view token;
        if (spec[i] == '"') {
            const std::size_t close = spec.find('"', i + 1);
            // An unclosed quote takes the rest of the spec as one token.
            if (close == std::string_view::npos) {
                token = spec.substr(i + 1);
                i = spec.size();
            } else {
                token = spec.substr(i + 1, close - i - 1);
                i = close + 1; // the next token starts right here, separator or not
            }
        } else {
            std::size_t end = i;
            while (end < spec.size() && !IsFontSeparator(spec[end]))
                ++end;
            token = spec.substr(i, end - i);
            i = end;
        }
        ApplyFontToken(token, dpi, font);
    }
    return font;
}

std::string MakeFontSpec(std::string_view face, int points, bool bold, bool italic, bool underline,
                         bool strikeOut)
{
    std::string spec = "\"";
    for (char c : face)
        if (c != '"')
            spec += c;
    // The minimum of 1 also keeps a minus sign out, which would be read back as a cell height.
    spec += "\" " + std::to_string(std::max(1, points));
    for (const auto& [on, word] : {std::pair{bold, " b"}, std::pair{italic, " i"}, std::pair{underline, " u"},
                                   std::pair{strikeOut, " s"}})
        if (on)
            spec += word;
    return spec;
}

// Mirrors the tests in ApplyFontToken, including its trimming of both ends; a change to the limits
// of 4 or 31 there has to be made here too.
bool FontSpecKeepsFace(std::string_view face)
{
    if (face.empty() || face.size() > 31 || face.find('"') != std::string_view::npos)
        return false;
    if (IsBelowBang(face.front()) || IsBelowBang(face.back()))
        return false;
    const char first = face.front();
    if (face.size() <= 4 && (first == 'b' || first == 'i' || first == 's' || first == 'u'))
        return false;
    return first != '-' && !(first >= '0' && first <= '9');
}
