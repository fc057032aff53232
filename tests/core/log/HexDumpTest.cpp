// SPDX-License-Identifier: MIT
#include "core/log/HexDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Checks the text form of a hex dump: 16 bytes to a line, with an offset, two groups of eight and
// an ASCII column. A table of inputs pins the exact layout, and two further tests cover the line
// limit with its closing summary and the width of the offsets. Input is built byte by byte from
// numbers, so zero bytes and values above 7f can be part of it.
std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// Byte i has the value i, so up to 256 bytes the hex column can be checked against the offset.
std::string Counting(std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += static_cast<char>(i);
    return out;
}

struct THexCase {
    const char* Name;
    std::string In;
    // Counts only lines of bytes; the line that sums up the rest comes on top of it.
    std::size_t MaxLines;
    std::string Out;
};

class HexDumpCases : public testing::TestWithParam<THexCase> {};

TEST_P(HexDumpCases, FormatsTheLines)
{
    EXPECT_EQ(HexDump(GetParam().In, GetParam().MaxLines, "\n"), GetParam().Out);
}

// Columns: offset, two blanks, 8 bytes, two blanks, 8 bytes, two blanks, ASCII.
INSTANTIATE_TEST_SUITE_P(
    Table, HexDumpCases,
    testing::Values(THexCase{"FullLineWithBothGroups",
                             Bytes({0xff, 0xff, 0xff, 0xff, 0x49, 0x11, 0x4c, 0x69, 0x6e, 0x74, 0x72, 0x65,
                                    0x6c, 0x00, 0x64, 0x65}),
                             HexLogLines,
                             "0000  ff ff ff ff 49 11 4c 69  6e 74 72 65 6c 00 64 65  ....I.Lintrel.de"},
                    THexCase{"EmptyGivesNoLine", "", HexLogLines, ""},
                    THexCase{"ShortLineIsPaddedSoTheAsciiColumnLinesUp", "AB\x01", HexLogLines,
                             "0000  41 42 01" + std::string(40, ' ') + "  AB."},
                    THexCase{"EightBytesEndTheFirstGroup", "01234567", HexLogLines,
                             "0000  30 31 32 33 34 35 36 37" + std::string(25, ' ') + "  01234567"},
                    THexCase{"PrintableIsSpaceToTilde",
                             Bytes({0x1f, 0x20, 0x7e, 0x7f, 0x80, 0xff, 0x0d, 0x0a}), HexLogLines,
                             "0000  1f 20 7e 7f 80 ff 0d 0a" + std::string(25, ' ') + "  . ~....."},
                    THexCase{"SeventeenBytesTakeASecondLineAtOffset0010", Counting(17), HexLogLines,
                             "0000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  ................\n"
                             "0010  10" +
                                 std::string(46, ' ') + "  ."},
                    THexCase{"PastTheLimitOneLineSumsUpTheRest", Counting(33), 1,
                             "0000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  ................\n"
                             "\xE2\x80\xA6 17 more bytes"},
                    THexCase{"OneByteMoreIsSingular", Counting(17), 1,
                             "0000  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  ................\n"
                             "\xE2\x80\xA6 1 more byte"}),
    [](const testing::TestParamInfo<THexCase>& row) { return std::string(row.param.Name); });

TEST(HexDump, LogLimitIs64LinesThenTheRestInOneLine)
{
    const std::string exact(1024, 'x');
    std::string dump = HexDump(exact, HexLogLines, "\r\n");
    // 1024 bytes make exactly 64 lines with 63 breaks between them, as none follows the last. That
    // line starts at 63 * 16 = 1008, or 03f0.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 63);
    EXPECT_EQ(dump.substr(dump.rfind('\n') + 1, 4), "03f0");

    // A default-sized chunk of 4095 bytes.
    dump = HexDump(std::string(4095, '\0'), HexLogLines, "\r\n");
    // The 64 full lines show 1024 bytes; the summary is a 65th line, and 4095 - 1024 = 3071 bytes
    // remain.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 64);
    EXPECT_EQ(dump.substr(dump.rfind('\n') + 1), "\xE2\x80\xA6 3071 more bytes");
}

TEST(HexDump, OffsetsWidenPast64KiB)
{
    EXPECT_EQ(HexOffsetDigits(0), 4);
    EXPECT_EQ(HexOffsetDigits(0x10000), 4); // last line at ffff0
    // One byte past 0x10000 starts a line at offset 10000, which needs a fifth digit.
    EXPECT_EQ(HexOffsetDigits(0x10001), 5);
    const std::string dump = HexDump(std::string(0x10001, 'a'), HexAllLines, "\n");
    // The width follows from the whole size, so the first line has five digits too and the columns
    // stay aligned.
    EXPECT_EQ(dump.substr(0, 7), "00000  ");
    EXPECT_EQ(dump.substr(dump.rfind('\n') + 1, 7), "10000  ");
}

} // namespace
