// SPDX-License-Identifier: MIT
#include "core/log/StringIterator.h"

#include <cstring>
#include <utility>

TStringIterator::TStringIterator(std::string text)
{
    Text = std::move(text);
    TStringIterator::SetText(Text);
}

void TStringIterator::SetText(std::string_view text)
{
    Reset();
    if (text.data() != Text.data() || text.size() != Text.size())
        Text.assign(text);
    TextLength = static_cast<std::int32_t>(Text.size());
}

std::int32_t TStringIterator::Remaining() const
{
    const std::int64_t left = std::int64_t{TextLength} - Position + 2;
    return left < 0 ? 0 : static_cast<std::int32_t>(left);
}

void TStringIterator::Reset()
{
    Position = 1;
}

namespace {
bool IsBreak(char c)
{
    return c == '\n' || c == '\r';
}
} // namespace

bool TStringIteratorCrLf::NextLine(std::string& line)
{
    std::string_view view;
    const bool more = NextLine(view);
    line.assign(view);
    return more;
}

bool TStringIteratorCrLf::NextLine(std::string_view& line)
{
    if (Remaining() <= 0) {
        line = {};
        return false;
    }
    const std::int32_t length = TextLength;
    // memchr per break kind beats a byte loop on long received lines.
    const char* begin = Text.data() + (Position - 1);
    const std::size_t left = static_cast<std::size_t>(length - Position + 1);
    const char* end = begin + left;
    if (const char* lf = static_cast<const char*>(std::memchr(begin, '\n', left)))
        end = lf;
    if (const char* cr =
            static_cast<const char*>(std::memchr(begin, '\r', static_cast<std::size_t>(end - begin))))
        end = cr;
    const std::int32_t i = Position + static_cast<std::int32_t>(end - begin);
    line = std::string_view(Text).substr(static_cast<std::size_t>(Position - 1),
                                         static_cast<std::size_t>(i - Position));
    std::int32_t p = i + 1;
    if (p <= length && IsBreak(Text[p - 1]))
        ++p;
    // A text that ends with a break yields no empty last line.
    if (p == length + 1)
        p = length + 2;
    Position = p;
    return true;
}
