// SPDX-License-Identifier: MIT
// The escape decoder of every sent line, on any text: never longer than its
// input, equal to a model that reads the text as a sequence of tokens, the
// inverse of escaping, and, for a text cut in two, the two halves decoded on
// their own once the first is closed (the rule of lines composed from fields).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "EscapesModel.h"
#include "FuzzCheck.h"
#include "core/net/Escapes.h"

namespace {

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
    if (size == 0)
        return 0;
    // The first byte chooses where the text is cut in two.
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string decoded = DecodeEscapes(text);
    FUZZ_CHECK(decoded.size() <= text.size());
    FUZZ_CHECK(decoded == fuzz::ModelDecode(text));
    if (text.find('\\') == std::string_view::npos)
        FUZZ_CHECK(decoded == text);
    FUZZ_CHECK(DecodeEscapes(Escape(text)) == text);

    const std::size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
    const std::string_view first = text.substr(0, cut);
    const std::string_view second = text.substr(cut);
    const fuzz::TEscapeModel head = fuzz::ModelEscapes(first);
    const std::string joined = head.Decoded + fuzz::ModelDecode(second);
    FUZZ_CHECK(DecodeEscapes(fuzz::Closed(first)) == head.Decoded);
    FUZZ_CHECK(DecodeEscapes(fuzz::Closed(first) + std::string(second)) == joined);
    // An open end is what takes the next piece's first byte: without one the
    // halves decode on their own as they stand, with one they never do (unless
    // the next piece begins with a backslash of its own).
    const std::string unclosed = DecodeEscapes(std::string(first) + std::string(second));
    if (!head.EndsUnpaired)
        FUZZ_CHECK(unclosed == joined);
    else if (!second.empty() && second.front() != '\\')
        FUZZ_CHECK(unclosed != joined);
    return 0;
}
