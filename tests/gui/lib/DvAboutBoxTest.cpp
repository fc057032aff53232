// SPDX-License-Identifier: MIT
// The About box, driven through the seam that hands over the live dialog,
// with every link and document it opens caught by the URL seam.
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

#include "core/app/AppPaths.h"
#include "gui/GuiTest.h"
#include "gui/lib/DvAboutBox.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/MainIcon.h"
#include "gui/lib/TextCodec.h"
#include "support/TempDir.h"

namespace {

class AboutBox : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        OpenUrlHook = [this](const QUrl& url) { Opened.push_back(url); };
    }

    // Opens the box and lets `user` work in it; the box is closed with Close
    // afterwards if the user left it open.
    void Run(const std::function<void(const TAboutBoxParts&)>& user)
    {
        bool ran = false;
        AboutBoxShownHook = [&](const TAboutBoxParts& parts) {
            ran = true;
            user(parts);
            if (parts.Dialog->isVisible())
                QTest::mouseClick(parts.CloseButton, Qt::LeftButton);
            EXPECT_FALSE(parts.Dialog->isVisible());
        };
        TAboutDocuments docs;
        docs.Readme = DocumentPath(Folder.Path(), "readme.txt");
        docs.Changelog = DocumentPath(Folder.Path(), "changelog.txt");
        docs.ReadmeFound = InstalledReadme();
        ShowAboutBox(nullptr, 984851, "Lintrel Client", docs);
        AboutBoxShownHook = nullptr;
        EXPECT_TRUE(ran);
    }
    // No readme.txt in the installed documentation either, so only the
    // test's folder decides.
    bool InstalledReadme() const { return !FindDocumentFile(Folder.Path(), "readme.txt").empty(); }

    TempDir Folder;
    std::vector<QUrl> Opened;
};

QColor TextColour(const QWidget* w)
{
    return w->palette().color(QPalette::WindowText);
}

TEST_F(AboutBox, ShowsProductDateCreditsAndLinks)
{
    Run([](const TAboutBoxParts& p) {
        EXPECT_EQ(p.Dialog->windowTitle(), QStringLiteral("About Lintrel Client"));
        EXPECT_EQ(p.Product->text(), QStringLiteral("Lintrel Client"));
        EXPECT_EQ(p.Product->font().family(), QStringLiteral("Verdana"));
        EXPECT_EQ(p.Product->font().pixelSize(), 19);
        EXPECT_TRUE(p.Product->font().bold());
        const std::string date = FormatBuildDate(984851, false, LocaleFormatsFromSystem());
        ASSERT_FALSE(date.empty());
        EXPECT_EQ(p.BuildDate->text(), QStringLiteral("Compiled on ") + ToDisplay(date));
        EXPECT_EQ(p.Credits->text(), QString::fromUtf8(AboutCreditText));
        EXPECT_EQ(p.Mail->text(), QString::fromUtf8(AboutMailText));
        EXPECT_EQ(p.Web->text(), QString::fromUtf8(AboutWebText));
        // The window's icon, transparency included.
        const QImage shown = p.Icon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(
            shown,
            MainIcon().pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));
        EXPECT_EQ(shown.size(), QSize(32, 32));
        EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 0);

        EXPECT_EQ(TextColour(p.Product), QColor(0x00, 0x40, 0x80)); // 0x804000 is BBGGRR
        EXPECT_EQ(TextColour(p.Credits), QColor(0x00, 0x40, 0x80));
        EXPECT_EQ(TextColour(p.Mail), QColor(0x00, 0x00, 0xFF));
        EXPECT_EQ(TextColour(p.Web), QColor(0x00, 0x00, 0xFF));
        EXPECT_EQ(TextColour(p.BuildDate), QColor(0x50, 0x50, 0x50));

        EXPECT_TRUE(p.CloseButton->isDefault());
        EXPECT_EQ(p.Dialog->focusWidget(), p.CloseButton);
        EXPECT_EQ(p.ReadmeButton->text(), QStringLiteral("&Readme"));
        EXPECT_EQ(p.CloseButton->text(), QStringLiteral("&Close"));
        // The buttons stand in the bottom band, below the texts.
        EXPECT_GT(p.CloseButton->geometry().top(), p.BuildDate->geometry().bottom());
        EXPECT_LT(p.CloseButton->geometry().bottom(), p.Dialog->height());
    });
}

TEST_F(AboutBox, LinksOpenCutTo23Characters)
{
    Run([](const TAboutBoxParts& p) {
        QTest::mouseClick(p.Mail, Qt::LeftButton);
        QTest::mouseClick(p.Web, Qt::LeftButton);
        p.Mail->setText(QStringLiteral("someone.with.a.long.name@lintrel.example"));
        QTest::mouseClick(p.Mail, Qt::LeftButton);
    });
    ASSERT_EQ(Opened.size(), 3u);
    EXPECT_EQ(Opened[0].toString(), QStringLiteral("mailto:contact@lintrel.example"));
    EXPECT_EQ(Opened[1].toString(), QStringLiteral("https://lintrel.example"));
    EXPECT_EQ(Opened[2].toString().toStdString(), "mailto:someone.with.a.long.nam");
    EXPECT_LE(std::string(AboutMailText).size(), 23u); // our own texts survive the cut whole
    EXPECT_LE(std::string(AboutWebText).size(), 23u);
}

// Tab reaches both links from Close, and Enter or Space opens the one that
// has the keyboard, as a click does.
TEST_F(AboutBox, LinksOpenFromTheKeyboard)
{
    Run([](const TAboutBoxParts& p) {
        ASSERT_TRUE(QTest::qWaitForWindowActive(p.Dialog));
        ASSERT_EQ(QApplication::focusWidget(), p.CloseButton);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), p.Mail);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), p.Web);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_TRUE(p.Dialog->isVisible()) << "Enter on a link opens it, not Close";
        EXPECT_EQ(p.Mail->accessibleName(), QString::fromUtf8(AboutMailText));
    });
    ASSERT_EQ(Opened.size(), 2u);
    EXPECT_EQ(Opened[0].toString(), QStringLiteral("mailto:contact@lintrel.example"));
    EXPECT_EQ(Opened[1].toString(), QStringLiteral("https://lintrel.example"));
}

// On a dark palette the texts take its colours: each reads well on the
// window colour the box stands on, and the links stay apart from the text.
TEST_F(AboutBox, ReadableOnADarkPalette)
{
    const QPalette before = QApplication::palette();
    QApplication::setPalette(DarkPalette());
    Run([](const TAboutBoxParts& p) {
        const QColor background = p.Dialog->palette().color(QPalette::Window);
        EXPECT_EQ(background, DarkPalette().color(QPalette::Base));
        for (const QLabel* label : {p.Product, p.Credits, p.Mail, p.Web, p.BuildDate})
            EXPECT_GE(ContrastRatio(TextColour(label), background), 4.5) << label->text().toStdString();
        EXPECT_EQ(TextColour(p.Mail), DarkPalette().color(QPalette::Link));
        EXPECT_EQ(TextColour(p.Product), DarkPalette().color(QPalette::Text));
    });
    QApplication::setPalette(before);
}

// What the window system delivers for a double-click: press, release, then a
// double-click in place of the second press, and its release.
void DoubleClick(QWidget* target)
{
    QTest::mouseClick(target, Qt::LeftButton);
    QTest::mouseDClick(target, Qt::LeftButton);
    QTest::mouseRelease(target, Qt::LeftButton);
}

// The second click of a double-click is a double-click notice, which opens nothing.
TEST_F(AboutBox, DoubleClickOpensOnce)
{
    Run([](const TAboutBoxParts& p) {
        DoubleClick(p.Web);
        DoubleClick(p.Icon);
        QTest::mouseClick(p.Web, Qt::LeftButton); // and the next plain click still opens
    });
    ASSERT_EQ(Opened.size(), 3u);
    EXPECT_EQ(Opened[0].toString(), QStringLiteral("https://lintrel.example"));
    EXPECT_TRUE(Opened[1].isLocalFile());
    EXPECT_EQ(Opened[2].toString(), QStringLiteral("https://lintrel.example"));
}

TEST_F(AboutBox, ReadmeButtonNeedsAReadmeFile)
{
    if (InstalledReadme())
        GTEST_SKIP() << "an installed readme.txt is found";
    bool enabled = true;
    Run([&](const TAboutBoxParts& p) { enabled = p.ReadmeButton->isEnabled(); });
    EXPECT_FALSE(enabled);

    std::filesystem::create_directory(Folder.File("readme.txt")); // a folder counts as missing
    Run([&](const TAboutBoxParts& p) { enabled = p.ReadmeButton->isEnabled(); });
    EXPECT_FALSE(enabled);
    std::filesystem::remove(Folder.File("readme.txt"));

    ASSERT_TRUE(WriteFile(Folder.File("readme.txt"), "read me\n"));
    Run([&](const TAboutBoxParts& p) { enabled = p.ReadmeButton->isEnabled(); });
    EXPECT_TRUE(enabled);
}

TEST_F(AboutBox, ShiftSwapsReadmeAndChangeLog)
{
    ASSERT_TRUE(WriteFile(Folder.File("readme.txt"), "read me\n"));
    ASSERT_TRUE(WriteFile(Folder.File("changelog.txt"), "changes\n"));
    struct Case {
        const char* name;
        bool icon;
        bool shift;
        const char* file;
    };
    const Case cases[] = {
        {"Readme", false, false, "readme.txt"},
        {"Shift+Readme", false, true, "changelog.txt"},
        {"icon", true, false, "changelog.txt"},
        {"Shift+icon", true, true, "readme.txt"},
    };
    for (const Case& c : cases) {
        Opened.clear();
        Run([&](const TAboutBoxParts& p) {
            QWidget* target = c.icon ? static_cast<QWidget*>(p.Icon) : p.ReadmeButton;
            if (c.shift)
                QTest::keyPress(p.Dialog, Qt::Key_Shift);
            QTest::mouseClick(target, Qt::LeftButton, c.shift ? Qt::ShiftModifier : Qt::NoModifier);
            if (c.shift)
                QTest::keyRelease(p.Dialog, Qt::Key_Shift);
        });
        ASSERT_EQ(Opened.size(), 1u) << c.name;
        EXPECT_EQ(Opened[0], QUrl::fromLocalFile(QString::fromStdString(Folder.File(c.file)))) << c.name;
    }
}

TEST_F(AboutBox, ShiftIconTriesTheReadmeEvenWhenItIsMissing)
{
    if (InstalledReadme())
        GTEST_SKIP() << "an installed readme.txt is found";
    Run([](const TAboutBoxParts& p) {
        EXPECT_FALSE(p.ReadmeButton->isEnabled());
        QTest::mouseClick(p.Icon, Qt::LeftButton, Qt::ShiftModifier);
    });
    ASSERT_EQ(Opened.size(), 1u);
    EXPECT_EQ(Opened[0], QUrl::fromLocalFile(QString::fromStdString(Folder.File("readme.txt"))));
}

} // namespace
