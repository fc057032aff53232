// SPDX-License-Identifier: MIT
// The input box, driven for real through the seam that hands over the live
// dialog, and answered through the seam that shows nothing.
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStringListModel>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

#include "gui/GuiTest.h"
#include "gui/lib/DvDialogs.h"
#include "gui/lib/DvLibQt.h"

namespace {

// The fixture drives a real input box from inside its own modal call. Run installs
// InputDialogShownHook and then calls ShowInputDialog, which hands the live dialog's parts to the
// test's callback; the callback types or clicks, and whatever closes the box decides the returned
// bool and the edited string. The window title is kept in Title, because the dialog's parts are
// used only inside the callback while the title is checked after the call. The font dialog tests
// share the fixture but not Run, and the dialog unit test needs no dialog.
class InputDialog : public GuiTest {
protected:
    // Opens the box and lets `user` work in it; fails the test when the user
    // left it open (it is then cancelled, so nothing hangs).
    bool Run(std::string& value, const std::function<void(const TInputDialogParts&)>& user,
             const std::string& caption = "", bool masked = false, const std::string& prompt = "Nickname:")
    {
        // Both flags are set inside the hook and checked after the call, so a hook that did not
        // run fails the test instead of letting the callback's checks be skipped unnoticed.
        bool ran = false;
        bool leftOpen = false;
        InputDialogShownHook = [&](const TInputDialogParts& parts) {
            ran = true;
            Title = parts.Dialog->windowTitle();
            user(parts);
            if (parts.Dialog->isVisible()) {
                leftOpen = true;
                // Rejecting also makes the result false, so a callback that forgets to close the
                // box cannot pass as an accepted one.
                parts.Dialog->reject();
            }
        };
        const bool result = ShowInputDialog(nullptr, prompt, value, caption, masked);
        // The hook holds references to this call's locals and to the callback, so it must be
        // cleared before Run returns; a later dialog would otherwise call into dead variables.
        InputDialogShownHook = nullptr;
        EXPECT_TRUE(ran);
        EXPECT_FALSE(leftOpen) << "the input box was still open";
        return result;
    }
    QString Title;
};

// Checks the box as it opens, then types into it without touching the selection. The selected "old
// nick" is replaced by the one key, so the value ends as "x" and not "old nickx".
TEST_F(InputDialog, ShowsCaptionPromptAndTheValueFullySelected)
{
    std::string value = "old nick";
    const bool ok = Run(value, [](const TInputDialogParts& p) {
        EXPECT_EQ(p.Prompt->text(), QStringLiteral("Nickname:"));
        EXPECT_EQ(p.Edit->text(), QStringLiteral("old nick"));
        EXPECT_EQ(p.Edit->selectedText(), QStringLiteral("old nick"));
        EXPECT_EQ(p.Dialog->focusWidget(), p.Edit);
        EXPECT_EQ(p.Edit->maxLength(), 32766);
        EXPECT_EQ(p.Edit->echoMode(), QLineEdit::Normal);
        EXPECT_EQ(p.Edit->font().family(), QStringLiteral("Courier New"));
        EXPECT_EQ(p.Edit->font().pixelSize(), 13);
        EXPECT_EQ(p.Edit->font().weight(), QFont::Normal);
        EXPECT_EQ(p.OkButton->text(), QStringLiteral("&OK"));
        EXPECT_EQ(p.CancelButton->text(), QStringLiteral("&Cancel"));
        EXPECT_TRUE(p.OkButton->isDefault());
        // The layout follows the template: the edit below the prompt, the
        // buttons below the edit, Cancel right of OK, all inside the dialog.
        EXPECT_LT(p.Prompt->geometry().bottom(), p.Edit->geometry().top() + 1);
        EXPECT_LT(p.Edit->geometry().bottom(), p.OkButton->geometry().top());
        EXPECT_LT(p.OkButton->geometry().right(), p.CancelButton->geometry().left());
        EXPECT_TRUE(p.Dialog->rect().contains(p.CancelButton->geometry()));
        QTest::keyClick(p.Edit, Qt::Key_X); // the first key replaces the selection
        // Return is sent to the edit, not to OK, so the box closes with true only because OK is
        // the default button.
        QTest::keyClick(p.Edit, Qt::Key_Return);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, "x");
    // Run passes an empty caption here, which gives the standard title; the second run shows that
    // a caption handed in is used instead.
    EXPECT_EQ(Title, QStringLiteral("Please Enter a Value"));

    value = "v";
    Run(
        value, [](const TInputDialogParts& p) { p.OkButton->click(); }, "FTP Login");
    EXPECT_EQ(Title, QStringLiteral("FTP Login"));
}

// A screen reader names the field by its prompt; on a dark palette the box
// takes the palette's colours, so its texts read well.
TEST_F(InputDialog, PromptNamesTheFieldAndThePaletteColoursIt)
{
    // The palette belongs to the whole application and would leak into later tests, so it is put
    // back at the end. The checks here are EXPECTs, which carry on after a failure, so the
    // restoring line is still reached.
    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    std::string value = "secret";
    Run(
        value,
        [](const TInputDialogParts& p) {
            EXPECT_EQ(p.Prompt->buddy(), p.Edit);
            EXPECT_EQ(p.Edit->accessibleName(), QStringLiteral("Password:"));
            EXPECT_FALSE(p.Edit->accessibleDescription().isEmpty());
            // Prompt and edit are measured against different backgrounds: the prompt stands on the
            // dialog's Window colour, while the edit paints its own Base colour.
            const QPalette shown = p.Dialog->palette();
            EXPECT_GE(
                ContrastRatio(p.Prompt->palette().color(QPalette::WindowText), shown.color(QPalette::Window)),
                4.5);
            EXPECT_GE(ContrastRatio(p.Edit->palette().color(QPalette::Text),
                                    p.Edit->palette().color(QPalette::Base)),
                      4.5);
            EXPECT_EQ(shown.color(QPalette::Window), DarkPalette().color(QPalette::Window));
            p.CancelButton->click();
        },
        "", true, "Password:");
    QApplication::setPalette(before);
}

// One Delete is enough to empty the field because the box opens with the whole value selected.
// True with an empty string is a valid answer, and the bool is what tells it from a cancel.
TEST_F(InputDialog, OkOnAnEmptiedFieldGivesTrueAndEmpty)
{
    std::string value = "something";
    const bool ok = Run(value, [](const TInputDialogParts& p) {
        QTest::keyClick(p.Edit, Qt::Key_Delete);
        QTest::mouseClick(p.OkButton, Qt::LeftButton);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, "");
}

// Tries three ways out: the Cancel button, Esc in the edit, and closing the window. The text is
// changed to "edited" first, so a box that wrote its field back on the way out would be caught.
TEST_F(InputDialog, CancelEscAndCloseLeaveTheValue)
{
    const std::function<void(const TInputDialogParts&)> ways[] = {
        [](const TInputDialogParts& p) { QTest::mouseClick(p.CancelButton, Qt::LeftButton); },
        [](const TInputDialogParts& p) { QTest::keyClick(p.Edit, Qt::Key_Escape); },
        [](const TInputDialogParts& p) { p.Dialog->close(); },
    };
    for (const auto& leave : ways) {
        // The value is made afresh for each way out, so a change caused by one cannot affect the
        // next.
        std::string value = "kept";
        const bool ok = Run(value, [&](const TInputDialogParts& p) {
            QTest::keyClicks(p.Edit, "edited");
            leave(p);
        });
        EXPECT_FALSE(ok);
        EXPECT_EQ(value, "kept");
    }
}

// Compares what the field draws with what it holds. The six typed characters give a display text
// of six, none of it readable as the password, while OK returns the real "s3cret".
TEST_F(InputDialog, MaskedTextNeverShowsButComesBackAsTyped)
{
    std::string value;
    const bool ok = Run(
        value,
        [](const TInputDialogParts& p) {
            EXPECT_EQ(p.Edit->echoMode(), QLineEdit::Password);
            QTest::keyClicks(p.Edit, "s3cret");
            EXPECT_FALSE(p.Edit->displayText().contains(QStringLiteral("s3cret")));
            EXPECT_EQ(p.Edit->displayText().size(), 6);
            p.OkButton->click();
        },
        "", true, "Password:");
    EXPECT_TRUE(ok);
    EXPECT_EQ(value, "s3cret");
}

TEST_F(InputDialog, TakesAtMost32766Characters)
{
    std::string value;
    Run(value, [](const TInputDialogParts& p) {
        // The insert offers 32770 characters and the field keeps 32766, dropping the last 4. The B
        // typed next finds the field full, so the result is made of a's alone.
        p.Edit->insert(QString(32770, QLatin1Char('a'))); // a paste
        QTest::keyClick(p.Edit, Qt::Key_B);
        p.OkButton->click();
    });
    EXPECT_EQ(value, std::string(32766, 'a'));

    // The limit holds for typing only: a longer value handed in comes back whole.
    const std::string longer(40000, 'x');
    value = longer;
    Run(value, [](const TInputDialogParts& p) {
        // End drops the initial selection. Without it the B would replace the selected text and
        // make room for itself, and the test would no longer show that a full field refuses a key.
        QTest::keyClick(p.Edit, Qt::Key_End);
        QTest::keyClick(p.Edit, Qt::Key_B);
        p.OkButton->click();
    });
    EXPECT_EQ(value.size(), longer.size());
    // Comparing inside EXPECT_TRUE keeps a failure from printing two strings of 40000 characters;
    // the size check before it gives the short hint.
    EXPECT_TRUE(value == longer);
}

TEST_F(InputDialog, BytesThatAreNotUtf8ComeBackUnchangedOrAsTyped)
{
    std::string value = "caf\xE9";
    Run(value, [](const TInputDialogParts& p) {
        EXPECT_EQ(p.Edit->text(), QStringLiteral("caf\u00E9"));
        p.OkButton->click();
    });
    EXPECT_EQ(value, "caf\xE9");
    // The second run starts from the bytes the first one returned. End is pressed first so that
    // "!" is appended instead of replacing the selected text.
    Run(value, [](const TInputDialogParts& p) {
        QTest::keyClick(p.Edit, Qt::Key_End);
        QTest::keyClicks(p.Edit, "!");
        p.OkButton->click();
    });
    EXPECT_EQ(value, "caf\xC3\xA9!");
}

// With InputDialogAnswer set, ShowInputDialog takes both the result and the value from it. The
// hook for shown dialogs is armed only to fail the test if a real box appears.
TEST_F(InputDialog, AnswerSeamShowsNothing)
{
    std::string seenCaption, seenPrompt;
    bool seenMasked = false;
    InputDialogAnswer = [&](const std::string& prompt, std::string& value, const std::string& caption,
                            bool masked) {
        seenPrompt = prompt;
        seenCaption = caption;
        seenMasked = masked;
        value = "answered";
        return true;
    };
    InputDialogShownHook = [](const TInputDialogParts&) { ADD_FAILURE() << "a dialog was shown"; };
    std::string value = "x";
    EXPECT_TRUE(ShowInputDialog(nullptr, "Password:", value, "", true));
    EXPECT_EQ(value, "answered");
    EXPECT_EQ(seenPrompt, "Password:");
    // The caller passed an empty caption, so the default title has already been filled in when the
    // answer function is called.
    EXPECT_EQ(seenCaption, "Please Enter a Value");
    EXPECT_TRUE(seenMasked);
}

using DialogUnits = GuiTest;

// The font dialog: Qt's own, the monospaced families first, starting at the
// font handed in; OK gives back what was picked, Cancel leaves the font.
TEST_F(InputDialog, FontDialogListsMonospacedFamiliesFirst)
{
    // The test needs Liberation Mono and DejaVu Sans Mono installed: one is the starting font, the
    // other is looked up in the list and picked.
    QFont font(QStringLiteral("Liberation Mono"), 13);
    bool shown = false;
    FontDialogShownHook = [&](QFontDialog& dialog) {
        shown = true;
        EXPECT_TRUE(dialog.testOption(QFontDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Change Log Font"));
        EXPECT_EQ(dialog.currentFont().family(), QStringLiteral("Liberation Mono"));
        // The family list is reached through the inner widgets of Qt's own dialog, taking the
        // first list view as the families. A native dialog would have no such children, hence the
        // option check above.
        const QList<QListView*> views = dialog.findChildren<QListView*>();
        ASSERT_FALSE(views.isEmpty());
        const QStringList families = qobject_cast<QStringListModel*>(views.front()->model())->stringList();
        ASSERT_FALSE(families.isEmpty());
        // Fixed pitch first, then the rest, nothing lost.
        bool proportional = false;
        // The flag turns true at the first proportional family and stays so. An order of fixed,
        // proportional, fixed therefore fails at the third entry.
        for (const QString& family : families) {
            const bool fixed = QFontDatabase::isFixedPitch(family);
            EXPECT_FALSE(fixed && proportional) << family.toStdString() << " after a proportional family";
            proportional = proportional || !fixed;
        }
        EXPECT_EQ(families.size(), MonospacedFirst(families).size());
        EXPECT_TRUE(QFontDatabase::isFixedPitch(families.front()));
        EXPECT_EQ(views.front()->currentIndex().data().toString(), QStringLiteral("Liberation Mono"));
        // Picking another family in the list and OK.
        const qsizetype row = families.indexOf(QStringLiteral("DejaVu Sans Mono"));
        ASSERT_GE(row, 0);
        // Changing the current row is what selects the family. The size is left alone, so the font
        // comes back as DejaVu Sans Mono still at 13 points.
        views.front()->setCurrentIndex(views.front()->model()->index(static_cast<int>(row), 0));
        dialog.accept();
    };
    ASSERT_TRUE(ShowFontDialog(nullptr, font, QStringLiteral("Change Log Font")));
    EXPECT_TRUE(shown);
    EXPECT_EQ(font.family(), QStringLiteral("DejaVu Sans Mono"));
    EXPECT_EQ(font.pointSize(), 13);

    FontDialogShownHook = [](QFontDialog& dialog) { dialog.reject(); };
    QFont kept(QStringLiteral("DejaVu Sans"), 9);
    EXPECT_FALSE(ShowFontDialog(nullptr, kept, QStringLiteral("Change Log Font")));
    EXPECT_EQ(kept, QFont(QStringLiteral("DejaVu Sans"), 9));
}

// What the dialog's choice is stored as: a spec that reads back as the font.
TEST_F(InputDialog, FontSpecOfAFontReadsBackAsIt)
{
    // DemiBold is written as a plain "b", so the exact weight is not part of the spec. The check
    // after reading back asks only for bold(), which Qt reports for weights above Medium.
    QFont font(QStringLiteral("Liberation Mono"), 12, QFont::DemiBold, true);
    font.setStrikeOut(true);
    EXPECT_EQ(FontSpecOf(font), "\"Liberation Mono\" 12 b i s");
    const QFont back = CreateQFontFromSpec(FontSpecOf(font));
    EXPECT_EQ(back.family(), font.family());
    EXPECT_TRUE(back.bold());
    EXPECT_TRUE(back.italic());
    EXPECT_TRUE(back.strikeOut());
    // A font made from a spec is sized in pixels, for which QFont::pointSize() gives -1; QFontInfo
    // works out the points.
    EXPECT_EQ(QFontInfo(back).pointSize(), 12);
    // A size in pixels is stored in whole points.
    QFont pixels(QStringLiteral("DejaVu Sans Mono"));
    pixels.setPixelSize(16); // 12 points at 96 dpi
    // The expected size is computed, not written as 12, so the check also holds on a screen that
    // is not at 96 dpi.
    EXPECT_EQ(FontSpecOf(pixels), "\"DejaVu Sans Mono\" " + std::to_string(QFontInfo(pixels).pointSize()));
}

TEST_F(DialogUnits, QuarterCharWidthAndEighthHeight)
{
    // The font's metrics are overwritten with 6 and 13 to make the sums independent of installed
    // fonts. Horizontal units are quarters of the width and vertical ones eighths of the height: x
    // is 6*6/4 = 9 and the width 328*6/4 = 492.
    TDialogUnits du{QFont()};
    du.AverageCharWidth = 6;
    du.CharHeight = 13;
    EXPECT_EQ(du.Rect(6, 13, 328, 15), QRect(9, 21, 492, 24)); // 13*13/8 = 21.1, 15*13/8 = 24.4
    EXPECT_EQ(du.X(2), 3);
    EXPECT_EQ(du.Y(4), 7); // 6.5 rounds away from zero
    // Real metrics vary with the font found, so only lower bounds are checked.
    const TDialogUnits real(DialogTemplateFont());
    EXPECT_GT(real.AverageCharWidth, 2);
    EXPECT_GT(real.CharHeight, 8);
}

} // namespace
