// SPDX-License-Identifier: MIT
#pragma once
// The one codec between the program's 8-bit strings and the screen.

#include <QString>
#include <string>
#include <string_view>

#include "core/lib/ShownText.h" // IsValidUtf8: the rule of the codec

// Bytes as shown: valid UTF-8 shows as UTF-8; anything else shows every byte
// as its own Latin-1 character (0xFF shows as "ÿ"), so no byte is ever lost.
QString ToDisplay(std::string_view bytes);
inline QString ToDisplay(const std::string& bytes)
{
    return ToDisplay(std::string_view(bytes));
}
inline QString ToDisplay(const char* bytes)
{
    return ToDisplay(std::string_view(bytes));
}

// Typed text as bytes: UTF-8.
std::string FromTyped(const QString& text);

// A widget's text as bytes: when it still shows `original` unchanged, the
// original bytes (which may not be UTF-8); otherwise the typed form.
std::string FromShown(const QString& shown, const std::string& original);
