// SPDX-License-Identifier: MIT
// The escape decoder of sent lines.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/net/Escapes.h"

namespace {

// Runs DecodeEscapes over a table of inputs and expected outputs, each row becoming a test named
// after it.
struct EscapeCase {
    const char* name;
    std::string_view in;
    std::string_view out;
    friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }
};

using namespace std::string_view_literals;

// With three backslashes the first two form a pair that yields one, and the third has no partner
// and is kept, so two come out. Expected values with a NUL need the sv suffix, since a view made
// from a plain literal would stop at it.
const EscapeCase EscapeCases[] = {
    {"plain_text", "abc", "abc"},
    {"empty", "", ""},
    {"unknown_pair_vanishes", "a\\qb", "ab"},
    {"lone_trailing_backslash_kept", "ab\\", "ab\\"},
    {"only_backslash", "\\", "\\"},
    {"escaped_backslash_does_not_start_escape", "\\\\n", "\\n"},
    {"nul", "\\0", "\0"sv},
    {"nul_in_middle", "a\\0b", "a\0b"sv},
    {"newline_is_crlf", "x\\n", "x\r\n"},
    {"tab", "a\\tb", "a\tb"},
    {"upper_case_letters_not_escapes", "\\N\\T", ""},
    {"two_backslashes_then_trailing", "\\\\\\", "\\\\"},
    {"bytes_pass_through", "\xff\x01", "\xff\x01"},
};

class Escapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(Escapes, Decode)
{
    const EscapeCase& c = GetParam();
    EXPECT_EQ(DecodeEscapes(c.in), std::string(c.out));
}

INSTANTIATE_TEST_SUITE_P(Table, Escapes, testing::ValuesIn(EscapeCases),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
