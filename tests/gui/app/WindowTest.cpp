// SPDX-License-Identifier: MIT
// The main window without a server: start-up, menus, keys, clipboard,
// settings across runs and the menu commands that open dialogs.
#include <QClipboard>
#include <QFont>
#include <QFontInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <deque>
#include <sys/stat.h>

#include "gui/app/MainFixture.h"
#include "gui/lib/MainIcon.h"

using MainWindowStart = MainWindowFixture;
using MainWindowKeys = MainWindowFixture;
using MainWindowSettings = MainWindowFixture;
using MainWindowCommands = MainWindowFixture;

namespace {

QString Keys(const QAction* item)
{
    QStringList keys;
    for (const QKeySequence& k : item->shortcuts())
        keys << k.toString(QKeySequence::PortableText);
    return keys.join(QLatin1Char(' '));
}

} // namespace

TEST_F(MainWindowStart, CaptionControlsAndFirstEntries)
{
    TFormLintrel& w = Open();
    EXPECT_EQ(w.windowTitle().toStdString(), "Dravel Lintrel Client 15.07.19");
    // A display name set by the program would be appended to the captions
    // of the message box ("Lintrel Client") and of every other window.
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QGuiApplication::applicationName());
    EXPECT_EQ(w.AppFolder(), Home.Path());
    EXPECT_EQ(w.windowIcon().cacheKey(), MainIcon().cacheKey()); // the About box's icon too

    // No settings file: the defaults, 980 x 560.
    EXPECT_EQ(w.geometry().size(), QSize(980, 560));

    // Command line at the bottom, the list filling the rest below the menu.
    const QRect client = w.ClientRect();
    EXPECT_EQ(w.CommandLine->geometry().bottom(), client.bottom());
    EXPECT_EQ(w.LogList->geometry().top(), client.top());
    EXPECT_EQ(w.LogList->geometry().bottom() + 1, w.CommandLine->geometry().top());
    EXPECT_EQ(w.LogList->width(), client.width());
    EXPECT_TRUE(w.CommandLine->hasFocus());

    EXPECT_EQ(w.CommandLine->palette().color(QPalette::Base), QColorFromColour(0x3A2E23));
    EXPECT_EQ(w.CommandLine->palette().color(QPalette::Text), QColorFromColour(0xFFFFFF));
    EXPECT_EQ(w.LogList->BackgroundColor(), QColorFromColour(0x3A2E23));
    EXPECT_EQ(w.CommandLine->font().family(), CreateQFontFromSpec("\"Courier New\" 10").family());
    EXPECT_EQ(w.LogList->ItemHeight(), w.Renderer->RowHeight);
    EXPECT_GT(w.Renderer->CharWidth, 0);
    EXPECT_EQ(w.Rows->CharWidth(), w.Renderer->CharWidth);
    EXPECT_EQ(w.Renderer->MarkPen.color(), QColorFromColour(BlendColor(0x807141, 0xFFFFFF, 128)));

    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text, "Please enter the server address you wish to connect to | Port is set to 21 | "
                             "Transmission Control Protocol (TCP) | Stream");
    EXPECT_EQ(lines[0].Colour, 0x00FF00u);
    EXPECT_EQ(lines[0].Flags, lfTimeMark);
    EXPECT_EQ(lines[1].Text, "-");
    EXPECT_EQ(lines[1].Colour, 0x808080u);
    EXPECT_EQ(lines[1].Flags, lfSeparator);
    EXPECT_EQ(w.LogList->Count(), 2);
    EXPECT_EQ(w.LogList->ItemText(0), "Please enter the");

    // Both log files hold the two lines; the append log starts with its header.
    const std::string perRun = ReadFile(Home.File("Logs/Lintrel.log"));
    EXPECT_NE(perRun.find("\tPlease enter the server address"), std::string::npos);
    EXPECT_NE(perRun.find("\t-\r\n"), std::string::npos);
    const std::string append = ReadFile(Home.File("Logs/LintrelAppend.log"));
    EXPECT_TRUE(StartsWith(append, std::string(80, '=') + "\r\nNew Log Session: "));
}

// Scrolled fully right, the list shows the end of its widest line, with the
// time panel (which stays in place while the text moves under it) and without.
// The start-up hint over UDP alone is wider than the default window.
TEST_F(MainWindowStart, ScrollingRightShowsTheWholeWidestLine)
{
    WriteIni("[General]\nActiveProtocol=0\n");
    TFormLintrel& w = Open();
    const int hint = 0;

    // Scrolls fully right and checks that the row's last ink stands clear of
    // the right edge: cut off, the text would run on to it.
    const auto checkEnds = [&](const std::vector<int>& rows) {
        for (const bool panel : {true, false}) {
            SCOPED_TRACE(panel ? "time panel" : "no time panel");
            if (w.Settings.ShowTimePanel != panel)
                w.ExecuteMenuCommand(cmShowTimePanel);
            QScrollBar* bar = w.LogList->horizontalScrollBar();
            bar->setValue(bar->maximum());
            const QImage image = w.LogList->viewport()->grab().toImage();
            const int textArea = panel ? w.Renderer->PanelWidth() + 1 : 0;
            const QRgb back = QColorFromColour(w.Settings.Back).rgb();
            for (const int row : rows) {
                SCOPED_TRACE(row);
                const QRect r = w.LogList->ItemRect(row);
                int last = -1;
                for (int x = image.width() - 1; x >= textArea && last < 0; --x)
                    for (int y = r.top(); y <= r.bottom(); ++y)
                        if (image.pixel(x, y) != back)
                            last = x;
                EXPECT_GT(last, textArea);
                EXPECT_LT(last, image.width() - w.Renderer->CharWidth);
            }
        }
    };

    w.LogList->SetItemIndex(-1); // every row on the Back colour
    checkEnds({hint});
    AddLog(0xFFFFFF, std::string(150, 'x') + "END", 0);
    w.LogList->SetItemIndex(-1);
    checkEnds({hint, w.EventLog->Count() - 1});
}

TEST_F(MainWindowStart, MenusFollowTheTables)
{
    TFormLintrel& w = Open();
    struct TRow {
        int Id;
        const char* Caption;
        const char* Keys;
        bool Radio;
    };
    const std::vector<std::pair<const char*, std::vector<TRow>>> menus = {
        {"&Main",
         {{1, "&About...", "F1", false},
          {0, "-", "", false},
          {2, "&Show Stats...", "Alt+Return Alt+Enter", false},
          {0, "-", "", false},
          {3, "&Quit", "Alt+Q Ctrl+Q", false}}},
        {"&Connection",
         {{4, "&Disconnect", "Ctrl+W", false},
          {5, "&Reconnect", "Ctrl+R", false},
          {20, "&Start TLS", "", false},
          {0, "-", "", false},
          {6, "&UDP", "F7", true},
          {7, "&TCP", "F8", true},
          {0, "-", "", false},
          {21, "T&LS", "", false},
          {50, "TLS S&ettings\u2026", "", false},
          {51, "Trust Th&is Certificate", "", false},
          {0, "-", "", false},
          {60, "&Proxy\u2026", "", false},
          {61, "Local &Address\u2026", "", false}}},
        {"&Options",
         {{8, "&Clear Log on Connect", "", false},
          {9, "CR/LF &Terminated Commands", "", false},
          {0, "-", "", false},
          {10, "Show Time &Panel", "", false},
          {11, "Show &Delta Time", "", false},
          {12, "Change Log &Font...", "", false},
          {19, "Show Binary Data as &Hex", "", false},
          {22, "Log &Memory Limit\u2026", "", false},
          {0, "-", "", false},
          {62, "Use the &system proxy", "", false},
          {63, "Multicast TT&L\u2026", "", false}}},
        {"&Login",
         {{13, "&HTTP Request...", "Ctrl+H", false},
          {0, "-", "", false},
          {14, "&FTP Login...", "", false},
          {15, "&IRC Login...", "", false},
          {0, "-", "", false},
          {16, "Source &Ping", "", false},
          {17, "Source I&nfo", "", false},
          {18, "Source &Challenge", "", false}}},
    };
    const QList<QAction*> top = w.MainMenu->actions();
    ASSERT_EQ(top.size(), 4);
    for (std::size_t m = 0; m < menus.size(); ++m) {
        SCOPED_TRACE(menus[m].first);
        EXPECT_EQ(top[static_cast<qsizetype>(m)]->text().toStdString(), menus[m].first);
        const QList<QAction*> items = top[static_cast<qsizetype>(m)]->menu()->actions();
        ASSERT_EQ(static_cast<std::size_t>(items.size()), menus[m].second.size());
        for (std::size_t i = 0; i < menus[m].second.size(); ++i) {
            const TRow& row = menus[m].second[i];
            SCOPED_TRACE(row.Caption);
            ASSERT_NE(MenuEntryOf(items[static_cast<qsizetype>(i)]), nullptr);
            EXPECT_EQ(MenuEntryOf(items[i])->Id, row.Id);
            EXPECT_EQ(items[i]->isSeparator(), row.Id == 0);
            // A separator shows no text beside its line.
            EXPECT_EQ(items[i]->text().toStdString(), row.Id != 0 ? row.Caption : "");
            EXPECT_EQ(Keys(items[i]).toStdString(), row.Keys);
            EXPECT_EQ(items[i]->actionGroup() != nullptr, row.Radio);
        }
    }

    // Default ticks: TCP, the time panel.
    EXPECT_FALSE(Item(cmUdp)->isChecked());
    EXPECT_TRUE(Item(cmTcp)->isChecked());
    EXPECT_FALSE(Item(cmClearLogOnConnect)->isChecked());
    EXPECT_FALSE(Item(cmCrLfTerminated)->isChecked());
    EXPECT_TRUE(Item(cmShowTimePanel)->isChecked());
    EXPECT_FALSE(Item(cmDeltaTime)->isChecked());
    EXPECT_TRUE(Item(cmShowBinaryAsHex)->isCheckable());
    EXPECT_FALSE(Item(cmShowBinaryAsHex)->isChecked());
    EXPECT_TRUE(Item(cmUseTls)->isCheckable());
    EXPECT_FALSE(Item(cmUseTls)->isChecked());
    // Nothing to turn into TLS while idle.
    EXPECT_FALSE(Item(cmStartTls)->isEnabled());
}

TEST_F(MainWindowCommands, ProtocolAndOptionItemsFlipSettingsAndTicks)
{
    TFormLintrel& w = Open();
    Key(Qt::Key_F7);
    EXPECT_EQ(w.Settings.ActiveProtocol, TProtocol::Udp);
    EXPECT_TRUE(Item(cmUdp)->isChecked());
    EXPECT_FALSE(Item(cmTcp)->isChecked());
    Key(Qt::Key_F8);
    EXPECT_EQ(w.Settings.ActiveProtocol, TProtocol::Tcp);
    EXPECT_FALSE(Item(cmUdp)->isChecked());
    EXPECT_TRUE(Item(cmTcp)->isChecked());
    // Picking the ticked radio item again keeps it.
    Item(cmTcp)->trigger();
    EXPECT_EQ(w.Settings.ActiveProtocol, TProtocol::Tcp);
    EXPECT_TRUE(Item(cmTcp)->isChecked());

    struct TOption {
        TCommandId Id;
        bool TSettings::*Value;
    };
    for (const TOption& o :
         {TOption{cmClearLogOnConnect, &TSettings::ClearLogOnConnect},
          TOption{cmCrLfTerminated, &TSettings::CRLFTerminateCommands},
          TOption{cmShowTimePanel, &TSettings::ShowTimePanel},
          TOption{cmDeltaTime, &TSettings::DisplayDeltaTime},
          TOption{cmShowBinaryAsHex, &TSettings::ShowBinaryAsHex}, TOption{cmUseTls, &TSettings::UseTls}}) {
        SCOPED_TRACE(int(o.Id));
        const bool before = w.Settings.*o.Value;
        Item(o.Id)->trigger();
        EXPECT_EQ(w.Settings.*o.Value, !before);
        EXPECT_EQ(Item(o.Id)->isChecked(), !before);
        Item(o.Id)->trigger();
        EXPECT_EQ(w.Settings.*o.Value, before);
        EXPECT_EQ(Item(o.Id)->isChecked(), before);
    }

    // Ids outside the tables do nothing.
    const int entries = LogCount();
    w.ExecuteMenuCommand(0);
    w.ExecuteMenuCommand(cmLogMemoryLimit + 1);
    w.ExecuteMenuCommand(255);
    EXPECT_EQ(LogCount(), entries);
    EXPECT_TRUE(Messages.empty());
    EXPECT_TRUE(Asked.empty());
}

TEST_F(MainWindowKeys, EscEmptiesTheCommandLineThenClearsTheLog)
{
    TFormLintrel& w = Open();
    w.LogList->SetHorizontalExtent(500);
    QTest::keyClicks(w.CommandLine, QStringLiteral("half typed"));
    Key(Qt::Key_Escape);
    EXPECT_TRUE(w.CommandLine->text().isEmpty());
    EXPECT_EQ(LogCount(), 2);
    EXPECT_EQ(w.LogList->HorizontalExtent(), 500);

    Key(Qt::Key_Escape);
    EXPECT_EQ(LogCount(), 0);
    EXPECT_EQ(w.LogList->Count(), 0);
    EXPECT_EQ(w.LogList->HorizontalExtent(), 0);
    // The main window stays open: Esc is no dialog key here.
    EXPECT_TRUE(w.isVisible());
}

TEST_F(MainWindowKeys, MenuBarInKeyboardModeKeepsItsKeys)
{
    TFormLintrel& w = Open();
    QTest::keyClicks(w.CommandLine, QStringLiteral("half typed"));
    // A lone Alt hands the keyboard to the menu bar; Esc there only leaves it.
    QTest::keyClick(w.CommandLine, Qt::Key_Alt);
    ASSERT_TRUE(w.MainMenu->hasFocus());
    Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    Key(Qt::Key_Escape);
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("half typed"));
    EXPECT_EQ(LogCount(), 2);
    EXPECT_TRUE(w.CommandLine->hasFocus());
}

TEST_F(MainWindowKeys, ControlShiftFWhileIdleIsSwallowed)
{
    TFormLintrel& w = Open();
    QTest::keyClicks(w.CommandLine, QStringLiteral("ab"));
    Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("ab")); // no character
    EXPECT_EQ(LogCount(), 2);
    EXPECT_FALSE(w.Connected());
}

TEST_F(MainWindowKeys, HistoryRecallWalksTheLoadedCommands)
{
    WriteIni("[RecentCommands]\n0=c1\n1=c2\n2=c3\n3=c4\n4=c5\n");
    TFormLintrel& w = Open();
    ASSERT_EQ(w.Settings.RecentCommands.size(), 5u);
    EXPECT_EQ(w.Controller->Recent.Index(), 5);

    const auto shown = [&] { return w.CommandLine->text().toStdString(); };
    Key(Qt::Key_Down); // the first Down after start shows the newest too
    EXPECT_EQ(shown(), "c5");
    EXPECT_EQ(w.CommandLine->cursorPosition(), 2);
    const char* const ups[] = {"c4", "c3", "c2", "c1", "c1", "c1"};
    for (const char* expected : ups) {
        Key(Qt::Key_Up);
        EXPECT_EQ(shown(), expected);
    }
    Key(Qt::Key_Down);
    EXPECT_EQ(shown(), "c2");
    EXPECT_EQ(w.CommandLine->cursorPosition(), 2);

    // After a fresh start the first Up shows the newest entry.
    Close();
    TFormLintrel& again = Open();
    Key(Qt::Key_Up);
    EXPECT_EQ(again.CommandLine->text().toStdString(), "c5");
}

TEST_F(MainWindowKeys, RecallWithAnEmptyListChangesNothing)
{
    TFormLintrel& w = Open();
    QTest::keyClicks(w.CommandLine, QStringLiteral("typed"));
    Key(Qt::Key_Up);
    Key(Qt::Key_Down);
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("typed"));
    EXPECT_EQ(w.Controller->Recent.Index(), 0);
}

TEST_F(MainWindowKeys, IdleEnterWithoutHostSaysSoAndEmptiesTheLine)
{
    WriteIni("[General]\nLastServer=old.example\nLastPort=80\n");
    TFormLintrel& w = Open();
    TypeLine(QStringLiteral(":4242"));
    EXPECT_TRUE(w.CommandLine->text().isEmpty());
    EXPECT_EQ(w.Settings.LastServer, "");
    EXPECT_EQ(w.Settings.LastPort, 4242);
    EXPECT_EQ(LogCount(), 3); // the hint, its separator and "No host found in target: :4242"
    EXPECT_EQ(w.Settings.RecentCommands, (std::vector<std::string>{":4242"}));
    // Enter submits whatever the shift state, the keypad's Enter too.
    QTest::keyClicks(w.CommandLine, QStringLiteral(":4243"));
    QTest::keyClick(w.CommandLine, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(w.Settings.LastPort, 4243);
    QTest::keyClicks(w.CommandLine, QStringLiteral(":4244"));
    QTest::keyClick(w.CommandLine, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(w.Settings.LastPort, 4244);
    EXPECT_TRUE(w.CommandLine->text().isEmpty());
    // Reconnect with no last server does nothing.
    Key(Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(LogCount(), 5);
    EXPECT_FALSE(w.Connected());
}

TEST_F(MainWindowKeys, CopyPutsTheWholeEntryOnTheClipboard)
{
    TFormLintrel& w = Open();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("before"));

    // No selection: Ctrl+C copies nothing and is swallowed all the same.
    w.LogList->SetItemIndex(-1);
    w.LogList->setFocus();
    QTest::keyClick(w.LogList, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QStringLiteral("before"));

    // The row holds 16 characters; the clipboard gets the whole line.
    w.LogList->SetItemIndex(0);
    QTest::keyClick(w.LogList, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text().toStdString(), Log().Entry(0).Text);
    EXPECT_GT(clipboard->text().size(), 16);

    // Bytes that are not UTF-8 reach the clipboard in their shown form.
    AddLog(0xFFFFFF, "caf\xE9 ol\xE9", 0);
    const int last = LogCount() - 1;
    w.LogList->SetItemIndex(last);
    clipboard->setText(QStringLiteral("before"));
    QTest::mouseDClick(w.LogList->viewport(), Qt::LeftButton, Qt::NoModifier,
                       w.LogList->ItemRect(last).center());
    EXPECT_EQ(clipboard->text(), QString::fromUtf8("caf\u00e9 ol\u00e9"));

    // Other keys still reach the list: Home selects the first row.
    QTest::keyClick(w.LogList, Qt::Key_Home);
    EXPECT_EQ(w.LogList->ItemIndex(), 0);
}

TEST_F(MainWindowSettings, WrittenAtExitAndReadAtTheNextStart)
{
    WriteIni("[RecentCommands]\n0=first\n1=second\n");
    {
        TFormLintrel& w = Open();
        w.setGeometry(40, 50, 700, 420);
        Key(Qt::Key_F7); // UDP
        Item(cmClearLogOnConnect)->trigger();
        Item(cmShowTimePanel)->trigger(); // off
        Item(cmShowBinaryAsHex)->trigger();
        TypeLine(QStringLiteral(":8181")); // LastPort 8181, no host
        w.Settings.biggestblockevergotten = 4321;
        Close();
    }
    const std::string ini = ReadIni();
    for (const char* line : {"LastPort=8181", "ActiveProtocol=0", "ClearLogOnConnect=true",
                             "ShowTimePanel=false", "ShowBinaryAsHex=true", "Back=0x3A2E23", "Connect=0xFF00",
                             "0=first", "1=second", "biggestblockevergotten=4321", "WindowWidth=700",
                             "WindowHeight=420", "WindowLeft=40", "WindowTop=50", "WindowState=1"})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;

    TFormLintrel& w = Open();
    EXPECT_EQ(w.Settings.LastPort, 8181);
    EXPECT_EQ(w.Settings.ActiveProtocol, TProtocol::Udp);
    EXPECT_TRUE(w.Settings.ClearLogOnConnect);
    EXPECT_FALSE(w.Settings.ShowTimePanel);
    EXPECT_EQ(w.Settings.biggestblockevergotten, 4321);
    EXPECT_EQ(w.Settings.RecentCommands, (std::vector<std::string>{"first", "second", ":8181"}));
    EXPECT_EQ(w.geometry(), QRect(40, 50, 700, 420));
    EXPECT_TRUE(Item(cmUdp)->isChecked());
    EXPECT_TRUE(Item(cmClearLogOnConnect)->isChecked());
    EXPECT_FALSE(Item(cmShowTimePanel)->isChecked());
    EXPECT_TRUE(w.Settings.ShowBinaryAsHex);
    EXPECT_TRUE(Item(cmShowBinaryAsHex)->isChecked());
    EXPECT_EQ(Texts()[0], "Please enter the server address you wish to connect to | Port is set to 8181 | "
                          "User Datagram Protocol (UDP) | Datagram");

    // The per-run log starts empty each run; the append log keeps both runs.
    const std::string perRun = ReadFile(Home.File("Logs/Lintrel.log"));
    EXPECT_EQ(perRun.find("Port is set to 21 "), std::string::npos);
    const std::string append = ReadFile(Home.File("Logs/LintrelAppend.log"));
    EXPECT_NE(append.find("Port is set to 21 "), std::string::npos);
    EXPECT_NE(append.find("Port is set to 8181 "), std::string::npos);
}

// A saved placement that the screen cannot hold (another screen, another
// scale factor) is brought inside the work area, frame included, and kept so.
// The settings file is its user's alone whatever the umask, and a save that
// fails at exit is said: one line on stderr and, after a Quit, a message box
// over the window; after a quit signal nobody may be there to close a box.
TEST_F(MainWindowSettings, SavedPrivateAndAFailedSaveIsSaid)
{
    const std::string ini = Home.File("lintrel.ini");
    const mode_t savedMask = ::umask(0);
    Open();
    Close();
    ::umask(savedMask);
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(Messages.empty());

    // A folder in the file's place: not even root can write it.
    ASSERT_EQ(::unlink(ini.c_str()), 0);
    ASSERT_EQ(::mkdir(ini.c_str(), 0755), 0);
    const std::string text = "The settings could not be saved to " + ini + ": Is a directory.";
    const auto countLines = [&](const std::string& err) {
        std::size_t n = 0;
        for (std::size_t at = err.find("lintrel: " + text + "\n"); at != std::string::npos;
             at = err.find("lintrel: " + text + "\n", at + 1))
            ++n;
        return n;
    };
    const TFormLintrel* shown = &Open();
    Window->ExecuteMenuCommand(cmQuit);
    testing::internal::CaptureStderr();
    Close();
    EXPECT_EQ(countLines(testing::internal::GetCapturedStderr()), 1u);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Text, text);
    EXPECT_EQ(Messages[0].Caption, "Lintrel Client");
    EXPECT_EQ(Messages[0].Flags, MB_OK | MB_ICONERROR);
    EXPECT_EQ(Messages[0].Owner, shown);

    Open();
    Window->QuitOnSignal();
    testing::internal::CaptureStderr();
    Close();
    EXPECT_EQ(countLines(testing::internal::GetCapturedStderr()), 1u);
    EXPECT_EQ(Messages.size(), 1u) << "no box after a quit signal";
}

TEST_F(MainWindowSettings, PlacementOutsideTheWorkAreaIsBroughtInside)
{
    WriteIni("[WindowState]\nWindowState=1\nWindowLeft=-300\nWindowTop=-200\nWindowWidth=5000\n"
             "WindowHeight=700\n");
    TFormLintrel& w = Open();
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(QTest::qWaitFor([&] { return work.contains(w.frameGeometry()); }, 2000))
        << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.frameGeometry().width() << "x"
        << w.frameGeometry().height();
    EXPECT_EQ(w.geometry().height(), 700); // what fits stays
    EXPECT_LT(w.geometry().width(), work.width());
    const QRect fitted = w.geometry();
    Close();
    const std::string ini = ReadIni();
    for (const std::string& line :
         {"WindowLeft=" + std::to_string(fitted.x()), "WindowTop=" + std::to_string(fitted.y()),
          "WindowWidth=" + std::to_string(fitted.width())})
        EXPECT_NE(ini.find(line), std::string::npos) << line << "\n" << ini;
}

TEST_F(MainWindowSettings, ColoursAndPlacementStatesComeFromTheFile)
{
    WriteIni("[Colors]\nBack=0x102030\nSend=0x0000FF\n[WindowState]\nWindowState=3\nWindowLeft=10\n"
             "WindowTop=20\nWindowWidth=600\nWindowHeight=400\n");
    TFormLintrel& w = Open();
    EXPECT_EQ(w.CommandLine->palette().color(QPalette::Base), QColor(0x30, 0x20, 0x10));
    EXPECT_EQ(w.CommandLine->palette().color(QPalette::Text), QColor(0xFF, 0, 0));
    EXPECT_EQ(w.LogList->BackgroundColor(), QColor(0x30, 0x20, 0x10));
    EXPECT_TRUE(w.windowState().testFlag(Qt::WindowMaximized));
    TWindowPlacement placement;
    ASSERT_TRUE(w.Placement.GetPlacement(placement));
    EXPECT_EQ(placement.ShowCmd, 3);
    EXPECT_EQ(QRect(QPoint(placement.Left, placement.Top), QPoint(placement.Right - 1, placement.Bottom - 1)),
              QRect(10, 20, 600, 400));
}

TEST_F(MainWindowCommands, AboutStatsAndQuit)
{
    TFormLintrel& w = Open();
    std::string product;
    QString buildDate;
    AboutBoxShownHook = [&](const TAboutBoxParts& parts) {
        product = parts.Product->text().toStdString();
        buildDate = parts.BuildDate->text();
        parts.CloseButton->click();
    };
    Key(Qt::Key_F1);
    EXPECT_EQ(product, "Lintrel Client");
    EXPECT_TRUE(buildDate.startsWith(QStringLiteral("Compiled on ")));
    // The window takes the keys back once the box has gone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.CommandLine->hasFocus(); }, 2000));

    // From the log, the keys go back to the log.
    w.LogList->setFocus();
    Key(Qt::Key_Return, Qt::AltModifier);
    EXPECT_TRUE(w.LogList->hasFocus());
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].Caption, "Lintrel Client");
    EXPECT_EQ(Messages[0].Flags, MB_OK);
    EXPECT_EQ(Messages[0].Owner, &w);
    EXPECT_TRUE(StartsWith(Messages[0].Text, "----[ Metrics ]----\r\n\r\nData Sent\t0 bytes\r\n"));
    EXPECT_NE(Messages[0].Text.find("Buffer Size\t"), std::string::npos);
    EXPECT_EQ(Messages[0].Text.find("Server ]"), std::string::npos); // idle

    QSignalSpy finished(&w, &QDialog::finished);
    Key(Qt::Key_Q, Qt::AltModifier);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(finished.count(), 1);
}

// The system's font dialog starts at the log font; its choice is stored as
// the spec text the settings have always held, and the log takes it.
TEST_F(MainWindowCommands, ChangeLogFont)
{
    TFormLintrel& w = Open();
    const int defaultHeight = w.LogList->ItemHeight();
    struct TAnswer {
        bool Ok;
        QFont Font;
    };
    std::deque<TAnswer> answers;
    std::vector<QFont> started;
    std::vector<QString> titles;
    FontDialogAnswer = [&](QFont& font, const QString& title) {
        started.push_back(font);
        titles.push_back(title);
        const TAnswer answer = answers.front();
        answers.pop_front();
        if (answer.Ok)
            font = answer.Font;
        return answer.Ok;
    };

    const QFont before = w.Renderer->LogFont;
    answers.push_back({true, QFont(QStringLiteral("Liberation Mono"), 20)});
    Item(cmLogFont)->trigger();
    ASSERT_EQ(started.size(), 1u);
    // The family the log is drawn in, which "Courier New" may only stand for.
    EXPECT_EQ(started[0].family(), QFontInfo(before).family());
    EXPECT_EQ(started[0].pointSize(), before.pointSize());
    EXPECT_EQ(started[0].pixelSize(), before.pixelSize());
    EXPECT_EQ(titles[0], QStringLiteral("Change Log Font"));
    EXPECT_TRUE(Asked.empty()) << "no input box";
    EXPECT_EQ(w.Settings.Font, "\"Liberation Mono\" 20");
    EXPECT_GT(w.LogList->ItemHeight(), defaultHeight);
    EXPECT_EQ(w.LogList->ItemHeight(), w.Renderer->RowHeight);
    EXPECT_EQ(w.Rows->CharWidth(), w.Renderer->CharWidth);
    EXPECT_EQ(w.Renderer->LogFont.family(), QStringLiteral("Liberation Mono"));

    // Cancel changes nothing; the next dialog starts at the font chosen.
    answers.push_back({false, QFont(QStringLiteral("DejaVu Sans"), 8)});
    Item(cmLogFont)->trigger();
    EXPECT_EQ(started[1].family(), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(w.Settings.Font, "\"Liberation Mono\" 20");

    // Styles go in as the words the reader knows, and come back from them.
    QFont styled(QStringLiteral("DejaVu Sans Mono"), 11, QFont::Bold, true);
    styled.setUnderline(true);
    answers.push_back({true, styled});
    Item(cmLogFont)->trigger();
    EXPECT_EQ(w.Settings.Font, "\"DejaVu Sans Mono\" 11 b i u");
    EXPECT_TRUE(w.Renderer->LogFont.bold());
    EXPECT_TRUE(w.Renderer->LogFont.italic());
    EXPECT_TRUE(w.Renderer->LogFont.underline());
    EXPECT_TRUE(w.CommandLine->hasFocus());
}

TEST_F(MainWindowCommands, ConnectionOnlyCommandsDoNothingWhileIdle)
{
    TFormLintrel& w = Open();
    bool composerShown = false;
    TFormHttpRequest::ShownHook = [&](TFormHttpRequest& form) {
        composerShown = true;
        form.reject();
    };
    for (const TCommandId id :
         {cmDisconnect, cmHttpRequest, cmFtpLogin, cmIrcLogin, cmSourcePing, cmSourceInfo, cmSourceChallenge})
        w.ExecuteMenuCommand(id);
    EXPECT_FALSE(composerShown);
    EXPECT_TRUE(Asked.empty());
    EXPECT_EQ(LogCount(), 2);
    EXPECT_TRUE(w.Settings.RecentCommands.empty());
}

// The command line takes what one line may queue, 4 MiB of the UTF-8 it
// sends; a paste past that is cut where it crosses the limit, with one error
// line that says how much was not taken.
TEST_F(MainWindowKeys, APasteIsTakenUpToTheOutputQueuesLimitAndACutIsSaid)
{
    constexpr std::size_t limit = TNetConnector::MaxQueuedBytes;
    const QString e = QString::fromUtf8("\u00e9");        // 2 bytes
    const QString clef = QString::fromUtf8("\U0001D11E"); // 4 bytes, a pair of units
    const struct {
        const char* Name;
        QString Before; // typed first, the cursor after it
        QString Pasted;
        std::size_t NotTaken;
        QString Kept; // what the line holds afterwards
    } cases[] = {
        {"one megabyte, all of it",
         {},
         QString(1000000, QLatin1Char('a')),
         0,
         QString(1000000, QLatin1Char('a'))},
        {"exactly the limit", {}, QString(limit, QLatin1Char('b')), 0, QString(limit, QLatin1Char('b'))},
        {"five million bytes",
         {},
         QString(5000000, QLatin1Char('c')),
         5000000 - limit,
         QString(limit, QLatin1Char('c'))},
        {"two-byte characters", {}, e.repeated(3000000), 6000000 - limit, e.repeated(limit / 2)},
        {"pairs are never split", QStringLiteral("x"), clef.repeated(1100000),
         4400001 - (1 + (limit - 1) / 4 * 4), QStringLiteral("x") + clef.repeated((limit - 1) / 4)},
    };
    TFormLintrel& w = Open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        w.CommandLine->clear();
        QTest::keyClicks(w.CommandLine, c.Before);
        QGuiApplication::clipboard()->setText(c.Pasted);
        const int before = LogCount();
        QTest::keyClick(w.CommandLine, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(w.CommandLine->text() == c.Kept)
            << w.CommandLine->text().size() << " characters, expected " << c.Kept.size();
        if (c.NotTaken == 0) {
            EXPECT_EQ(LogCount(), before);
            continue;
        }
        ASSERT_EQ(LogCount(), before + 1);
        EXPECT_EQ(Lines(before)[0].Text, "The command line holds at most 4194304 bytes: " +
                                             std::to_string(c.NotTaken) + " bytes were not taken");
        EXPECT_EQ(Lines(before)[0].Colour, ErrorColour);
        if (c.Kept.toUtf8().size() != static_cast<qsizetype>(limit))
            continue;
        // Full: one more typed character is not taken either, and said so.
        QTest::keyClicks(w.CommandLine, QStringLiteral("z"));
        EXPECT_TRUE(w.CommandLine->text() == c.Kept);
        ASSERT_EQ(LogCount(), before + 2);
        EXPECT_EQ(Lines(before)[1].Text,
                  "The command line holds at most 4194304 bytes: 1 byte was not taken");
    }
}
