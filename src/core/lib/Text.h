// SPDX-License-Identifier: MIT
#pragma once
// Text: ASCII letter case and substring replacement.

#include <string>
#include <string_view>

// Letter case of ASCII only, as the profile functions and the command
// prefixes compare it; other bytes are left alone.
char LowerAscii(char c);
bool SameTextAscii(std::string_view a, std::string_view b);

// Replaces every non-overlapping occurrence, left to right; returns the count.
int ReplaceAll(std::string& text, std::string_view find, std::string_view replacement);
