// SPDX-License-Identifier: MIT
#include "gui/lib/TextCodec.h"

// Converts between the program's bytes and screen text; FromShown works only because ToDisplay
// gives equal text for equal bytes.
QString ToDisplay(std::string_view bytes)
{
    const auto size = static_cast<qsizetype>(bytes.size());
    if (IsValidUtf8(bytes))
        return QString::fromUtf8(bytes.data(), size);
    return QString::fromLatin1(bytes.data(), size);
}

std::string FromTyped(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

std::string FromShown(const QString& shown, const std::string& original)
{
    // Retyping would change bytes: a lone 0xFF shows as ÿ, which FromTyped encodes as two.
    if (shown == ToDisplay(original))
        return original;
    return FromTyped(shown);
}
