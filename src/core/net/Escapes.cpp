// SPDX-License-Identifier: MIT
#include "core/net/Escapes.h"

// Copies the text in one pass, replacing each backslash pair by what it stands for.
std::string DecodeEscapes(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\' || i + 1 == text.size()) {
            result += c;
            continue;
        }
        // Takes the second character too, so the second backslash of a pair cannot start another:
        // \\n gives a backslash and the letter n.
        char next = text[++i];
        switch (next) {
        case '0':
            result += '\0';
            break;
        case '\\':
            result += '\\';
            break;
        case 'n':
            result += "\r\n";
            break;
        case 't':
            result += '\t';
            break;
        default:
            break; // unknown pairs vanish
        }
    }
    return result;
}
