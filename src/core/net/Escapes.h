// SPDX-License-Identifier: MIT
#pragma once
// The backslash escapes of typed commands, decoded as a line is sent.

#include <string>
#include <string_view>

// \0 NUL, \\ one backslash, \n CR LF, \t TAB; any other pair vanishes, and a
// backslash that ends the text stays.
std::string DecodeEscapes(std::string_view text);
