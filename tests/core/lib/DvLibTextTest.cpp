// SPDX-License-Identifier: MIT
// Colours, substring replacement, the build date, MulDiv, the font description
// and the one-line file writer.

#include <algorithm>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/lib/DvLib.h"
#include "support/TempDir.h"

namespace {

using namespace std::string_view_literals;

// Exercises small value and file helpers, mostly through tables whose rows each pin one edge case.
// Font specs are tested in both directions: MakeFontSpec writes the text, CreateFontFromSpec reads
// it back over a base font, and FontSpecKeepsFace tells beforehand whether a face survives that
// trip. Sizes in points turn into heights by way of MulDiv, so its rounding shows in the expected
// font heights. The file tests work in a temporary folder and compare whole contents, line ends
// included.
TEST(BlendColor, MixesEachChannelTowardTheFirstColour)
{
    const struct {
        TColour a, b;
        // The weight of b out of 255: 0 gives a and 255 gives b. From 0x10 to 0xFF at 128 the step
        // is 239 * 128 / 255 = 119.97, cut to 119, and 16 + 119 = 0x87.
        std::uint8_t alpha;
        TColour expected;
    } rows[] = {
        {0x000000, 0xFFFFFF, 128, 0x808080},
        {0xFFFFFF, 0x000000, 128, 0x7F7F7F},   // truncation toward zero leans to A
        {0xFF123456, 0x00ABCDEF, 0, 0x123456}, // top byte cleared
        {0x123456, 0xFFABCDEF, 255, 0xABCDEF},
        {0x0000FF, 0xFF0000, 128, 0x80007F}, // channels are separate
        {0x102030, 0xFFFFFF, 128, 0x878F97},
    };
    for (const auto& r : rows)
        EXPECT_EQ(BlendColor(r.a, r.b, r.alpha), r.expected) << std::hex << r.a << " " << r.b;
}

TEST(ReplaceAll, Table)
{
    const struct {
        const char* name;
        // Views rather than C strings, so that a row can hold NUL bytes; the sv suffix on such a
        // row keeps its full length.
        std::string_view text, find, replacement, expected;
        // The number of replacements made, which is also what ReplaceAll returns. An empty search
        // text counts as no match, where a plain search would find it at every position.
        int count;
    } rows[] = {
        {"pairs_do_not_overlap", "aaaa", "aa", "b", "bb", 2},
        {"odd_leftover", "aaa", "aa", "b", "ba", 1},
        {"empty_find", "abc", "", "x", "abc", 0},
        {"empty_text", "", "a", "x", "", 0},
        {"no_match", "abc", "d", "x", "abc", 0},
        {"empty_replacement_deletes", "a-b-c", "-", "", "abc", 2},
        {"replacement_not_searched_again", "ab", "a", "aa", "aab", 1},
        {"longer_replacement", "x.y", ".", "<dot>", "x<dot>y", 1},
        {"crlf_to_backslash_n", "a\r\nb\rc\nd\r\n", "\r\n", "\\n", "a\\nb\rc\nd\\n", 2},
        {"nul_bytes_kept", "a\0b\0"sv, "b", "c", "a\0c\0"sv, 1},
        {"find_longer_than_text", "ab", "abc", "x", "ab", 0},
        {"whole_text", "abc", "abc", "", "", 1},
    };
    for (const auto& r : rows) {
        // ReplaceAll changes its argument in place, so each row works on a copy of its own.
        std::string text(r.text);
        EXPECT_EQ(ReplaceAll(text, r.find, r.replacement), r.count) << r.name;
        EXPECT_EQ(text, std::string(r.expected)) << r.name;
    }
}

TEST(FormatBuildDate, ShortAndLongForms)
{
    TLocaleFormats locale;
    locale.LongDate = "dddd, d MMMM yyyy";
    // The number packs year, month and day into one byte each, with the year counted from 2000:
    // 984851 is 0x0F0713, so 15, 7 and 19.
    EXPECT_EQ(FormatBuildDate(984851, true, locale), "15.07.19");
    EXPECT_EQ(FormatBuildDate(984851, false, locale), "Sunday, 19 July 2015");
    const std::uint32_t month13 = (2u << 16) | (13u << 8) | 1u;
    // The short form prints the three bytes as they are, without asking whether they make a date;
    // the long form gives an empty text for an impossible one.
    EXPECT_EQ(FormatBuildDate(month13, true, locale), "02.13.01");
    EXPECT_EQ(FormatBuildDate(month13, false, locale), "");
    EXPECT_EQ(FormatBuildDate(0x0F0200 | 30, false, locale), "") << "30 February";
    EXPECT_EQ(FormatBuildDate(0, false, locale), "") << "day 0";
    // The top byte is not part of the date; each field is an unsigned byte.
    EXPECT_EQ(FormatBuildDate(0xAB000000u | 984851, true, locale), "15.07.19");
    // Two digits are a minimum width, so larger byte values are printed in full.
    EXPECT_EQ(FormatBuildDate(0x00FFFFFF, true, locale), "255.255.255");
    locale.LongDate.clear();
    // With no long pattern in the locale, a fixed month-first form takes over.
    EXPECT_EQ(FormatBuildDate(984851, false, locale), "July 19, 2015");
}

TEST(MulDiv, RoundsHalvesAwayFromZero)
{
    const struct {
        // The quotient is rounded to nearest, with halves going away from zero: 10 * 96 / 72 =
        // 13.33 gives 13, and 3 / 2 gives 2. A zero divisor and a result too large for int both
        // give -1, which a caller cannot tell from a true -1.
        int a, b, c, expected;
    } rows[] = {
        {10, 96, 72, 13},
        {8, 96, 72, 11},
        {-10, 96, 72, -13},
        {3, 1, 2, 2},
        {-3, 1, 2, -2},
        {3, 1, -2, -2},
        {-3, -1, 2, 2},
        {5, 1, 3, 2},
        {4, 1, 3, 1},
        {7, 1, 0, -1},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX}, // needs the 64-bit intermediate
        {INT_MAX, 2, 1, -1},                  // result does not fit
    };
    for (const auto& r : rows)
        EXPECT_EQ(MulDiv(r.a, r.b, r.c), r.expected) << r.a << "*" << r.b << "/" << r.c;
}

struct FontCase {
    const char* name;
    // Tokens end at blanks, tabs, commas, semicolons or quotes, and each is sorted by its look
    // into size, style or face. One that starts with a digit or a minus sign is a size, even
    // inside quotes. Up to four lower-case letters can be a style, as in "sub". What remains is a
    // face, and a later token replaces an earlier one of the same kind.
    std::string_view spec;
    // Points become a negative height: 10 at 96 dpi is -MulDiv(10, 96, 72) = -13, so a size of -10
    // comes out as 13. A size that does not parse, such as "10pt", counts as 8 points and gives
    // -11. Without a size the base's -16 stays, as in the "$C" row, where the token is taken as
    // the face.
    int height;
    // Control characters and blanks at the ends are trimmed, also inside quotes, and at most 31
    // bytes are kept. Without a face token the base's face stays.
    const char* face;
    // Either 400 or 700, depending on the letter b alone.
    int weight;
    bool italic, underline, strikeOut;
    friend void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }
};

// Base: the desktop font, "Base Sans" at height -16; 96 dpi.
const FontCase FontCases[] = {
    {"default_spec", "\"Courier New\" 10", -13, "Courier New", 400, false, false, false},
    {"unquoted_words_last_face_wins", "Courier New", -16, "New", 400, false, false, false},
    {"bold_underline", "bu", -16, "Base Sans", 700, false, true, false},
    {"sub_is_three_styles", "sub", -16, "Base Sans", 700, false, true, true},
    {"italic_and_ignored_letters", "ixyz", -16, "Base Sans", 400, true, false, false},
    {"capital_is_a_face", "Sans", -16, "Sans", 400, false, false, false},
    {"five_letters_is_a_face", "bolder", -16, "bolder", 400, false, false, false},
    {"four_letters_is_a_style", "bbbb", -16, "Base Sans", 700, false, false, false},
    {"non_number_size_is_8pt", "10pt", -11, "Base Sans", 400, false, false, false},
    {"negative_size_is_cell_height", "-10", 13, "Base Sans", 400, false, false, false},
    {"hex_size", "$C", -16, "$C", 400, false, false, false},
    {"empty_spec", "", -16, "Base Sans", 400, false, false, false},
    {"separators_only", " ,;\t", -16, "Base Sans", 400, false, false, false},
    {"last_size_wins", "12 10", -13, "Base Sans", 400, false, false, false},
    {"quote_ends_token_without_separator", "\"Lucida Console\"12 b", -16, "Lucida Console", 700, false, false,
     false},
    {"unclosed_quote_runs_to_end", "10 \"Deja Vu, Mono", -13, "Deja Vu, Mono", 400, false, false, false},
    {"quoted_token_is_trimmed", "\"  Mono \"", -16, "Mono", 400, false, false, false},
    {"quoted_size", "\"9\"", -12, "Base Sans", 400, false, false, false},
    {"empty_quotes_skipped", "\"\" 11", -15, "Base Sans", 400, false, false, false},
    {"mixed_separators", "Mono;10,i", -13, "Mono", 400, true, false, false},
    {"face_cut_to_31", "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\"", -16, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234",
     400, false, false, false},
    {"control_characters_trimmed", "\x01Mono\x02", -16, "Mono", 400, false, false, false},
    {"high_bytes_are_text", "\xc3\xa9t\xc3\xa9", -16, "\xc3\xa9t\xc3\xa9", 400, false, false, false},
};

class FontSpec : public testing::TestWithParam<FontCase> {};

TEST_P(FontSpec, Describes)
{
    const FontCase& c = GetParam();
    TFontDescription base;
    base.Height = -16;
    base.Face = "Base Sans";
    base.Weight = 900; // only height and face of the base are kept
    // Set to the opposite of what most rows expect, so that a style leaking through from the base
    // makes them fail.
    base.Italic = base.Underline = base.StrikeOut = true;
    const TFontDescription f = CreateFontFromSpec(c.spec, 96, base);
    TFontDescription expected;
    expected.Height = c.height;
    expected.Face = c.face;
    expected.Weight = c.weight;
    expected.Italic = c.italic;
    expected.Underline = c.underline;
    expected.StrikeOut = c.strikeOut;
    // Compares the whole description, so members not set above must keep their default values too.
    EXPECT_EQ(f, expected) << "height " << f.Height << " face '" << f.Face << "' weight " << f.Weight << " i"
                           << f.Italic << " u" << f.Underline << " s" << f.StrikeOut;
}

INSTANTIATE_TEST_SUITE_P(Table, FontSpec, testing::ValuesIn(FontCases),
                         [](const auto& row) { return std::string(row.param.name); });

// What the font dialog's choice is stored as reads back as that font.
TEST(MakeFontSpec, ReadsBackAsTheSameFont)
{
    struct TCase {
        const char* Face;
        int Points;
        bool Bold, Italic, Underline, StrikeOut;
        // The exact text to be written: the face in quotes, then the size, then one token for each
        // style. Quotes keep a face of several words together.
        const char* Spec;
    };
    const TCase cases[] = {
        {"Courier New", 10, false, false, false, false, "\"Courier New\" 10"},
        {"DejaVu Sans Mono", 12, true, false, false, false, "\"DejaVu Sans Mono\" 12 b"},
        {"Liberation Mono", 9, true, true, true, true, "\"Liberation Mono\" 9 b i u s"},
        {"Sans Mono", 14, false, false, true, false, "\"Sans Mono\" 14 u"},
        {"Odd \"Quoted\" Face", 8, false, false, false, true, "\"Odd Quoted Face\" 8 s"},
        {"Tiny", 0, false, false, false, false, "\"Tiny\" 1"},
    };
    TFontDescription base;
    // Differs from the faces in the table, so a face that is not read back shows up as "Desktop".
    base.Face = "Desktop";
    base.Height = -12;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Face);
        const std::string spec = MakeFontSpec(c.Face, c.Points, c.Bold, c.Italic, c.Underline, c.StrikeOut);
        EXPECT_EQ(spec, c.Spec);
        const TFontDescription read = CreateFontFromSpec(spec, 96, base);
        std::string face(c.Face);
        // Inside a spec a quote can only end the token, so MakeFontSpec leaves quotes out of the
        // face. The expected face loses them here as well.
        face.erase(std::remove(face.begin(), face.end(), '"'), face.end());
        EXPECT_TRUE(FontSpecKeepsFace(face));
        EXPECT_EQ(read.Face, face);
        // Sizes below one point are written as 1, so the row with 0 points reads back as
        // -MulDiv(1, 96, 72) = -1.
        EXPECT_EQ(read.Height, -MulDiv(std::max(1, c.Points), 96, 72));
        EXPECT_EQ(read.Weight, c.Bold ? 700 : 400);
        EXPECT_EQ(read.Italic, c.Italic);
        EXPECT_EQ(read.Underline, c.Underline);
        EXPECT_EQ(read.StrikeOut, c.StrikeOut);
    }
}

// The faces the reader would take for something else, or cut.
TEST(MakeFontSpec, FacesTheReaderCannotHold)
{
    TFontDescription base;
    base.Face = "Desktop";
    // Each fails in its own way: "sans", "bius" and "ui" read as styles, "12 Point" and "-Odd" as
    // sizes, the empty face is skipped, the padded one is trimmed and the last is cut at 31 bytes.
    // Quoting the face does not prevent this.
    for (const char* face : {"sans", "bius", "ui", "12 Point", "-Odd", "", " Padded",
                             "A Face Name Longer Than Thirty-One Bytes"}) {
        SCOPED_TRACE(face);
        EXPECT_FALSE(FontSpecKeepsFace(face));
        EXPECT_NE(CreateFontFromSpec(MakeFontSpec(face, 10, false, false, false, false), 96, base).Face,
                  std::string(face));
    }
    // Near misses of the style rule: a capital, a hyphen or a fifth letter makes a face, and
    // "mono" holds none of the letters b, i, u and s.
    for (const char* face : {"Sans", "Ui", "Serif", "mono", "sans-serif", "DejaVu Sans Mono", "A"})
        EXPECT_TRUE(FontSpecKeepsFace(face)) << face;
}

TEST(FontSpecBase, MissingDesktopFontFallsBackToTahoma8)
{
    // A base without face or height is filled in by the reader, and the default size scales with
    // the dpi: 8 * 120 / 72 = 13.33.
    const TFontDescription f = CreateFontFromSpec("", 120, TFontDescription{});
    EXPECT_EQ(f.Face, "Tahoma");
    EXPECT_EQ(f.Height, -13); // 8 pt at 120 dpi
    EXPECT_EQ(CreateFontFromSpec("\"Courier New\" 10", 144, TFontDescription{}).Height, -20);
}

TEST(WriteTextLine, CreatesAppendsAndReplaces)
{
    TempDir dir;
    const std::string path = dir.File("out.txt");
    EXPECT_TRUE(WriteTextLine(path, "first", true)) << "append on a missing file creates it";
    EXPECT_EQ(ReadFile(path), "first\r\n");
    EXPECT_TRUE(WriteTextLine(path, "second", true));
    EXPECT_EQ(ReadFile(path), "first\r\nsecond\r\n");
    EXPECT_TRUE(WriteTextLine(path, std::string_view("a\0b", 3), false));
    // The explicit length is needed because the constructor would otherwise stop at the NUL: three
    // bytes of text and two of line end make 5.
    EXPECT_EQ(ReadFile(path), std::string("a\0b\r\n", 5)) << "replace drops the old content";
    EXPECT_TRUE(WriteTextLine(path, "", true)) << "an empty text is written successfully";
    EXPECT_EQ(ReadFile(path), std::string("a\0b\r\n\r\n", 7));
    EXPECT_TRUE(WriteTextLine(dir.File("new.txt"), "x", false));
    EXPECT_EQ(ReadFile(dir.File("new.txt")), "x\r\n");
}

TEST(WriteTextLine, FailsWithoutWritingWhenTheFileCannotBeOpened)
{
    TempDir dir;
    EXPECT_FALSE(WriteTextLine(dir.File("missing/out.txt"), "x", true));
    // The missing parent folder is not created on the way to failing.
    EXPECT_FALSE(FileExists(dir.File("missing")));
    EXPECT_FALSE(WriteTextLine(dir.Path(), "x", false)) << "a folder is not a file";
}

} // namespace

namespace {

TEST(FolderOf, Table)
{
    EXPECT_EQ(FolderOf("/usr/bin/lintrel"), "/usr/bin");
    // The root keeps its slash, and a path without any slash gives the current folder.
    EXPECT_EQ(FolderOf("/lintrel"), "/");
    EXPECT_EQ(FolderOf("lintrel"), ".");
    EXPECT_EQ(FolderOf("a/b/"), "a/b");
}

TEST(WriteFully, StopsAtAWriteThatCannotGoOnAndSaysHowFarItGot)
{
    int fds[2];
    // Non-blocking, since nobody reads while the write runs: a blocking pipe would hang the test
    // once it is full.
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    const std::string big(4 << 20, 'x'); // more than any pipe buffer
    const std::size_t written = WriteFully(fds[1], big.data(), big.size());
    // Saved at once, because the checks and calls that follow may change errno.
    const int error = errno;
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    EXPECT_EQ(error, EAGAIN);

    // The bytes that went are all in the pipe, in order.
    std::string got(written + 1, '\0');
    // The buffer has room for one byte more than was reported, so a pipe holding more than that
    // would make the count differ.
    EXPECT_EQ(read(fds[0], got.data(), got.size()), static_cast<ssize_t>(written));
    close(fds[0]);
    close(fds[1]);

    // An empty write succeeds without touching the descriptor.
    EXPECT_EQ(WriteFully(-1, "", 0), 0u);
}

} // namespace
