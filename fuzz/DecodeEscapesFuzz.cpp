// SPDX-License-Identifier: MIT
// The escape decoder of every sent line, on any text: never longer than its
// input, equal to a model that reads the text as a sequence of tokens, and
// the inverse of escaping.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "core/net/Escapes.h"

namespace {

// Each token is a backslash pair or one byte; a pair decodes by this table,
// an unknown pair to nothing, and a backslash at the very end stays.
std::string Model(std::string_view text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const bool pair = text[i] == '\\' && i + 1 < text.size();
        if (!pair) {
            out.push_back(text[i++]);
            continue;
        }
        static constexpr struct {
            char Letter;
            std::string_view Decoded;
        } table[] = {{'0', std::string_view("\0", 1)}, {'\\', "\\"}, {'n', "\r\n"}, {'t', "\t"}};
        for (const auto& row : table)
            if (row.Letter == text[i + 1])
                out += row.Decoded;
        i += 2;
    }
    return out;
}

// What a caller would write to send these bytes: CR LF as \n, and every byte
// that has an escape as its escape.
std::string Escape(std::string_view bytes)
{
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\0') {
            out += "\\0";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = DecodeEscapes(text);
    FUZZ_CHECK(decoded.size() <= text.size());
    FUZZ_CHECK(decoded == Model(text));
    if (text.find('\\') == std::string_view::npos)
        FUZZ_CHECK(decoded == text);
    FUZZ_CHECK(DecodeEscapes(Escape(text)) == text);
    return 0;
}
