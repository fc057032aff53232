// SPDX-License-Identifier: MIT
#include "core/log/StringIterator.h"

#include <cstdint>
#include <cstring>
#include <utility>

// Splits a text into lines at CR and LF, one line a call, by moving a 1-based Position through
// either the object's own Text or a borrowed view. SetText or Borrow chooses the source and
// rewinds; NextLine then scans to the next break, hands out what lies before it and steps past it,
// until Remaining falls to 0. The string overload copies what the view overload finds.
TStringIterator::TStringIterator(std::string text)
{
    Text = std::move(text);
    TStringIterator::SetText(Text);
}

void TStringIterator::SetText(std::string_view text)
{
    Reset();
    FBorrowed = false;
    // The constructor passes a view of Text itself; the same pointer and size mean the content is
    // already in place.
    if (text.data() != Text.data() || text.size() != Text.size())
        Text.assign(text);
    TextLength = static_cast<std::int32_t>(Text.size());
}

void TStringIterator::Borrow(std::string_view text)
{
    Reset();
    FBorrowed = true;
    FBorrowedText = text;
    TextLength = static_cast<std::int32_t>(text.size());
}

std::int32_t TStringIterator::Remaining() const
{
    // An empty text gives 0 - 1 + 2 = 1, so it still yields one empty line; the end mark, Position
    // = TextLength + 2, gives 0.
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

namespace {

// The first CR or LF in [begin, end), or end: 16 bytes at a time, as every
// received line passes here.
const char* FirstBreak(const char* begin, const char* end)
{
    using TBytes16 = unsigned char __attribute__((vector_size(16)));
    const char* at = begin;
    for (; end - at >= 16; at += 16) {
        TBytes16 c;
        std::memcpy(&c, at, sizeof c);
        const auto hit = (c == '\r') | (c == '\n');
        std::uint64_t halves[2];
        std::memcpy(halves, &hit, sizeof halves);
        // A matching byte is 0xFF in hit, so on a little-endian machine the trailing zero bits
        // give its index: a break at byte 3 gives 24 / 8 = 3.
        if (halves[0] != 0)
            return at + __builtin_ctzll(halves[0]) / 8;
        if (halves[1] != 0)
            return at + 8 + __builtin_ctzll(halves[1]) / 8;
    }
    for (; at < end; ++at)
        if (*at == '\r' || *at == '\n')
            return at;
    return end;
}

} // namespace

bool TStringIteratorCrLf::NextLine(std::string_view& line)
{
    if (Remaining() <= 0) {
        line = {};
        return false;
    }
    const std::int32_t length = TextLength;
    const std::string_view text = Data();
    const char* begin = text.data() + (Position - 1);
    const char* end = FirstBreak(begin, begin + static_cast<std::size_t>(length - Position + 1));
    const std::int32_t i = Position + static_cast<std::int32_t>(end - begin);
    line = text.substr(static_cast<std::size_t>(Position - 1), static_cast<std::size_t>(i - Position));
    // Without a break i is length + 1, so p is already the end mark, length + 2.
    std::int32_t p = i + 1;
    if (p <= length && IsBreak(text[static_cast<std::size_t>(p - 1)]))
        ++p;
    // A text that ends with a break yields no empty last line.
    if (p == length + 1)
        p = length + 2;
    Position = p;
    return true;
}
