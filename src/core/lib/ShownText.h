// SPDX-License-Identifier: MIT
#pragma once
// How the program's 8-bit strings show on the screen: bytes that form valid
// UTF-8 show as UTF-8, anything else shows every byte as its own Latin-1
// character, so no byte is ever lost. The screen codec and the log search
// both follow this rule.

#include <string>
#include <string_view>
#include <vector>

// True when the bytes form well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF). The empty text counts as UTF-8.
bool IsValidUtf8(std::string_view bytes);

// The characters the bytes show as, appended to `out` (which is cleared first).
void ShownCharacters(std::string_view bytes, std::vector<char32_t>& out);
