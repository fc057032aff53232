// SPDX-License-Identifier: MIT
// The screen codec: UTF-8 where the bytes are UTF-8, one Latin-1 character per
// byte everywhere else, and typed text back as UTF-8.
#include <gtest/gtest.h>

#include "gui/GuiTest.h"
#include "gui/lib/TextCodec.h"

using TextCodec = GuiTest;

// Feeds all 256 byte values through ToDisplay as one string, then one at a time, and checks that
// each becomes the character of the same number. FromShown then has to give the original bytes
// back from the unchanged text.
TEST_F(TextCodec, EveryByteSurvivesTheLatin1Path)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    // 0x80 follows 0x7F here, a continuation byte with no lead byte, so the whole string takes the
    // Latin-1 path.
    ASSERT_FALSE(IsValidUtf8(all));
    const QString shown = ToDisplay(all);
    ASSERT_EQ(shown.size(), 256);
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(shown[b].unicode(), b) << "byte " << b;
    EXPECT_EQ(shown.toLatin1(), QByteArray(all.data(), 256));
    EXPECT_EQ(shown[255], QChar(0xFF)); // "ÿ"
    EXPECT_EQ(FromShown(shown, all), all);

    // Alone, each byte shows as the character of its own value too.
    for (int b = 0; b < 256; ++b) {
        // Alone, 0x00 to 0x7F are valid UTF-8 and the rest are not, yet both paths must give the
        // same value.
        const QString one = ToDisplay(std::string(1, static_cast<char>(b)));
        ASSERT_EQ(one.size(), 1);
        EXPECT_EQ(one[0].unicode(), b) << "byte " << b;
    }
}

TEST_F(TextCodec, Utf8IsRecognisedStrictly)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool utf8;
        // Counted in UTF-16 units: four valid bytes above U+FFFF give 2, while invalid input gives
        // one per byte, so the four bytes F4 90 80 80 give 4.
        int shownLength;
    };
    const Case cases[] = {
        {"empty", "", true, 0},
        {"ascii with NUL", std::string("a\0b", 3), true, 3},
        {"two-byte", "\xC3\xA4", true, 1},
        {"three-byte euro", "\xE2\x82\xAC", true, 1},
        {"four-byte", "\xF0\x9F\x98\x80", true, 2}, // a surrogate pair in QString
        {"highest code point", "\xF4\x8F\xBF\xBF", true, 2},
        {"overlong NUL", "\xC0\x80", false, 2},
        {"overlong three-byte", "\xE0\x80\xAF", false, 3},
        {"surrogate", "\xED\xA0\x80", false, 3},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false, 4},
        {"truncated", "\xE2\x82", false, 2},
        {"lone continuation", "a\x80", false, 2},
        {"latin-1 word", "caf\xE9", false, 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidUtf8(c.bytes), c.utf8) << c.name;
        EXPECT_EQ(ToDisplay(c.bytes).size(), c.shownLength) << c.name;
    }
    // The same word from two encodings: a lone E9 is invalid UTF-8 and read as Latin-1, while C3
    // A9 decodes to the same U+00E9.
    EXPECT_EQ(ToDisplay(std::string("caf\xE9")), QStringLiteral("caf\u00E9"));
    EXPECT_EQ(ToDisplay(std::string("caf\xC3\xA9")), QStringLiteral("caf\u00E9"));
}

TEST_F(TextCodec, TypedTextBecomesUtf8AndUnchangedTextKeepsItsBytes)
{
    EXPECT_EQ(FromTyped(QStringLiteral("\u00FF")), "\xC3\xBF");
    EXPECT_EQ(FromTyped(QString(QChar(0))), std::string(1, '\0'));
    const std::string stored = "caf\xE9"; // not UTF-8
    EXPECT_EQ(FromShown(ToDisplay(stored), stored), stored);
    // The text no longer matches what was stored, so all of it is encoded anew: E9 becomes C3 A9,
    // not just the added "!".
    EXPECT_EQ(FromShown(ToDisplay(stored) + "!", stored), "caf\xC3\xA9!");
}
