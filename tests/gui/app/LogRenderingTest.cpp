// SPDX-License-Identifier: MIT
// Log rows painted into an image: areas, colours, the rule, text placement
// and the panel texts.
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "core/app/Settings.h"
#include "core/log/EventLogger.h"
#include "gui/GuiTest.h"
#include "gui/app/LogRendering.h"
#include "support/LogFakes.h"

namespace {

constexpr double MsPerDay = 86400000.0;

// Default Back 0x3A2E23 and Mark 0x807141, spelled as red, green, blue.
const QRgb BackRgb = qRgb(0x23, 0x2E, 0x3A);
const QRgb MarkRgb = qRgb(0x41, 0x71, 0x80);
const QRgb PenRgb = qRgb(160, 184, 191);  // Mark half-way to white
const QRgb PanelRgb = qRgb(50, 79, 93);   // Back half-way to Mark
const QRgb Untouched = qRgb(255, 0, 255); // what the image held before painting
constexpr TColour TextColour = 0x0000FF;  // red

constexpr int ImageWidth = 240;

class LogRenderTest : public GuiTest {
protected:
    LogRenderTest() : Log(Clock), Renderer(Log, Settings, Locale)
    {
        Settings.Back = 0x3A2E23;
        Settings.Mark = 0x807141;
        Settings.ShowTimePanel = true;
        Settings.DisplayDeltaTime = false;
        RowHeight = Renderer.SetLogFont("\"Courier New\" 10");
        Renderer.CreateMarkPen();
        Clock.Time = EncodeDateTime(2024, 5, 1, 13, 5, 9);
    }

    // Paints one row into a fresh image of `imageHeight` rows.
    QImage Paint(std::int32_t index, const QRect& rect, bool selected, int imageHeight = 0) const
    {
        QImage image(ImageWidth, imageHeight ? imageHeight : RowHeight, QImage::Format_RGB32);
        image.fill(Untouched);
        QPainter painter(&image);
        Renderer.DrawLogItem(painter, index, rect, selected);
        return image;
    }
    QRect Row(int left = 0, int top = 0) const { return QRect(left, top, ImageWidth - left, RowHeight); }

    // Leftmost column of `image` in [from, to) holding a pixel other than `background`; -1 if none.
    static int FirstInk(const QImage& image, int from, int to, QRgb background)
    {
        for (int x = from; x < to; ++x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != background)
                    return x;
        return -1;
    }
    static int LastInk(const QImage& image, int from, int to, QRgb background)
    {
        for (int x = to - 1; x >= from; --x)
            for (int y = 0; y < image.height(); ++y)
                if (image.pixel(x, y) != background)
                    return x;
        return -1;
    }
    // Where the ink of `text` starts when drawn left-aligned at x = 0.
    int InkOffset(const QString& text) const
    {
        QImage image(ImageWidth, RowHeight, QImage::Format_RGB32);
        image.fill(BackRgb);
        QPainter painter(&image);
        painter.setFont(Renderer.LogFont);
        painter.setPen(QColor(Qt::red));
        painter.drawText(QRect(0, 0, ImageWidth, RowHeight), Qt::AlignLeft | Qt::AlignVCenter, text);
        painter.end();
        return FirstInk(image, 0, ImageWidth, BackRgb);
    }
    template <typename Pred> static bool HasInk(const QImage& image, const QRect& area, Pred pred)
    {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (pred(image.pixel(x, y)))
                    return true;
        return false;
    }
    static bool ColumnIs(const QImage& image, int x, QRgb colour, int top, int bottom)
    {
        for (int y = top; y < bottom; ++y)
            if (image.pixel(x, y) != colour)
                return false;
        return true;
    }
    static bool RowIs(const QImage& image, int y, QRgb colour, int left, int right)
    {
        for (int x = left; x < right; ++x)
            if (image.pixel(x, y) != colour)
                return false;
        return true;
    }

    FakeClock Clock;
    TEventLog Log;
    TSettings Settings;
    TLocaleFormats Locale;
    TLogRenderer Renderer;
    int RowHeight = 0;
};

TEST_F(LogRenderTest, FontMetricsGiveWidthsAndRowHeight)
{
    ASSERT_EQ(QFontInfo(Renderer.LogFont).family(), QStringLiteral("Liberation Mono"))
        << "fonts-liberation must be installed for the pixel tests";
    EXPECT_EQ(Renderer.CharWidth, 8);
    EXPECT_EQ(Renderer.IndentWidth, 32);
    EXPECT_EQ(Renderer.PanelWidth(), 80);
    EXPECT_EQ(RowHeight, QFontMetrics(Renderer.LogFont).height() + 5);
    EXPECT_EQ(Renderer.RowHeight, RowHeight);

    // A new font replaces the metrics.
    const int bigRow = Renderer.SetLogFont("\"Courier New\" 20");
    EXPECT_GT(Renderer.CharWidth, 8);
    EXPECT_EQ(Renderer.IndentWidth, 4 * Renderer.CharWidth);
    EXPECT_GT(bigRow, RowHeight);
}

TEST_F(LogRenderTest, AreasTextStartAndPanelLine)
{
    struct Case {
        const char* name;
        bool panel;
        bool delta;
        int rectLeft;
        std::uint8_t indent;
        int textStart; // where the text's cell begins
    };
    const Case cases[] = {
        {"panel, indent 0", true, false, 0, 0, 89},
        {"panel, indent 2", true, false, 0, 2, 89 + 64},
        {"panel, delta mode", true, true, 0, 0, 89},
        {"no panel", false, false, 0, 0, 8},
        {"no panel, delta mode, row starting at 10", false, true, 10, 0, 18},
    };
    const int offset = InkOffset(QStringLiteral("H"));
    ASSERT_GE(offset, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.ShowTimePanel = c.panel;
        Settings.DisplayDeltaTime = c.delta;
        Log.Clear();
        Log.Add("H", TextColour, c.indent, 0);
        const QImage image = Paint(0, Row(c.rectLeft), false);

        // Nothing left of the row is touched.
        for (int x = 0; x < c.rectLeft; ++x)
            EXPECT_TRUE(ColumnIs(image, x, Untouched, 0, RowHeight)) << "x " << x;

        if (c.panel) {
            // Panel 0..79, the line at 80 over the whole row, text area from 81.
            EXPECT_TRUE(RowIs(image, 0, PanelRgb, 0, 80));
            EXPECT_TRUE(RowIs(image, RowHeight - 1, PanelRgb, 0, 80));
            EXPECT_TRUE(ColumnIs(image, 80, PenRgb, 0, RowHeight));
            EXPECT_TRUE(ColumnIs(image, 81, BackRgb, 0, RowHeight));
            // The time is white and centred in the panel.
            const int first = FirstInk(image, 0, 80, PanelRgb);
            const int last = LastInk(image, 0, 80, PanelRgb);
            ASSERT_GE(first, 0);
            EXPECT_NEAR((first + last) / 2.0, 40, Renderer.CharWidth);
            EXPECT_TRUE(HasInk(image, QRect(0, 0, 80, RowHeight), [](QRgb p) {
                return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200;
            })) << "white time text";
        } else {
            // No panel, no line: the background runs from the row's left edge.
            EXPECT_TRUE(ColumnIs(image, c.rectLeft, BackRgb, 0, RowHeight));
            EXPECT_TRUE(ColumnIs(image, 80, BackRgb, 0, RowHeight));
        }
        EXPECT_TRUE(RowIs(image, 0, BackRgb, c.panel ? 81 : c.rectLeft, ImageWidth));
        EXPECT_EQ(FirstInk(image, c.panel ? 81 : c.rectLeft, ImageWidth, BackRgb), c.textStart + offset);
        // The text is in the entry's colour (red, low byte).
        EXPECT_TRUE(HasInk(image, QRect(c.textStart, 0, 16, RowHeight), [](QRgb p) {
            return qRed(p) > 200 && qGreen(p) < 100 && qBlue(p) < 100;
        })) << "red text";
    }
}

TEST_F(LogRenderTest, SelectionColoursOnlyTheTextArea)
{
    Log.Add("selected row", TextColour, 0, 0);
    const QImage plain = Paint(0, Row(), false);
    const QImage selected = Paint(0, Row(), true);

    EXPECT_TRUE(RowIs(selected, 0, MarkRgb, 81, ImageWidth));
    EXPECT_TRUE(RowIs(selected, RowHeight - 1, MarkRgb, 81, ImageWidth));
    EXPECT_TRUE(RowIs(plain, 0, BackRgb, 81, ImageWidth));
    EXPECT_TRUE(ColumnIs(selected, 80, PenRgb, 0, RowHeight));
    // The panel, time text included, looks the same either way.
    EXPECT_EQ(selected.copy(0, 0, 81, RowHeight), plain.copy(0, 0, 81, RowHeight));
}

TEST_F(LogRenderTest, SeparatorIsOneRuleAcrossTheTextArea)
{
    struct Case {
        const char* name;
        bool selected;
        bool panel;
    };
    const Case cases[] = {
        {"plain", false, true},
        {"selected", true, true},
        {"no panel", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.ShowTimePanel = c.panel;
        Settings.DisplayDeltaTime = true;
        Log.Clear();
        Log.Add("first", TextColour, 0, 0);
        Log.Add("-", 0x808080, 0, lfSeparator);
        // The second row of the list: the rule's y counts from the row's top.
        const QImage image = Paint(1, Row(0, RowHeight), c.selected, 2 * RowHeight);
        const int ruleY = RowHeight + RowHeight / 2;
        const int textLeft = c.panel ? 81 : 0;
        const QRgb fill = c.selected ? MarkRgb : BackRgb;

        for (int y = 0; y < RowHeight; ++y)
            EXPECT_TRUE(RowIs(image, y, Untouched, 0, ImageWidth)) << "y " << y;
        for (int y = RowHeight; y < 2 * RowHeight; ++y)
            EXPECT_TRUE(RowIs(image, y, y == ruleY ? PenRgb : fill, textLeft, ImageWidth)) << "y " << y;
        if (c.panel) {
            // No time in the panel of a separator.
            for (int y = RowHeight; y < 2 * RowHeight; ++y)
                EXPECT_TRUE(RowIs(image, y, PanelRgb, 0, 80)) << "y " << y;
            EXPECT_TRUE(ColumnIs(image, 80, PenRgb, RowHeight, 2 * RowHeight));
        }
    }
}

TEST_F(LogRenderTest, TextsAreClippedToTheirAreas)
{
    // A clock a thousand days back gives a panel text wider than the panel.
    Settings.DisplayDeltaTime = true;
    Clock.Time = 1.0;
    Log.Add("mark", TextColour, 0, lfTimeMark);
    Clock.Time = 1001.0;
    Log.Add(std::string(40, 'W'), TextColour, 0, 0);
    ASSERT_EQ(FormatPanelText(Log, 1, true, Locale), "+86400000000");

    const QImage image = Paint(1, QRect(0, 0, 160, RowHeight), false);
    EXPECT_TRUE(ColumnIs(image, 80, PenRgb, 0, RowHeight));
    for (int x = 81; x < 89; ++x)
        EXPECT_TRUE(ColumnIs(image, x, BackRgb, 0, RowHeight)) << "x " << x;
    for (int x = 160; x < ImageWidth; ++x)
        EXPECT_TRUE(ColumnIs(image, x, Untouched, 0, RowHeight)) << "x " << x;
}

TEST_F(LogRenderTest, AmpersandIsDrawnAsItself)
{
    // With mnemonics "&&&&" would show as two ampersands.
    Log.Add("&&&&", TextColour, 0, 0);
    const QImage image = Paint(0, Row(), false);
    const int last = LastInk(image, 81, ImageWidth, BackRgb);
    EXPECT_GE(last, 89 + 3 * Renderer.CharWidth);
    EXPECT_LT(last, 89 + 4 * Renderer.CharWidth + 2);
}

TEST_F(LogRenderTest, PanelTexts)
{
    struct Case {
        const char* name;
        TDateTime markTime; // the time mark at index 1; entry 0 one second earlier, no mark
        double entryMs;     // index 2, this many milliseconds after the mark
        bool delta;
        std::int32_t index;
        const char* separator;
        const char* expected;
    };
    const TDateTime clock = EncodeDateTime(2024, 5, 1, 13, 5, 9);
    const Case cases[] = {
        {"row 0 without a mark counts from itself", clock, 250, true, 0, ":", "+      0"},
        {"a time mark shows its clock in delta mode", clock, 250, true, 1, ":", "13:05:09"},
        {"250 ms after the mark", 0.5, 250, true, 2, ":", "+    250"},
        {"a hair under 250 ms truncates to 249", clock, 250, true, 2, ":", "+    249"},
        {"clock mode", clock, 250, false, 2, ":", "13:05:09"},
        {"the locale's time separator", clock, 0, false, 0, ".", "13.05.08"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log.Clear();
        Clock.Time = c.markTime - 1000 / MsPerDay;
        Log.Add("before", TextColour, 0, 0);
        Clock.Time = c.markTime;
        Log.Add("mark", TextColour, 0, lfTimeMark);
        Clock.Time = c.markTime + c.entryMs / MsPerDay;
        Log.Add("after", TextColour, 0, 0);
        Locale.TimeSeparator = c.separator;
        EXPECT_EQ(FormatPanelText(Log, c.index, c.delta, Locale), c.expected);
    }
}

using LogRenderDelta = GuiTest;

TEST_F(LogRenderDelta, FormatTruncatesTowardZero)
{
    struct Case {
        double days;
        const char* expected;
    };
    const Case cases[] = {
        {0, "+      0"},
        {0.125, "+10800000"},          // eight digits: the field grows
        {-1.0 / 1024, "+ -84375"},     // the sign sits inside the seven places
        {-1.5 / MsPerDay, "+     -1"}, // toward zero, not down
        {1.9 / MsPerDay, "+      1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatDeltaMilliseconds(c.days), c.expected) << c.days;
}

} // namespace

TEST_F(LogRenderTest, ScrolledRowMovesTheTextUnderAFixedPanel)
{
    Log.Add("0123456789abcdefghijklmnopqrstuvwxyz0123456789", TextColour, 0, 0);
    const QImage plain = Paint(0, Row(), false);
    constexpr int scroll = 40;
    const QImage scrolled = Paint(0, QRect(-scroll, 0, ImageWidth + scroll, RowHeight), false);

    // The panel, its line and its time stay where they were.
    for (int x = 0; x <= 80; ++x)
        for (int y = 0; y < RowHeight; ++y)
            ASSERT_EQ(scrolled.pixel(x, y), plain.pixel(x, y)) << "x " << x << " y " << y;
    // The text area shows the line moved left by the scroll distance.
    for (int x = 81; x < ImageWidth - scroll; ++x)
        for (int y = 0; y < RowHeight; ++y)
            ASSERT_EQ(scrolled.pixel(x, y), plain.pixel(x + scroll, y)) << "x " << x << " y " << y;
}
