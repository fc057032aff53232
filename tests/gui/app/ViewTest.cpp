// SPDX-License-Identifier: MIT
// Reading the log: binary data as hex or behind its notice, several rows
// copied, the right-click menu, the find bar, typing that always reaches the
// command line, and the command line's hint.
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>

#include "gui/app/BytesWindow.h"
#include "gui/app/LogFindBar.h"
#include "gui/app/MainFixture.h"
#include "gui/lib/TextCodec.h"

using MainWindowBinary = MainWindowFixture;
using MainWindowRows = MainWindowFixture;
using MainWindowFind = MainWindowFixture;
using MainWindowTyping = MainWindowFixture;

namespace {

// A chunk as the connector hands it over, on the I/O thread: the bytes and a
// NUL behind them.
void Receive(TFormLintrel& w, const std::string& bytes)
{
    std::string buffer = bytes + '\0';
    w.Loop->Call([&] { w.Engine->OnData(nullptr, buffer.data(), static_cast<std::int32_t>(bytes.size())); });
    w.SyncWithEngine();
}

QStringList Captions(const QMenu* menu)
{
    QStringList captions;
    for (const QAction* action : menu->actions())
        captions << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return captions;
}

QAction* Action(const QMenu* menu, const QString& caption)
{
    for (QAction* action : menu->actions())
        if (action->text() == caption)
            return action;
    return nullptr;
}

const std::string Probe("\xff\xff\xff\xffI\x11Lintrel\0de", 16);

} // namespace

TEST_F(MainWindowBinary, HexViewShowsTheBytesAsReceived)
{
    WriteIni("[General]\nDumpPackets=true\n");
    TFormLintrel& w = Open();
    Item(cmShowBinaryAsHex)->trigger();
    ASSERT_TRUE(w.Settings.ShowBinaryAsHex);
    const int mark = LogCount();
    Receive(w, Probe + "\r\n");
    const auto lines = Lines(mark);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Text, "0000  ff ff ff ff 49 11 4c 69  6e 74 72 65 6c 00 64 65  ....I.Lintrel.de");
    EXPECT_EQ(lines[1].Text, "0010  0d 0a" + std::string(43, ' ') + "  ..");
    EXPECT_EQ(lines[0].Colour, ReceiveColour);
    EXPECT_EQ(lines[1].Flags, 0u);
    for (const char* file : {"Logs/Lintrel.log", "Logs/LintrelAppend.log"})
        EXPECT_NE(ReadFile(Home.File(file)).find("\t0000  ff ff ff ff 49 11"), std::string::npos) << file;
    // The packet dump keeps its bytes, masked as ever.
    EXPECT_EQ(ReadFile(Home.File("Logs/LastRecv0.bin")),
              std::string("\xff\xff\xff\xffI\x11Lintrel.de..", 18));

    // A long chunk: 64 lines, then the rest in one.
    Receive(w, std::string(4095, '\x01'));
    EXPECT_EQ(LogCount(), mark + 2 + 65);
    EXPECT_EQ(Texts().back(), "\xE2\x80\xA6 3071 more bytes");
    EXPECT_TRUE(StartsWith(Texts()[LogCount() - 2], "03f0  01 01"));

    // Off: the notice again.
    Item(cmShowBinaryAsHex)->trigger();
    Receive(w, Probe);
    EXPECT_EQ(Texts().back(), "<16 bytes received>");
    EXPECT_EQ(Lines().back().Flags, lfReplaceable);
}

TEST_F(MainWindowBinary, ANoticeRowShowsItsBytesUntilTheyAreNoLongerKept)
{
    TFormLintrel& w = Open();
    Receive(w, Probe);
    const int first = LogCount() - 1;
    ASSERT_EQ(Texts().back(), "<16 bytes received>");

    QMenu* menu = w.CreateLogMenu(first);
    EXPECT_EQ(Captions(menu), (QStringList{"&Copy\tCtrl+C", "Copy &Text Only", "Select &All\tCtrl+A", "-",
                                           "&Find\u2026\tCtrl+F", "Show &Bytes\u2026", "-",
                                           "&Undo Clear\tCtrl+Z", "C&lear Log"}));
    QAction* show = Action(menu, QStringLiteral("Show &Bytes\u2026"));
    ASSERT_NE(show, nullptr);
    EXPECT_TRUE(show->isEnabled());
    delete menu;
    // A text row has no bytes to show.
    menu = w.CreateLogMenu(0);
    EXPECT_FALSE(Captions(menu).join(QLatin1Char('|')).contains(QStringLiteral("Show &Bytes")));
    delete menu;

    TFormBytes* bytes = w.ShowBytes(first);
    ASSERT_NE(bytes, nullptr);
    EXPECT_TRUE(bytes->isVisible());
    EXPECT_FALSE(bytes->isModal());
    EXPECT_EQ(bytes->Text->toPlainText().toStdString(),
              "0000  ff ff ff ff 49 11 4c 69  6e 74 72 65 6c 00 64 65  ....I.Lintrel.de");
    EXPECT_TRUE(bytes->windowTitle().startsWith(QStringLiteral("16 bytes received at ")));
    bytes->close(); // deletes itself
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A double-click still copies the entry, the notice's text.
    QGuiApplication::clipboard()->clear();
    QTest::mouseDClick(w.LogList->viewport(), Qt::LeftButton, {}, w.LogList->ItemRect(first).center());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("<16 bytes received>"));

    // 256 notices later the first one's bytes are gone.
    for (int i = 0; i < 256; ++i) {
        Receive(w, "text between");
        Receive(w, std::string(1, '\x02'));
    }
    menu = w.CreateLogMenu(first);
    show = Action(menu, QStringLiteral("Show &Bytes\u2026 (no longer kept)"));
    ASSERT_NE(show, nullptr);
    EXPECT_FALSE(show->isEnabled());
    delete menu;
    EXPECT_EQ(w.ShowBytes(first), nullptr);
    EXPECT_NE(w.ShowBytes(first + 2), nullptr); // the second one is still there

    // The menu's Clear Log is Esc twice: the line emptied, the log cleared.
    QTest::keyClicks(w.CommandLine, QStringLiteral("half typed"));
    w.LogList->SetHorizontalExtent(900);
    menu = w.CreateLogMenu(0);
    Action(menu, QStringLiteral("C&lear Log"))->trigger();
    delete menu;
    EXPECT_TRUE(w.CommandLine->text().isEmpty());
    EXPECT_EQ(LogCount(), 0);
    EXPECT_EQ(w.LogList->Count(), 0);
    EXPECT_EQ(w.LogList->HorizontalExtent(), 0);
    EXPECT_EQ(w.ShowBytes(first), nullptr);
}

TEST_F(MainWindowRows, SeveralRowsAreCopiedAsShownOrAsTheirTexts)
{
    TFormLintrel& w = Open();
    QClipboard* clipboard = QGuiApplication::clipboard();
    AddLog(0xFFFFFF, "alpha\r\ncaf\xE9\r\n" + std::string(40, 'z'), 0);
    const int last = LogCount() - 1; // rows: hint, separator, alpha, café (Latin-1), zzz...
    const auto panel = [&](int row) {
        return ToDisplay(FormatPanelText(Log(), row, w.Settings.DisplayDeltaTime, w.Locale));
    };
    const QString hint = ToDisplay(Log().Entry(0).Text);

    // Shift+Down from the first row: two rows, as shown; a separator shows no time.
    w.LogList->setFocus();
    w.LogList->SetItemIndex(0);
    QTest::keyClick(w.LogList, Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(w.LogList, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), panel(0) + "\t" + hint + "\n\t-");

    // Every row through the codec on its own.
    w.LogList->SetItemIndex(2);
    QTest::keyClick(w.LogList, Qt::Key_End, Qt::ShiftModifier);
    QMenu* menu = w.CreateLogMenu(3);
    Action(menu, QStringLiteral("Copy &Text Only"))->trigger();
    delete menu;
    EXPECT_EQ(clipboard->text(), QString::fromUtf8("alpha\ncaf\u00e9\n") + QString(40, QLatin1Char('z')));
    menu = w.CreateLogMenu(3);
    Action(menu, QStringLiteral("&Copy\tCtrl+C"))->trigger();
    delete menu;
    EXPECT_EQ(clipboard->text(), panel(2) + "\talpha\n" + panel(3) + QString::fromUtf8("\tcaf\u00e9\n") +
                                     panel(4) + "\t" + QString(40, QLatin1Char('z')));

    // Without the time panel, as shown is the text alone.
    w.ExecuteMenuCommand(cmShowTimePanel);
    QTest::keyClick(w.LogList, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), QString::fromUtf8("alpha\ncaf\u00e9\n") + QString(40, QLatin1Char('z')));
    w.ExecuteMenuCommand(cmShowTimePanel);

    // One row: its entry's whole text, as ever.
    w.LogList->SetItemIndex(0);
    QTest::keyClick(w.LogList, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), hint);

    // Ctrl+A and the menu's Select All take every row.
    QTest::keyClick(w.LogList, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(w.LogList->SelectedCount(), LogCount());
    w.LogList->SetItemIndex(1);
    menu = w.CreateLogMenu(1);
    Action(menu, QStringLiteral("Select &All\tCtrl+A"))->trigger();
    delete menu;
    EXPECT_EQ(w.LogList->SelectionFirst(), 0);
    EXPECT_EQ(w.LogList->SelectionLast(), last);
}

// The intake follows the end as before; a range reaching down keeps its
// first row while its end follows, and one further up stays put.
TEST_F(MainWindowRows, TheEndIsFollowedWithARangeSelected)
{
    TFormLintrel& w = Open();
    for (int i = 0; i < 10; ++i)
        AddLog(0xFFFFFF, "line " + std::to_string(i), 0);
    w.LogList->SelectAll();
    AddLog(0xFFFFFF, "new", 0);
    EXPECT_EQ(w.LogList->SelectionFirst(), 0);
    EXPECT_EQ(w.LogList->SelectionLast(), LogCount() - 1);
    // A notice overwriting the last row leaves the rows as they are.
    AddLog(0xFFFFFF, "<1 bytes received>", lfReplaceable);
    AddLog(0xFFFFFF, "<2 bytes received>", lfReplaceable);
    EXPECT_EQ(w.LogList->SelectionFirst(), 0);
    EXPECT_EQ(w.LogList->SelectionLast(), LogCount() - 1);

    w.LogList->SetItemIndex(3);
    w.LogList->ExtendSelection(5);
    AddLog(0xFFFFFF, "newer", 0);
    EXPECT_EQ(w.LogList->SelectionFirst(), 3);
    EXPECT_EQ(w.LogList->SelectionLast(), 5);

    // Drawn upwards from the last row: the selection moves to the newest row.
    w.LogList->SetItemIndex(LogCount() - 1);
    w.LogList->ExtendSelection(LogCount() - 2);
    AddLog(0xFFFFFF, "newest", 0);
    EXPECT_EQ(w.LogList->SelectedCount(), 1);
    EXPECT_EQ(w.LogList->ItemIndex(), LogCount() - 1);
}

TEST_F(MainWindowFind, CtrlFOpensTheBarAndTypingFindsTheNextRow)
{
    TFormLintrel& w = Open();
    for (const char* line : {"one Needle", "two", "three needle", "four", "NEEDLE five"})
        AddLog(0xFFFFFF, line, 0);
    const int base = 2; // after the hint and its separator
    w.LogList->SetItemIndex(base + 1);

    Key(Qt::Key_F, Qt::ControlModifier);
    TLogFindBar& bar = *w.FindBar;
    ASSERT_TRUE(bar.isVisible());
    EXPECT_TRUE(bar.Field->hasFocus());
    // Above the command line, the log above it.
    EXPECT_EQ(bar.geometry().bottom() + 1, w.CommandLine->geometry().top());
    EXPECT_EQ(w.LogList->geometry().bottom() + 1, bar.geometry().top());

    QTest::keyClicks(bar.Field, QStringLiteral("needle"));
    EXPECT_EQ(w.LogList->ItemIndex(), base + 2);
    EXPECT_EQ(bar.Status->text(), QStringLiteral("2 of 3"));
    Key(Qt::Key_Return);
    EXPECT_EQ(w.LogList->ItemIndex(), base + 4);
    Key(Qt::Key_Return);
    EXPECT_EQ(w.LogList->ItemIndex(), base); // round the end
    Key(Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(w.LogList->ItemIndex(), base + 4);
    Key(Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(w.LogList->ItemIndex(), base + 2);
    EXPECT_EQ(bar.Status->text(), QStringLiteral("2 of 3"));

    bar.MatchCase->setChecked(true);
    EXPECT_EQ(w.LogList->ItemIndex(), base + 2);
    EXPECT_EQ(bar.Status->text(), QStringLiteral("1 of 1"));
    bar.Field->setText(QStringLiteral("Needle"));
    EXPECT_EQ(w.LogList->ItemIndex(), base);
    bar.Field->setText(QStringLiteral("absent"));
    EXPECT_EQ(bar.Status->text(), QStringLiteral("No matches"));
    EXPECT_EQ(w.LogList->ItemIndex(), base);

    // F3 from the log goes on with the bar's text.
    bar.MatchCase->setChecked(false);
    bar.Field->setText(QStringLiteral("needle"));
    w.LogList->setFocus();
    w.LogList->SetItemIndex(base + 3);
    Key(Qt::Key_F3);
    EXPECT_EQ(w.LogList->ItemIndex(), base + 4);
    EXPECT_TRUE(w.LogList->hasFocus());

    // Esc in the bar closes it and gives the keys back to the command line;
    // the log stays.
    bar.Field->setFocus();
    const int entries = LogCount();
    Key(Qt::Key_Escape);
    EXPECT_FALSE(bar.isVisible());
    EXPECT_TRUE(w.CommandLine->hasFocus());
    EXPECT_EQ(LogCount(), entries);
    EXPECT_EQ(w.LogList->geometry().bottom() + 1, w.CommandLine->geometry().top());

    // Ctrl+Shift+F keeps its meaning and opens no bar.
    Key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(bar.isVisible());
    // F3 with the bar closed opens it with its last text and goes on.
    Key(Qt::Key_F3);
    EXPECT_TRUE(bar.isVisible());
    EXPECT_EQ(w.LogList->ItemIndex(), base);
}

// A long log is searched a slice at a time: the window goes on answering
// (timers fire between the slices) and says so until the answer is there.
TEST_F(MainWindowFind, ALongLogIsSearchedInSlices)
{
    TFormLintrel& w = Open();
    {
        TLogBatch batch(*w.Intake);
        for (int i = 0; i < 200000; ++i)
            AddLog(0xFFFFFF, i == 150000 ? "the one" : "row " + std::to_string(i), 0);
    }
    w.LogList->SetItemIndex(160000);
    TLogFindBar& bar = *w.FindBar;
    bar.SliceRows = 256;
    bar.SliceMs = 0; // one clock check per 256 rows: many slices
    w.OpenFindBar();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(0);
    bar.Field->setText(QStringLiteral("THE ONE"));
    EXPECT_TRUE(bar.Searching());
    EXPECT_EQ(bar.Status->text(), QStringLiteral("searching\u2026"));
    EXPECT_EQ(w.LogList->ItemIndex(), 160000);
    ASSERT_TRUE(RunUntil([&] { return !bar.Searching(); }, 20000));
    EXPECT_GT(ticks, 10);
    EXPECT_EQ(w.LogList->ItemIndex(), 2 + 150000);
    EXPECT_EQ(bar.Status->text(), QStringLiteral("1 of 1"));

    // Lines that arrive meanwhile are judged too.
    AddLog(0xFFFFFF, "the one again", 0);
    ASSERT_TRUE(RunUntil([&] { return bar.Status->text() == QStringLiteral("1 of 2"); }, 5000));
    // A cleared log starts the search over.
    w.ClearLog();
    AddLog(0xFFFFFF, "and the one", 0);
    ASSERT_TRUE(RunUntil([&] { return bar.Status->text() == QStringLiteral("1 of 1"); }, 5000));
}

TEST_F(MainWindowTyping, KeysTypedInTheLogLandInTheCommandLine)
{
    TFormLintrel& w = Open();
    QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
    w.LogList->setFocus();
    ASSERT_TRUE(w.LogList->hasFocus());
    QTest::keyClicks(w.LogList, QStringLiteral("ab c"));
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("ab c"));
    EXPECT_TRUE(w.CommandLine->hasFocus());

    w.LogList->setFocus();
    Key(Qt::Key_Backspace);
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("ab "));
    w.LogList->setFocus();
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("ab pasted"));

    // The list's own keys stay with it.
    w.LogList->setFocus();
    w.LogList->SetItemIndex(1);
    Key(Qt::Key_Up);
    EXPECT_EQ(w.LogList->ItemIndex(), 0);
    Key(Qt::Key_End);
    EXPECT_EQ(w.LogList->ItemIndex(), 1);
    Key(Qt::Key_PageUp);
    EXPECT_EQ(w.LogList->ItemIndex(), 0);
    Key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Log().Entry(0).Text);
    EXPECT_TRUE(w.LogList->hasFocus());
    // Esc as ever: the command line first, then the log.
    Key(Qt::Key_Escape);
    EXPECT_TRUE(w.CommandLine->text().isEmpty());
    EXPECT_EQ(LogCount(), 2);
    EXPECT_TRUE(w.LogList->hasFocus());
}

TEST_F(MainWindowTyping, TheEmptyCommandLineSaysWhatALineWillDo)
{
    TFormLintrel& w = Open();
    const QString caption = w.windowTitle();
    EXPECT_EQ(w.CommandLine->placeholderText(),
              QStringLiteral("host:port, or scheme://user:password@host:port (TCP)"));
    EXPECT_EQ(w.CommandLine->palette().color(QPalette::PlaceholderText), QColor(0x80, 0x80, 0x80));
    Key(Qt::Key_F7);
    EXPECT_EQ(w.CommandLine->placeholderText(),
              QStringLiteral("host:port, or scheme://user:password@host:port (UDP)"));
    Key(Qt::Key_F8);

    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf);
        w.Settings.CRLFTerminateCommands = crlf;
        LoopbackTcpServer server;
        ConnectTcp(server);
        const QString target = QStringLiteral("line to send to 127.0.0.1:%1 (TCP), ").arg(server.Port());
        EXPECT_EQ(w.CommandLine->placeholderText(),
                  target + (crlf ? QStringLiteral("CR/LF appended") : QStringLiteral("no CR/LF appended")));
        // The option changed now counts from the next connection on.
        w.ExecuteMenuCommand(cmCrLfTerminated);
        EXPECT_EQ(w.CommandLine->placeholderText(),
                  target + (crlf ? QStringLiteral("CR/LF appended") : QStringLiteral("no CR/LF appended")));
        Key(Qt::Key_W, Qt::ControlModifier);
        EXPECT_EQ(w.CommandLine->placeholderText(),
                  QStringLiteral("host:port, or scheme://user:password@host:port (TCP)"));
    }
    EXPECT_EQ(w.windowTitle(), caption);
}

// Two connections alike but for their host each show their own.
TEST_F(MainWindowTyping, TheHintNamesTheHostOfEachConnection)
{
    TFormLintrel& w = Open();
    LoopbackTcpServer server;
    const QString port = QString::number(server.Port());
    int accepted = 0;
    for (const QString& host :
         {QStringLiteral("127.0.0.1"), QStringLiteral("localhost"), QStringLiteral("127.0.0.1")}) {
        SCOPED_TRACE(host.toStdString());
        TypeLine(host + ":" + port);
        ASSERT_TRUE(FinishAttempt());
        ASSERT_TRUE(w.Connected());
        ASSERT_TRUE(server.WaitForPeer(kLoopbackWait, ++accepted));
        EXPECT_EQ(w.CommandLine->placeholderText(),
                  QStringLiteral("line to send to %1:%2 (TCP), no CR/LF appended").arg(host, port));
        Key(Qt::Key_W, Qt::ControlModifier);
        ASSERT_TRUE(w.Controller->Idle());
    }
}
