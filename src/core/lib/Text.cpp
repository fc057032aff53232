// SPDX-License-Identifier: MIT
#include "core/lib/Text.h"

// Folds and compares bytes without regard to locale, and replaces substrings by counting matches
// before building the result in a second buffer.
char LowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

int ReplaceAll(std::string& text, std::string_view find, std::string_view replacement)
{
    // An empty `find` would match at every position without moving the search on, so the loops
    // below would not end.
    if (text.empty() || find.empty())
        return 0;
    const std::size_t n = find.size();
    int count = 0;
    // Must step as the copying loop does, or newSize would be wrong: "aa" in "aaa" counts once, as
    // the search resumes after the match.
    for (std::size_t pos = text.find(find); pos != std::string::npos; pos = text.find(find, pos + n))
        ++count;
    if (count == 0)
        return 0;

    // Size known from the count, so the result is allocated once.
    const std::size_t newSize = text.size() - n * static_cast<std::size_t>(count) +
                                replacement.size() * static_cast<std::size_t>(count);
    std::string result;
    result.reserve(newSize);
    std::size_t from = 0;
    for (std::size_t pos = text.find(find); pos != std::string::npos; pos = text.find(find, from)) {
        result.append(text, from, pos - from);
        result.append(replacement);
        from = pos + n;
    }
    result.append(text, from, std::string::npos);
    text.swap(result);
    return count;
}
