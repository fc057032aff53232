// SPDX-License-Identifier: MIT
// What the window shows of the log while the I/O thread fills it: a clear
// takes exactly the rows shown and can be undone, the view that does not
// follow says how much came below, the memory limit, and the last line of a
// run that has not ended yet.
#include <QLabel>
#include <QMenu>

#include "gui/app/MainFixture.h"

using MainWindowLogView = MainWindowFixture;

namespace {

QAction* ActionNamed(const QMenu* menu, const QString& prefix)
{
    for (QAction* action : menu->actions())
        if (action->text().remove(QLatin1Char('&')).startsWith(prefix))
            return action;
    return nullptr;
}

} // namespace

// Esc takes the rows the window showed; what the I/O thread stored after the
// list's last look stays.
TEST_F(MainWindowLogView, EscClearsExactlyTheRowsShown)
{
    TFormLintrel& w = Open();
    AddLog(0xFFFFFF, "shown", 0);
    OnIoThread([&] { w.Intake->AddLogText(0xFFFFFF, "not shown yet", 0, 0); });
    EXPECT_EQ(w.LogList->Count(), 3); // the hint, the separator, "shown"
    Key(Qt::Key_Escape);
    EXPECT_EQ(Texts(), std::vector<std::string>{"not shown yet"});
    EXPECT_EQ(w.LogList->Count(), 1);
}

TEST_F(MainWindowLogView, CtrlZAndTheMenuBringTheClearedRowsBack)
{
    TFormLintrel& w = Open();
    AddLog(0xFFFFFF, std::string(60, 'w'), 0);
    const std::vector<std::string> before = Texts();
    const int extent = w.LogList->HorizontalExtent();
    Key(Qt::Key_Escape);
    ASSERT_EQ(LogCount(), 0);
    EXPECT_EQ(w.CommandLine->placeholderText().toStdString(), ClearedHintText);
    AddLog(0xFFFFFF, "after the clear", 0);

    Key(Qt::Key_Z, Qt::ControlModifier);
    std::vector<std::string> expected = before;
    expected.push_back("after the clear");
    EXPECT_EQ(Texts(), expected);
    EXPECT_EQ(w.LogList->Count(), static_cast<int>(expected.size()));
    EXPECT_EQ(w.LogList->HorizontalExtent(), extent); // the widest line is back too
    EXPECT_NE(w.CommandLine->placeholderText().toStdString(), ClearedHintText);
    // Once is all: nothing more comes back.
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Texts(), expected);

    // The same from the log's menu; with text in the command line Ctrl+Z is
    // the line's own undo.
    Key(Qt::Key_Escape);
    QMenu* menu = w.CreateLogMenu(-1);
    QAction* undo = ActionNamed(menu, QStringLiteral("Undo Clear"));
    ASSERT_NE(undo, nullptr);
    EXPECT_TRUE(undo->isEnabled());
    QTest::keyClicks(w.CommandLine, QStringLiteral("ab"));
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(LogCount(), 0);
    EXPECT_TRUE(w.CommandLine->text().isEmpty()); // the line took back its typing
    undo->trigger();
    EXPECT_EQ(Texts(), expected);
    delete menu;
    menu = w.CreateLogMenu(-1);
    EXPECT_FALSE(ActionNamed(menu, QStringLiteral("Undo Clear"))->isEnabled());
    delete menu;
}

// The next connection ends what an undo could bring back.
TEST_F(MainWindowLogView, TheNextConnectionForgetsTheClearedRows)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    Key(Qt::Key_Escape);
    EXPECT_TRUE(w.Controller->Connection().CanUndoClear);
    ConnectTcp(server);
    EXPECT_FALSE(w.Controller->Connection().CanUndoClear);
    const int count = LogCount();
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(LogCount(), count);
}

TEST_F(MainWindowLogView, AViewThatDoesNotFollowSaysHowManyLinesCameBelow)
{
    TFormLintrel& w = Open();
    for (int i = 0; i < 50; ++i)
        AddLog(0xFFFFFF, "line " + std::to_string(i), 0);
    ASSERT_FALSE(w.NewLinesMarker->isVisible());
    w.LogList->SetItemIndex(10); // the user looks further up
    for (int i = 0; i < 7; ++i)
        AddLog(0xFFFFFF, "more " + std::to_string(i), 0);
    ASSERT_TRUE(w.NewLinesMarker->isVisible());
    EXPECT_EQ(w.NewLinesMarker->text(), QStringLiteral("7 new lines below \u2014 End"));
    EXPECT_EQ(w.LogList->ItemIndex(), 10);

    // A click follows again.
    QTest::mouseClick(w.NewLinesMarker, Qt::LeftButton);
    EXPECT_FALSE(w.NewLinesMarker->isVisible());
    EXPECT_EQ(w.LogList->ItemIndex(), w.LogList->Count() - 1);
    AddLog(0xFFFFFF, "followed", 0);
    EXPECT_EQ(w.LogList->ItemIndex(), w.LogList->Count() - 1);

    // So does End in the log.
    w.LogList->SetItemIndex(3);
    AddLog(0xFFFFFF, "one more", 0);
    EXPECT_EQ(w.NewLinesMarker->text(), QStringLiteral("1 new line below \u2014 End"));
    w.LogList->setFocus();
    QTest::keyClick(w.LogList, Qt::Key_End);
    EXPECT_FALSE(w.NewLinesMarker->isVisible());
}

TEST_F(MainWindowLogView, MemoryLimitIsAskedForAndSaved)
{
    TFormLintrel& w = Open();
    EXPECT_EQ(w.Settings.LogMemoryLimitMB, DefaultLogMemoryLimitMB());
    EXPECT_GE(DefaultLogMemoryLimitMB(), 256);
    Answers.push_back({true, "300"});
    Item(cmLogMemoryLimit)->trigger();
    ASSERT_EQ(Asked.size(), 1u);
    EXPECT_EQ(Asked[0].Prompt, MemoryLimitPrompt);
    EXPECT_EQ(Asked[0].Value, std::to_string(DefaultLogMemoryLimitMB()));
    EXPECT_EQ(w.Settings.LogMemoryLimitMB, 300);
    std::size_t limit = 0;
    OnIoThread([&] { limit = w.EventLog->MemoryLimit(); });
    EXPECT_EQ(limit, std::size_t{300} << 20);

    // Not a number: one error line, the limit stays.
    Answers.push_back({true, "lots"});
    Item(cmLogMemoryLimit)->trigger();
    EXPECT_EQ(Texts().back(), "Not a number of megabytes: lots");
    EXPECT_EQ(Lines().back().Colour, ErrorColour);
    EXPECT_EQ(w.Settings.LogMemoryLimitMB, 300);
    Answers.push_back({true, "0"}); // no limit
    Item(cmLogMemoryLimit)->trigger();
    OnIoThread([&] { limit = w.EventLog->MemoryLimit(); });
    EXPECT_EQ(limit, 0u);
    Close();
    EXPECT_NE(ReadIni().find("LogMemoryLimitMB=0"), std::string::npos);

    WriteIni("[General]\nLogMemoryLimitMB=512\n");
    Open();
    OnIoThread([&] { limit = Window->EventLog->MemoryLimit(); });
    EXPECT_EQ(limit, std::size_t{512} << 20);
}

// A line that has not ended when the program quits is stored all the same,
// in the list's place and both files.
TEST_F(MainWindowLogView, QuitStoresALineThatHasNotEnded)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    ConnectTcp(server);
    ASSERT_TRUE(server.Send("whole\r\nhalf a li"));
    ASSERT_TRUE(RunUntil([&] { return w.Controller->BytesReceived() == 16; }, 5000));
    ASSERT_TRUE(WaitForEntry("whole"));
    Key(Qt::Key_Q, Qt::AltModifier);
    Close();
    for (const char* name : {"Logs/Lintrel.log", "Logs/LintrelAppend.log"})
        EXPECT_NE(ReadFile(Home.File(name)).find("\thalf a li\r\n"), std::string::npos) << name;
}
