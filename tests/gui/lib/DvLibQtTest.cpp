// SPDX-License-Identifier: MIT
// The screen half of the utility routines: message box, clipboard, fonts,
// locale formats, busy cursor.
#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

#include "gui/GuiTest.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/TextCodec.h"

using MessageBox = GuiTest;

// MessageBoxHook replaces the box entirely, so the call returns at once with its arguments
// recorded. The tests of real boxes below work differently: they queue a zero timer before the
// blocking call, and it fires inside the box's own event loop, where it inspects the box and
// closes it. The flags start at 99 so that a hook which did not run cannot pass for MB_OK, and the
// hook is cleared because it refers to locals.
TEST_F(MessageBox, HookAnswersWithoutShowing)
{
    std::string text, caption;
    std::uint32_t flags = 99;
    MessageBoxHook = [&](const std::string& t, const std::string& c, std::uint32_t f, QWidget*) {
        text = t;
        caption = c;
        flags = f;
    };
    ShowMessageBox("Bytes sent: 5", "Lintrel Client", MB_OK, nullptr);
    MessageBoxHook = nullptr;
    EXPECT_EQ(text, "Bytes sent: 5");
    EXPECT_EQ(caption, "Lintrel Client");
    EXPECT_EQ(flags, MB_OK);
}

TEST_F(MessageBox, RealBoxShowsTextThroughTheCodecWithOneOkButton)
{
    QString shownText, shownTitle;
    int buttons = 0;
    // The timer must be queued before ShowMessageBox, which does not return until the box is
    // closed. By the time it fires, the box is the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shownText = box->text();
        shownTitle = box->windowTitle();
        buttons = static_cast<int>(box->buttons().size());
        // The click ends the blocking call; the checks below run only after it.
        box->button(QMessageBox::Ok)->click();
    });
    ShowMessageBox("caf\xE9 & <b>", "Lintrel Client", MB_OK, nullptr);
    EXPECT_EQ(shownText, QStringLiteral("caf\u00E9 & <b>"));
    EXPECT_EQ(shownTitle, QStringLiteral("Lintrel Client"));
    EXPECT_EQ(buttons, 1);
}

// A question before something risky: Yes and No, and every key that closes
// the box without choosing says no.
TEST_F(MessageBox, YesNoBoxAnswersNoUnlessYesIsChosen)
{
    // Each case names one way to close the box and the answer it must give. Enter giving false
    // means that No is the default button, so a hasty key press does not confirm.
    struct TCase {
        const char* Name;
        std::function<void(QMessageBox&)> Act;
        bool Expected;
    };
    const TCase cases[] = {
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }, false},
        {"Esc", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }, false},
        {"No", [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }, false},
        {"Yes", [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); }, true},
    };
    for (const TCase& tc : cases) {
        SCOPED_TRACE(tc.Name);
        QString shownText;
        int buttons = 0;
        // The timer's function refers to this round's locals and case. That holds because AskYesNo
        // blocks until the box is closed, by which time the function has run.
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shownText = box->text();
            buttons = static_cast<int>(box->buttons().size());
            tc.Act(*box);
        });
        EXPECT_EQ(AskYesNo("Send it to caf\xE9?", "Lintrel Client", nullptr), tc.Expected);
        EXPECT_EQ(shownText, QStringLiteral("Send it to caf\u00E9?"));
        EXPECT_EQ(buttons, 2);
    }
}

// The statistics text puts one or two TABs after each name; on stops of 8
// average characters every value starts in the same column.
TEST_F(MessageBox, TabStopsLineUpTheStatisticsColumns)
{
    // Short names such as "Server" carry two tabs and longer ones such as "Data Sent" one. With
    // stops at 8 and 16 average characters, "Server" ends before the first stop and needs both
    // tabs to reach 16, while "Data Sent" is already past 8 and gets there with one.
    const std::string stats = "----[ Metrics ]----\r\n\r\n"
                              "Data Sent\t1,234 bytes\r\nData Received\t56,789 bytes\r\n"
                              "Buffer Size\t4,095 bytes\r\nLargest Block\t4,094 bytes\r\n\r\n"
                              "----[ Server ]----\r\n\r\n"
                              "Host Name\tlocalhost\r\nIP Address\t127.0.0.1\r\n"
                              "Server\t\t127.0.0.1\r\nPort\t\t8080";
    std::vector<std::pair<QString, qreal>> columns; // name, where its value starts
    qreal tabStop = 0;
    int averageWidth = 0;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        QLabel* label = nullptr;
        // The box may hold other labels, such as one for an icon, so the right one is found by how
        // its text begins.
        for (QLabel* l : box->findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("----[ Metrics")))
                label = l;
        ASSERT_NE(label, nullptr);
        // The width is taken from the label's own font, since that is the font the tab stops must
        // be measured in.
        averageWidth = QFontMetrics(label->font()).averageCharWidth();
        // What the label draws: its text document.
        const auto* document = label->findChild<QTextDocument*>();
        ASSERT_NE(document, nullptr);
        tabStop = document->defaultTextOption().tabStopDistance();
        // Each line of the text is a block. Headings and blank lines hold no tab and are skipped,
        // which leaves the eight rows of name and value counted below.
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            const QString line = block.text();
            const qsizetype tab = line.indexOf(QLatin1Char('\t'));
            if (tab < 0)
                continue;
            // Steps over one or two tabs to the first character of the value. The scan stops
            // inside the line because each tabbed row in the text has a value after its tabs.
            qsizetype value = tab;
            while (line[value] == QLatin1Char('\t'))
                ++value;
            // A block that has not been laid out has no lines, and lineAt(0) would then have no
            // position to give.
            ASSERT_GT(block.layout()->lineCount(), 0);
            columns.emplace_back(line.left(tab),
                                 block.layout()->lineAt(0).cursorToX(static_cast<int>(value)));
        }
        box->button(QMessageBox::Ok)->click();
    });
    ShowMessageBox(stats, "Lintrel Client", MB_OK, nullptr);
    EXPECT_EQ(tabStop, 8 * averageWidth);
    ASSERT_EQ(columns.size(), 8u);
    // The first row is the reference; a row that lands on another stop is reported by its name.
    for (const auto& [name, x] : columns)
        EXPECT_EQ(x, columns[0].second) << name.toStdString();
}

using Clipboard = GuiTest;

TEST_F(Clipboard, GetsTheShownForm)
{
    ASSERT_TRUE(CopyTextToClipboard(nullptr, "caf\xE9"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("caf\u00E9"));
    ASSERT_TRUE(CopyTextToClipboard(nullptr, "\xE2\x82\xAC 5"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("\u20AC 5"));
    ASSERT_TRUE(CopyTextToClipboard(nullptr, ""));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString());
}

using FontDescription = GuiTest;

// The sign of Height selects its meaning. A negative one is the character size itself, so -13
// gives 13 pixels; a positive one is the height of the full line cell, for which a size has to be
// searched.
TEST_F(FontDescription, HeightsAndStyles)
{
    TFontDescription d;
    d.Face = "Courier New";
    d.Height = -13;
    QFont f = QFontFromDescription(d);
    EXPECT_EQ(f.family(), QStringLiteral("Courier New"));
    EXPECT_EQ(f.pixelSize(), 13);
    EXPECT_EQ(f.weight(), QFont::Normal);
    EXPECT_FALSE(f.italic() || f.underline() || f.strikeOut());

    // A positive height is the whole cell: the largest size that still fits.
    d.Height = 20;
    f = QFontFromDescription(d);
    EXPECT_LE(QFontMetrics(f).height(), 20);
    // One pixel more must overflow the 20-pixel cell, which proves that the size found is the
    // largest that fits and not just one that does.
    QFont bigger = f;
    bigger.setPixelSize(f.pixelSize() + 1);
    EXPECT_GT(QFontMetrics(bigger).height(), 20);
    EXPECT_LT(f.pixelSize(), 20);

    d.Weight = 700;
    d.Italic = d.Underline = d.StrikeOut = true;
    f = QFontFromDescription(d);
    EXPECT_TRUE(f.bold());
    EXPECT_TRUE(f.italic() && f.underline() && f.strikeOut());
}

using ScreenFontSpec = GuiTest;

// Points become pixels through the screen's dpi: at 96 dpi, 10 points are 10*96/72 = 13.3, so 13
// pixels, and 12 points are 16. QFont reports the family asked for, while QFontInfo reports the
// one really used, so the two may differ.
TEST_F(ScreenFontSpec, DefaultLogFontIsCourierNewAtTenPoints)
{
    const QFont f = CreateQFontFromSpec("\"Courier New\" 10");
    EXPECT_EQ(f.family(), QStringLiteral("Courier New"));
    EXPECT_EQ(f.pixelSize(), MulDiv(10, ScreenDpi(), 72));
    EXPECT_EQ(f.weight(), QFont::Normal);
    // fonts-liberation stands in for it with the same metrics.
    EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("Liberation Mono"));
    EXPECT_TRUE(QFontInfo(f).fixedPitch());

    // Style letters may be run together, stand before the size and come without a face name.
    const QFont styled = CreateQFontFromSpec("bu 12");
    EXPECT_TRUE(styled.bold() && styled.underline());
    EXPECT_EQ(styled.pixelSize(), MulDiv(12, ScreenDpi(), 72));
}

// An empty spec falls back to the icon title font, which has the application font's family. Its
// Height is negative, meaning a size in pixels, so it is negated before it is compared with
// pixelSize().
TEST_F(ScreenFontSpec, EmptySpecGivesTheApplicationFont)
{
    const int dpi = ScreenDpi();
    const TFontDescription base = IconTitleFontDescription(dpi);
    EXPECT_EQ(ToDisplay(base.Face), QApplication::font().family());
    EXPECT_LT(base.Height, 0);
    const QFont f = CreateQFontFromSpec("");
    EXPECT_EQ(f.family(), QApplication::font().family());
    EXPECT_EQ(f.pixelSize(), -base.Height);
    EXPECT_EQ(f.weight(), QFont::Normal);
}

using LocaleFormats = GuiTest;

// Takes the formats from a fixed QLocale, so the result does not depend on the machine's settings,
// and passes them on to the date and number formatters.
TEST_F(LocaleFormats, GermanLocaleReachesTheCoreFormatter)
{
    const TLocaleFormats de = LocaleFormatsFromLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(de.ShortDate, "dd.MM.yy");
    EXPECT_EQ(de.LongTime, "HH:mm:ss"); // the zone field is dropped
    EXPECT_EQ(de.TimeSeparator, ":");
    EXPECT_EQ(de.ThousandSeparator, ".");
    // QLocale numbers the days from Monday as 1 to Sunday as 7, so the names have to be moved
    // round for Sunday to come first; a plain copy would put Montag here.
    EXPECT_EQ(de.LongDayNames[0], "Sonntag"); // the core's week starts on Sunday
    EXPECT_EQ(de.LongDayNames[1], "Montag");
    // Months count from 0, so index 2 is March. The names are held as UTF-8, where the umlaut is
    // the two bytes C3 A4.
    EXPECT_EQ(de.LongMonthNames[2], "M\xC3\xA4rz");
    EXPECT_EQ(FormatBuildDate(984851, false, de), "Sonntag, 19. Juli 2015");
    EXPECT_EQ(FormatGrouped(1234567, de), "1.234.567");
}

// The pattern may hold no "t", yet the formatted time must still end in its marker. An hour of 15
// comes out as 3 with PM, which shows that the twelve-hour clock and the marker both survive the
// conversion.
TEST_F(LocaleFormats, TwelveHourClockKeepsItsMarker)
{
    const TLocaleFormats us = LocaleFormatsFromLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(us.AmText, "AM");
    EXPECT_EQ(us.PmText, "PM");
    EXPECT_EQ(us.LongTime.find('t'), std::string::npos) << us.LongTime;
    EXPECT_EQ(FormatDateTimePattern(us.LongTime, EncodeDateTime(2015, 7, 19, 15, 4, 5), us), "3:04:05 PM");
    EXPECT_EQ(FormatBuildDate(984851, false, us), "Sunday, July 19, 2015");
}

using BusyCursor = GuiTest;

// The inner braces set the lifetime: the cursor is changed when the object is made and restored
// when it goes out of scope. Override cursors stack in Qt, so the test first makes sure that none
// is left from before.
TEST_F(BusyCursor, SetsAndRestoresTheOverrideCursor)
{
    ASSERT_EQ(QGuiApplication::overrideCursor(), nullptr);
    {
        TBusyCursor busy;
        // This has to be an ASSERT, because the next line dereferences the pointer.
        ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Contrast runs from 1 for equal colours to 21 for black and white, and the order of the two
// colours does not matter. The grey 0x76 on white lies just above the 4.5 that the dialog tests
// ask for.
TEST(ReadableColours, ContrastAndTheFirstChoiceThatReadsWell)
{
    EXPECT_NEAR(ContrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(ContrastRatio(Qt::white, Qt::black), 21.0, 0.01);
    EXPECT_NEAR(ContrastRatio(QColor(0x77, 0x77, 0x77), QColor(0x77, 0x77, 0x77)), 1.0, 0.001);
    EXPECT_NEAR(ContrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.02);

    const QColor blue(0, 0, 255), lightBlue(0x6C, 0xB4, 0xFF), grey(0x30, 0x30, 0x30);
    // Order in the list is preference. Blue has a contrast of about 8.6 on white and is taken at
    // once; on the dark grey it drops to about 1.9, so the second choice is used.
    EXPECT_EQ(ReadableOn(Qt::white, {blue, lightBlue}), blue);
    EXPECT_EQ(ReadableOn(QColor(0x1E, 0x1E, 0x1E), {blue, lightBlue}), lightBlue);
    // None reads well: the best of them.
    EXPECT_EQ(ReadableOn(Qt::black, {blue, grey}), blue);
}
