// SPDX-License-Identifier: MIT
#include "core/lib/Integers.h"

namespace {

// Returns -1 for a character that is no hex digit, so callers test for a negative result before
// shifting it in.
int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

// On failure value stays untouched. Blanks are skipped at the front only, so "12 " fails, and a
// sign cannot precede a hex prefix: "-$10" fails as well.
bool TryStrToInt(std::string_view text, std::int32_t& value)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    std::string_view rest = text.substr(i);
    if (rest.empty())
        return false;

    std::size_t prefix = 0;
    if (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')
        prefix = 1;
    else if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X'))
        prefix = 2;
    if (prefix != 0) {
        std::string_view digits = rest.substr(prefix);
        // Eight digits fill 32 bits; a ninth would shift the first one out.
        if (digits.empty() || digits.size() > 8)
            return false;
        std::uint32_t bits = 0;
        for (char c : digits) {
            int d = HexDigitValue(c);
            if (d < 0)
                return false;
            bits = (bits << 4) | static_cast<std::uint32_t>(d);
        }
        value = static_cast<std::int32_t>(bits); // the pattern, so 80000000.. are negative
        return true;
    }

    bool negative = false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    if (rest.empty())
        return false;
    // Magnitude may reach 2^31 for the negative limit.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    for (char c : rest) {
        if (c < '0' || c > '9')
            return false;
        magnitude = magnitude * 10 + (c - '0');
        // Checked after each digit, so magnitude never grows far enough to overflow 64 bits,
        // however long the text is.
        if (magnitude > limit)
            return false;
    }
    value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// A failed conversion and text that spells the default give the same result; use TryStrToInt to
// tell them apart.
std::int32_t StrToIntDef(std::string_view text, std::int32_t def)
{
    std::int32_t value = 0;
    return TryStrToInt(text, value) ? value : def;
}

// The value for false comes first, the reverse of the ?: operator. Both values are evaluated
// before the call.
std::int32_t IfThenInt(std::int32_t valueIfFalse, std::int32_t valueIfTrue, bool flag)
{
    return flag ? valueIfTrue : valueIfFalse;
}

std::int32_t ClampInt(std::int32_t value, std::int32_t low, std::int32_t high)
{
    // Low is tested first, so with low > high anything not below low gives high.
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

// The product of two ints fits 64 bits, so only the quotient needs a range check. A result of -1
// can also be a true quotient, as for MulDiv(-1, 1, 1).
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    std::int64_t q = p / c;
    const std::int64_t r = p % c;
    // Halves go away from zero.
    const std::int64_t absR = r < 0 ? -r : r;
    const std::int64_t absC = c < 0 ? -static_cast<std::int64_t>(c) : c;
    // The sign comes from the operands because the truncated quotient may be 0: -1 * 1 / 2 has q =
    // 0 and r = -1, and becomes -1. Likewise 5 * 1 / 2 goes from 2 to 3.
    if (2 * absR >= absC)
        q += ((p < 0) != (c < 0)) ? -1 : 1;
    if (q > INT32_MAX || q < INT32_MIN)
        return -1;
    return static_cast<int>(q);
}

std::string FormatGrouped(std::int64_t value, const TLocaleFormats& locale)
{
    // Unsigned magnitude, so the most negative value has a positive counterpart.
    std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::string out;
    if (value < 0)
        out += '-';
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A separator goes where a multiple of three digits remains: 1234567 has n = 7, so before
        // i = 1 and i = 4, giving 1,234,567 with a comma. The test for 0 keeps 123456 from
        // starting with one.
        if (i != 0 && (n - i) % 3 == 0)
            out += locale.ThousandSeparator;
        out += digits[i];
    }
    return out;
}
