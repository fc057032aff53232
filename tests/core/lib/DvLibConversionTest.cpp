// SPDX-License-Identifier: MIT
// The integer conversion and the two small integer routines.

#include <gtest/gtest.h>

#include <climits>

#include "core/lib/DvLib.h"

namespace {

// Checks the text-to-integer conversion with one table that runs through both of its forms, and
// two small helpers with direct calls. Each row is given to TryStrToInt, which reports success and
// fills an output, and to StrToIntDef, which returns a default on failure, so the two must agree
// on what counts as a number. The table covers the edges of the 32-bit range, the hexadecimal
// prefixes, and where blanks and signs may stand.
struct IntCase {
    const char* name;
    std::string_view text;
    bool ok;
    std::int32_t value;
    friend void PrintTo(const IntCase& c, std::ostream* os) { *os << c.name; }
};

// Hexadecimal takes up to eight digits as a 32-bit pattern, so 0x80000000 gives INT_MIN, while
// nine digits fail even when the extra ones are zeros. Decimal is checked by range. Spaces may
// come before a number but not after it or after a sign, and a sign cannot go with a hexadecimal
// prefix.
const IntCase IntCases[] = {
    {"plain", "42", true, 42},
    {"zero", "0", true, 0},
    {"plus_sign", "+7", true, 7},
    {"minus_sign", "-1", true, -1},
    {"leading_zeros", "000123", true, 123},
    {"leading_blanks", "   15", true, 15},
    {"max", "2147483647", true, INT_MAX},
    {"min", "-2147483648", true, INT_MIN},
    {"just_above_max", "2147483648", false, 0},
    {"just_below_min", "-2147483649", false, 0},
    {"huge_decimal", "99999999999999999999", false, 0},
    {"dollar_hex", "$1F", true, 31},
    {"x_hex", "x1f", true, 31},
    {"X_hex", "X1F", true, 31},
    {"0x_hex", "0x1F", true, 31},
    {"0X_hex", "0XaB", true, 171},
    {"hex_eight_digits", "$7FFFFFFF", true, INT_MAX},
    {"hex_high_bit_is_negative", "0x80000000", true, INT_MIN},
    {"hex_all_ones", "$FFFFFFFF", true, -1},
    {"hex_nine_digits", "$000000001", false, 0},
    {"hex_blank_before", " 0x10", true, 16},
    {"bare_0x", "0x", false, 0},
    {"bare_dollar", "$", false, 0},
    {"hex_with_sign", "-$1", false, 0},
    {"sign_before_0x", "+0x1", false, 0},
    {"hex_digits_without_prefix", "1F", false, 0},
    {"bad_hex_digit", "$1G", false, 0},
    {"empty", "", false, 0},
    {"blanks_only", "   ", false, 0},
    {"lone_minus", "-", false, 0},
    {"lone_plus", "+", false, 0},
    {"trailing_letters", "12abc", false, 0},
    {"trailing_blank", "12 ", false, 0},
    {"tab_is_not_a_blank", "\t12", false, 0},
    {"blank_after_sign", "- 1", false, 0},
    {"double_sign", "--1", false, 0},
    {"decimal_point", "1.5", false, 0},
    {"embedded_nul", std::string_view("1\0", 2), false, 0},
};

class IntConversion : public testing::TestWithParam<IntCase> {};

TEST_P(IntConversion, ReadsOrFails)
{
    const IntCase& c = GetParam();
    // No row expects 12345, so finding it after a failure proves that the output was not touched.
    std::int32_t value = 12345;
    EXPECT_EQ(TryStrToInt(c.text, value), c.ok);
    if (c.ok) {
        EXPECT_EQ(value, c.value);
        // -77 is no row's value either, which keeps a converted number apart from the default.
        EXPECT_EQ(StrToIntDef(c.text, -77), c.value);
    } else {
        EXPECT_EQ(value, 12345) << "a failed conversion leaves the output alone";
        EXPECT_EQ(StrToIntDef(c.text, -77), -77);
    }
}

// The names of the rows become test names, so a new row needs a unique one without blanks or
// dashes.
INSTANTIATE_TEST_SUITE_P(Table, IntConversion, testing::ValuesIn(IntCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SmallIntegers, ClampIntTestsLowFirst)
{
    EXPECT_EQ(ClampInt(5, 0, 10), 5);
    EXPECT_EQ(ClampInt(-3, 0, 10), 0);
    EXPECT_EQ(ClampInt(12, 0, 10), 10);
    EXPECT_EQ(ClampInt(0, 0, 10), 0);
    EXPECT_EQ(ClampInt(10, 0, 10), 10);
    // Low above high: below low gives low, anything else high.
    EXPECT_EQ(ClampInt(3, 0, -1), -1);
    // With the limits the wrong way round the order of the tests shows: -5 is below the low limit
    // 0 and gives 0, although 0 is above the high limit.
    EXPECT_EQ(ClampInt(-5, 0, -1), 0);
    // The full range as limits must leave both extremes as they are.
    EXPECT_EQ(ClampInt(INT_MIN, INT_MIN, INT_MAX), INT_MIN);
    EXPECT_EQ(ClampInt(INT_MAX, INT_MIN, INT_MAX), INT_MAX);
}

// The value for false comes first and the condition last, the reverse of the ?: operator, so
// swapped arguments would compile and choose the wrong value.
TEST(SmallIntegers, IfThenIntTakesFalseValueFirst)
{
    EXPECT_EQ(IfThenInt(2, 4, false), 2);
    EXPECT_EQ(IfThenInt(2, 4, true), 4);
}

} // namespace
