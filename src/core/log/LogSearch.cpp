// SPDX-License-Identifier: MIT
#include "core/log/LogSearch.h"

#include <algorithm>
#include <cstring>

#include "core/lib/ShownText.h"
#include "core/log/EventLogger.h"

// Matches a needle against the text of log rows and keeps the rows that match, scanned in slices.
// Start takes a matcher and an origin; Step then judges rows with it and pushes the hits into two
// ascending lists, one for the rows below the origin and one for the rest. Count, Next and Ordinal
// answer from those lists, and test a replaceable last row anew because it is in neither. These
// questions are const and never repair a scan that the log has outdated: they report nothing or
// Pending until the next Step starts it over.
char32_t AsciiCaseFold(char32_t c)
{
    return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
}

namespace {

// ORs the whole text together and tests once, without a branch per byte. The mask holds the top
// bit of all eight bytes of a word, so byte order does not matter, and the tail bytes land in the
// lowest one. memcpy allows for a text that is not aligned.
bool HasHighByte(std::string_view text)
{
    const char* p = text.data();
    std::size_t n = text.size();
    std::uint64_t seen = 0;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        seen |= word;
    }
    for (; n > 0; ++p, --n)
        seen |= static_cast<unsigned char>(*p);
    return (seen & 0x8080808080808080ull) != 0;
}

} // namespace

TTextMatcher::TTextMatcher(std::string_view needle, bool matchCase, TCaseFold fold)
    : FMatchCase(matchCase), FFold(fold != nullptr ? fold : AsciiCaseFold)
{
    // An empty needle counts as ASCII and ends with FLength 0.
    FAscii = std::all_of(needle.begin(), needle.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!FAscii) {
        ShownCharacters(needle, FChars);
        // Folding comes before FNeedsHighByte is worked out: a fold that takes the Kelvin sign
        // U+212A to k leaves an ASCII needle character, which a text of plain ASCII can match.
        if (!FMatchCase)
            for (char32_t& c : FChars)
                c = FFold(c);
        FLength = FChars.size();
        // ASCII characters fold to ASCII ones: a needle that keeps another
        // character needs one in the text as well, and most lines have none.
        FNeedsHighByte = std::any_of(FChars.begin(), FChars.end(), [](char32_t c) { return c >= 0x80; });
        return;
    }
    for (int b = 0; b < 256; ++b)
        FMap[b] = static_cast<unsigned char>(
            matchCase || b >= 0x80 ? b : static_cast<unsigned char>(AsciiCaseFold(static_cast<char32_t>(b))));
    for (char c : needle)
        FBytes += static_cast<char>(FMap[static_cast<unsigned char>(c)]);
    FLength = FBytes.size();
    // Horspool: the shift is looked up by the compared form of a byte, so
    // both cases of a letter share one entry.
    for (std::size_t& skip : FSkip)
        skip = FLength;
    // The last byte is left out, so each shift is at least 1 and the search always advances; a
    // later occurrence overwrites an earlier one. For "abca" the shifts are a 3, b 2, c 1 and 4
    // for any other byte.
    for (std::size_t i = 0; i + 1 < FLength; ++i)
        FSkip[static_cast<unsigned char>(FBytes[i])] = FLength - 1 - i;
}

bool TTextMatcher::Matches(std::string_view text) const
{
    // Also guards MatchesBytes, which reads the needle's byte m - 1.
    if (FLength == 0)
        return false;
    return FAscii ? MatchesBytes(text) : MatchesCharacters(text);
}

bool TTextMatcher::MatchesBytes(std::string_view text) const
{
    // ASCII bytes stand for themselves in UTF-8 and in Latin-1, and no byte
    // of another character equals one: the bytes can be compared as they are.
    const std::size_t m = FLength;
    const std::size_t n = text.size();
    if (m > n)
        return false;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = reinterpret_cast<const unsigned char*>(FBytes.data());
    const unsigned char last = p[m - 1];
    // With "abca" in "xxabca" the first window ends on b, which shifts by 2; the next ends on a
    // and matches down to j = 0.
    for (std::size_t pos = 0; pos + m <= n;) {
        const unsigned char end = FMap[t[pos + m - 1]];
        if (end == last) {
            std::size_t j = m - 1;
            while (j > 0 && FMap[t[pos + j - 1]] == p[j - 1])
                --j;
            if (j == 0)
                return true;
        }
        pos += FSkip[end];
    }
    return false;
}

bool TTextMatcher::MatchesCharacters(std::string_view text) const
{
    if (FNeedsHighByte && !HasHighByte(text))
        return false;
    // FScratch is reused from call to call to save an allocation per row, which is why one matcher
    // must not serve two threads.
    ShownCharacters(text, FScratch);
    if (!FMatchCase)
        for (char32_t& c : FScratch)
            c = FFold(c);
    return std::search(FScratch.begin(), FScratch.end(), FChars.begin(), FChars.end()) != FScratch.end();
}

// ---- TLogSearch ---------------------------------------------------------------

void TLogSearch::Start(TTextMatcher matcher, std::int32_t origin)
{
    FMatcher = std::move(matcher);
    FActive = !FMatcher.Empty();
    Reset(origin);
}

void TLogSearch::Stop()
{
    FActive = false;
    FMatcher = TTextMatcher();
    Reset(0);
    // Swapping with an empty vector gives the memory back; clear would keep it.
    std::vector<std::int32_t>().swap(FBefore);
    std::vector<std::int32_t>().swap(FAfter);
}

void TLogSearch::Reset(std::int32_t origin)
{
    FGeneration = FLog.Generation();
    FBase = FLog.Absolute(0);
    const std::int32_t end = StableEnd();
    // An origin past the end becomes the end, so all rows then fall into the part below the
    // origin.
    FOrigin = std::clamp(origin, 0, end);
    FFirstEnd = end;
    FAfterEnd = FOrigin;
    FBeforeEnd = 0;
    FBefore.clear();
    FAfter.clear();
}

std::int32_t TLogSearch::StableEnd() const
{
    // The last row may still be overwritten only when it is a notice.
    const std::int32_t n = FLog.Count();
    if (n > 0 && (FLog.Entry(n - 1).Flags & lfReplaceable) != 0)
        return n - 1;
    return n;
}

bool TLogSearch::Stale() const
{
    // The lists hold row numbers counted from row 0. When the oldest rows leave, row 0 has another
    // absolute index and each stored number would point at the wrong row.
    return FGeneration != FLog.Generation() || FBase != FLog.Absolute(0) || FAfterEnd > FLog.Count();
}

bool TLogSearch::LiveLastMatches() const
{
    const std::int32_t n = FLog.Count();
    return n > 0 && StableEnd() == n - 1 && FMatcher.Matches(FLog.Entry(n - 1).Text);
}

bool TLogSearch::Step(std::int32_t rows)
{
    if (!FActive)
        return false;
    if (Stale())
        Reset(0); // cleared: the rows the scan knew are gone
    const std::int32_t end = StableEnd();
    const auto judge = [&](std::int32_t row, std::vector<std::int32_t>& matches) {
        if (FMatcher.Matches(FLog.Entry(row).Text))
            matches.push_back(row);
    };
    // With origin 60 in a log of 100 rows that has since grown to 120, the order is 60 to 99, 0 to
    // 59, then 100 to 119. Each bound moves on whether or not its row matches, and both lists stay
    // ascending, as the binary searches need.
    for (; rows > 0; --rows) {
        if (FAfterEnd < std::min(end, FFirstEnd))
            judge(FAfterEnd++, FAfter);
        else if (FBeforeEnd < FOrigin)
            judge(FBeforeEnd++, FBefore);
        else if (FAfterEnd < end)
            judge(FAfterEnd++, FAfter); // rows added since the scan began
        else
            break;
    }
    return !Done();
}

bool TLogSearch::Done() const
{
    if (!FActive)
        return true;
    // Not final: rows added later make this false again until Step has judged them.
    return !Stale() && FBeforeEnd == FOrigin && FAfterEnd == StableEnd();
}

std::int32_t TLogSearch::Count() const
{
    if (!FActive || Stale())
        return 0;
    return static_cast<std::int32_t>(FBefore.size() + FAfter.size()) + (LiveLastMatches() ? 1 : 0);
}

bool TLogSearch::Unscanned(std::int32_t from, std::int32_t to) const
{
    // Only two gaps can be unjudged, one below the origin and one at the end. The second stops at
    // StableEnd because a replaceable last row is judged when asked.
    const auto overlaps = [&](std::int32_t a, std::int32_t b) { return a < b && from < b && a < to; };
    return overlaps(FBeforeEnd, FOrigin) || overlaps(FAfterEnd, StableEnd());
}

std::int32_t TLogSearch::FirstAbove(std::int32_t row) const
{
    // Rows in FBefore are all lower than those in FAfter, so the first hit is the smallest; the
    // live last row comes after both.
    for (const std::vector<std::int32_t>* matches : {&FBefore, &FAfter}) {
        const auto it = std::upper_bound(matches->begin(), matches->end(), row);
        if (it != matches->end())
            return *it;
    }
    const std::int32_t last = FLog.Count() - 1;
    return last > row && LiveLastMatches() ? last : -1;
}

std::int32_t TLogSearch::LastBelow(std::int32_t row) const
{
    const std::int32_t last = FLog.Count() - 1;
    if (last >= 0 && last < row && LiveLastMatches())
        return last;
    for (const std::vector<std::int32_t>* matches : {&FAfter, &FBefore}) {
        const auto it = std::lower_bound(matches->begin(), matches->end(), row);
        if (it != matches->begin())
            return *(it - 1);
    }
    return -1;
}

TFindResult TLogSearch::Next(std::int32_t from, bool forward) const
{
    if (!FActive)
        return {};
    if (Stale())
        return {TFindState::Pending, -1};
    const std::int32_t n = FLog.Count();
    from = std::clamp(from, -1, n);
    // A match counts once no row between it and `from` is still unjudged.
    const auto answer = [&](std::int32_t match, std::int32_t from1, std::int32_t to1) -> TFindResult {
        // With origin 60, rows 60 to 79 judged and a match at 70, going forward from 50 is
        // Pending: a row from 51 to 59 could still be nearer.
        if (Unscanned(from1, to1))
            return {TFindState::Pending, -1};
        if (match >= 0)
            return {TFindState::Found, match};
        return {TFindState::None, -1};
    };
    if (forward) {
        const std::int32_t match = FirstAbove(from);
        // Going round is allowed only once all rows after `from` are judged without a match. The
        // wrapped search may come back to `from` itself when it is the sole match.
        if (match >= 0 || Unscanned(from + 1, n))
            return answer(match, from + 1, match >= 0 ? match : n);
        const std::int32_t wrapped = FirstAbove(-1); // round the end, from the top
        return answer(wrapped, 0, wrapped >= 0 ? wrapped : n);
    }
    const std::int32_t match = LastBelow(from);
    if (match >= 0 || Unscanned(0, from))
        return answer(match, match >= 0 ? match + 1 : 0, from);
    // n lies one past the last row, so that row is included.
    const std::int32_t wrapped = LastBelow(n); // round the top, from the end
    return answer(wrapped, wrapped >= 0 ? wrapped + 1 : 0, n);
}

std::int32_t TLogSearch::Ordinal(std::int32_t row) const
{
    // Done is also true for an inactive search, hence the second test.
    if (!Done() || !FActive)
        return 0;
    const auto inBefore = std::lower_bound(FBefore.begin(), FBefore.end(), row);
    if (inBefore != FBefore.end() && *inBefore == row)
        return static_cast<std::int32_t>(inBefore - FBefore.begin()) + 1;
    const auto inAfter = std::lower_bound(FAfter.begin(), FAfter.end(), row);
    // With matches 5 and 20 before the origin and 70 and 90 after it, row 70 is 2 + 0 + 1 = 3.
    if (inAfter != FAfter.end() && *inAfter == row)
        return static_cast<std::int32_t>(FBefore.size() + (inAfter - FAfter.begin())) + 1;
    // The live last row is the highest match, so its place equals the total.
    if (row == FLog.Count() - 1 && LiveLastMatches())
        return Count();
    return 0;
}
