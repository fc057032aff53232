// SPDX-License-Identifier: MIT
#include "gui/app/CommandLineLimit.h"

#include <QLineEdit>
#include <limits>

#include "gui/lib/TextCodec.h"

namespace {

// UTF-8 bytes of the character (or pair) that ends just before index end;
// a lone surrogate becomes U+FFFD, 3 bytes.
std::size_t BytesBefore(const QString& text, int end, int& units)
{
    const QChar c = text.at(end - 1);
    if (c.isLowSurrogate() && end >= 2 && text.at(end - 2).isHighSurrogate()) {
        units = 2;
        return 4;
    }
    units = 1;
    const char16_t u = c.unicode();
    return u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
}

} // namespace

std::size_t SentSize(const QString& text)
{
    return FromTyped(text).size();
}

std::size_t CutToBytes(QString& text, int& pos, std::size_t maxBytes)
{
    // Each UTF-16 unit is at least one byte and at most three.
    if (static_cast<std::size_t>(text.size()) * 3 <= maxBytes)
        return 0;
    const std::size_t size = SentSize(text);
    if (size <= maxBytes)
        return 0;
    const std::size_t excess = size - maxBytes;
    std::size_t removed = 0;
    int end = pos;
    while (removed < excess && end > 0) {
        int units = 0;
        removed += BytesBefore(text, end, units);
        end -= units;
    }
    text.remove(end, pos - end);
    pos = end;
    // Not enough before pos (an edit that inserted nothing there): the end goes.
    while (removed < excess && !text.isEmpty()) {
        int units = 0;
        removed += BytesBefore(text, static_cast<int>(text.size()), units);
        text.chop(units);
        if (pos > text.size())
            pos = static_cast<int>(text.size());
    }
    return removed;
}

std::string NotTakenText(std::size_t notTaken, std::size_t maxBytes)
{
    return "The command line holds at most " + std::to_string(maxBytes) +
           " bytes: " + std::to_string(notTaken) + (notTaken == 1 ? " byte was" : " bytes were") +
           " not taken";
}

TByteLimit::TByteLimit(QLineEdit& edit, std::size_t maxBytes) : QValidator(&edit), FMaxBytes(maxBytes)
{
    edit.setMaxLength(std::numeric_limits<int>::max());
    edit.setValidator(this);
}

QValidator::State TByteLimit::validate(QString& input, int& pos) const
{
    const std::size_t notTaken = CutToBytes(input, pos, FMaxBytes);
    if (notTaken > 0 && OnCut)
        OnCut(notTaken);
    return Acceptable;
}
