// SPDX-License-Identifier: MIT
#pragma once
// A model of the escape decoder of sent lines, written apart from it: the text
// is a sequence of tokens, each a backslash pair or one byte. What it shares
// with the fuzz targets that compose lines from pieces: where a piece leaves
// a backslash that would pair with the first byte of the next.

#include <cstddef>
#include <string>
#include <string_view>

namespace fuzz {

struct TEscapeModel {
    std::string Decoded;
    // The text ends in a backslash that pairs with nothing: put before more
    // text, it would take that text's first byte as its pair.
    bool EndsUnpaired = false;
};

// A pair decodes by its table row, an unknown pair to nothing, and a
// backslash at the very end stays.
inline TEscapeModel ModelEscapes(std::string_view text)
{
    static constexpr struct {
        char Letter;
        std::string_view Decoded;
    } table[] = {{'0', std::string_view("\0", 1)}, {'\\', "\\"}, {'n', "\r\n"}, {'t', "\t"}};
    TEscapeModel out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\\') {
            out.Decoded.push_back(text[i++]);
            continue;
        }
        if (i + 1 == text.size()) {
            out.Decoded.push_back('\\');
            out.EndsUnpaired = true;
            break;
        }
        for (const auto& row : table)
            if (row.Letter == text[i + 1])
                out.Decoded += row.Decoded;
        i += 2;
    }
    return out;
}

inline std::string ModelDecode(std::string_view text)
{
    return ModelEscapes(text).Decoded;
}

// The text so that what follows it begins a token of its own, decoding to the
// same bytes: an unpaired last backslash gets its pair.
inline std::string Closed(std::string_view text)
{
    std::string out(text);
    if (ModelEscapes(text).EndsUnpaired)
        out += '\\';
    return out;
}

} // namespace fuzz
