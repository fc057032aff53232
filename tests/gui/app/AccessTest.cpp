// SPDX-License-Identifier: MIT
// The window for the keyboard alone and for screen readers: names, access
// keys, items greyed while they would do nothing, and what the window says
// once the server has gone.
#include <QAccessible>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "core/net/LookupPool.h"
#include "gui/app/LogFindBar.h"
#include "gui/app/LogRendering.h"
#include "gui/app/MainFixture.h"
#include "gui/lib/TextCodec.h"

namespace {

// The items that need a connection, or none.
constexpr TCommandId ConnectionItems[] = {cmDisconnect, cmReconnect,       cmHttpRequest,
                                          cmFtpLogin,   cmIrcLogin,        cmSourcePing,
                                          cmSourceInfo, cmSourceChallenge, cmStartTls};

class MainWindowAccess : public MainWindowFixture {
protected:
    // Whether each of those items is enabled now.
    std::map<TCommandId, bool> Enabled() const
    {
        std::map<TCommandId, bool> enabled;
        for (TCommandId id : ConnectionItems)
            enabled[id] = Item(id)->isEnabled();
        return enabled;
    }
    // The states where only these are enabled.
    static std::map<TCommandId, bool> Only(std::initializer_list<TCommandId> ids)
    {
        std::map<TCommandId, bool> enabled;
        for (TCommandId id : ConnectionItems)
            enabled[id] = std::find(ids.begin(), ids.end(), id) != ids.end();
        return enabled;
    }
};

// The letter after "&", lower case; none without one.
QChar AccessKey(const QString& caption)
{
    const qsizetype at = caption.indexOf(QLatin1Char('&'));
    return at >= 0 && at + 1 < caption.size() ? caption.at(at + 1).toLower() : QChar();
}

// Every item but the separators has one, and no two items of one menu share it.
void ExpectAccessKeysUnique(const QList<QAction*>& items, const std::string& menu)
{
    QSet<QChar> keys;
    for (const QAction* item : items) {
        if (item->isSeparator())
            continue;
        const QChar key = AccessKey(item->text());
        EXPECT_FALSE(key.isNull()) << menu << ": " << item->text().toStdString();
        EXPECT_FALSE(keys.contains(key)) << menu << ": " << item->text().toStdString();
        keys.insert(key);
    }
}

TEST_F(MainWindowAccess, EveryMenuItemHasAnAccessKeyOfItsOwn)
{
    TFormLintrel& w = Open();
    const QList<QAction*> top = w.MainMenu->actions();
    ExpectAccessKeysUnique(top, "menu bar");
    for (const QAction* menu : top)
        ExpectAccessKeysUnique(menu->menu()->actions(), menu->text().toStdString());
    // The log's menu with every item it can hold: a byte-count notice row.
    std::string chunk = std::string("\x01\x02", 2) + '\0';
    OnIoThread([&] { w.Engine->OnData(nullptr, chunk.data(), 2); });
    w.LogList->SetItemIndex(LogCount() - 1);
    QMenu* menu = w.CreateLogMenu(LogCount() - 1);
    ASSERT_EQ(menu->actions().size(), 9);
    ExpectAccessKeysUnique(menu->actions(), "log");
    // "U" is the Undo Clear's.
    int undo = 0;
    for (const QAction* item : menu->actions())
        if (AccessKey(item->text()) == QLatin1Char('u'))
            undo += item->text().contains(QStringLiteral("Undo Clear"));
    EXPECT_EQ(undo, 1);
    delete menu;
    // The captions are the tables' texts with the marks.
    for (int id = cmAbout; id <= cmUseTls; ++id) {
        const QAction* item = Item(static_cast<TCommandId>(id));
        ASSERT_NE(item, nullptr) << id;
        EXPECT_EQ(item->text(), QString::fromUtf8(MenuEntryOf(item)->Caption)) << id;
    }
}

TEST_F(MainWindowAccess, CtrlQQuitsAsAltQDoes)
{
    TFormLintrel& w = Open();
    QSignalSpy finished(&w, &QDialog::finished);
    Key(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(finished.count(), 1);
}

// Idle, connecting, connected, the server gone, idle again: what needs a
// connection is greyed whenever it would do nothing.
TEST_F(MainWindowAccess, ItemsThatNeedAConnectionAreGreyedWhenTheyWouldDoNothing)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    // Idle, no last server: nothing to disconnect or reconnect to.
    EXPECT_EQ(Enabled(), Only({}));
    // A key of a greyed item does nothing either, in the command line too.
    QTest::keyClicks(w.CommandLine, QStringLiteral("abc"));
    Key(Qt::Key_H, Qt::ControlModifier);
    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("abc"));
    w.CommandLine->clear();

    // Connecting: only Disconnect (which cancels).
    auto never = std::make_shared<TLookup>();
    w.Controller->PrepareConnector = [&](TNetConnectorIrc& c) {
        c.StartLookup = [never](const std::string&, int) { return never; };
    };
    TypeLine(QStringLiteral("slow.test:%1").arg(server.Port()));
    ASSERT_TRUE(w.Controller->Connecting());
    EXPECT_EQ(Enabled(), Only({cmDisconnect}));
    Key(Qt::Key_W, Qt::ControlModifier);
    ASSERT_TRUE(w.Controller->Idle());
    // Idle with a last server: Reconnect.
    EXPECT_EQ(Enabled(), Only({cmReconnect}));
    w.Controller->PrepareConnector = nullptr;

    ConnectTcp(server);
    EXPECT_EQ(Enabled(), Only({cmDisconnect, cmHttpRequest, cmFtpLogin, cmIrcLogin, cmSourcePing,
                               cmSourceInfo, cmSourceChallenge, cmStartTls}));
    const QString connectedHint = w.CommandLine->placeholderText();
    EXPECT_TRUE(connectedHint.startsWith(QStringLiteral("line to send to 127.0.0.1:")))
        << connectedHint.toStdString();

    // The server closes: the hint says so and Reconnect comes back; a line
    // typed still goes out.
    const int from = LogCount();
    ASSERT_TRUE(server.Close());
    ASSERT_TRUE(WaitForEntry(ClosedByServerText, from));
    EXPECT_EQ(w.CommandLine->placeholderText(),
              QString::fromUtf8("closed by the server \u2014 Ctrl+W ends, Ctrl+R reconnects"));
    EXPECT_EQ(w.CommandLine->accessibleDescription(), w.CommandLine->placeholderText());
    EXPECT_EQ(Enabled(), Only({cmDisconnect, cmReconnect, cmHttpRequest, cmFtpLogin, cmIrcLogin, cmSourcePing,
                               cmSourceInfo, cmSourceChallenge, cmStartTls}));
    TypeLine(QStringLiteral("after"));
    EXPECT_EQ(Texts().back(), "after");

    // Ctrl+R ends that connection where the log shows it and makes a new one.
    Key(Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(w.Connected());
    const std::vector<std::string> texts = Texts(from);
    const auto ended = std::find(texts.begin(), texts.end(), "Connection terminated");
    ASSERT_NE(ended, texts.end());
    EXPECT_EQ(*(ended + 1), "-");
    EXPECT_TRUE(StartsWith(*(ended + 2), "Starting connection attempt to server: 127.0.0.1:"));
    EXPECT_EQ(w.CommandLine->placeholderText(), connectedHint);
    EXPECT_EQ(Enabled(), Only({cmDisconnect, cmHttpRequest, cmFtpLogin, cmIrcLogin, cmSourcePing,
                               cmSourceInfo, cmSourceChallenge, cmStartTls}));

    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(Enabled(), Only({cmReconnect}));
}

// A reset connection cannot be shut down cleanly: Ctrl+W still ends it with
// "Connection terminated" and the separator, after the error line.
TEST_F(MainWindowAccess, CtrlWAfterAResetEndsWhereTheLogShowsIt)
{
    LoopbackTcpServer server;
    TFormLintrel& w = Open();
    ConnectTcp(server);
    const int from = LogCount();
    ASSERT_TRUE(server.Reset());
    ASSERT_TRUE(WaitForEntry(ResetByServerText, from));
    EXPECT_EQ(w.CommandLine->placeholderText(),
              QString::fromUtf8("reset by the server \u2014 Ctrl+W ends, Ctrl+R reconnects"));
    Key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_TRUE(w.Controller->Idle());
    const std::vector<std::string> tail = Texts(LogCount() - 2);
    EXPECT_EQ(tail, (std::vector<std::string>{"Connection terminated", "-"}));
    EXPECT_EQ(Lines(LogCount() - 2)[1].Flags & lfSeparator, lfSeparator);
}

// A refused target comes back with Up, to be put right.
TEST_F(MainWindowAccess, UpBringsBackARefusedTarget)
{
    TFormLintrel& w = Open();
    TypeLine(QStringLiteral("127.0.0.1:99999"));
    EXPECT_TRUE(w.CommandLine->text().isEmpty());
    Key(Qt::Key_Up);
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("127.0.0.1:99999"));
    w.CommandLine->clear();
    TypeLine(QStringLiteral("bob:secret@127.0.0.1:99999"));
    Key(Qt::Key_Up);
    EXPECT_EQ(w.CommandLine->text(), QStringLiteral("127.0.0.1:99999")) << "a password never enters the list";
}

TEST_F(MainWindowAccess, ReadersSeeNamedControlsAndTheRowsAsShown)
{
    TFormLintrel& w = Open();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), w.windowTitle());

    QAccessibleInterface* line = QAccessible::queryAccessibleInterface(w.CommandLine);
    EXPECT_EQ(line->text(QAccessible::Name), QStringLiteral("Command line"));
    EXPECT_EQ(line->text(QAccessible::Description), w.CommandLine->placeholderText());
    EXPECT_FALSE(line->text(QAccessible::Description).isEmpty());

    QAccessibleInterface* log = QAccessible::queryAccessibleInterface(w.LogList);
    EXPECT_EQ(log->role(), QAccessible::List);
    EXPECT_EQ(log->text(QAccessible::Name), QStringLiteral("Log"));
    EXPECT_FALSE(log->text(QAccessible::Description).isEmpty());
    ASSERT_EQ(log->childCount(), 2);
    // Each row as it shows: the time panel's text, a TAB, the text.
    const QString panel = ToDisplay(FormatPanelText(*w.EventLog, 0, false, w.Locale));
    EXPECT_EQ(log->child(0)->text(QAccessible::Name),
              panel + QLatin1Char('\t') + ToDisplay(Log().Entry(0).Text));
    EXPECT_EQ(log->child(1)->text(QAccessible::Name), QStringLiteral("\t-"));
    w.ExecuteMenuCommand(cmShowTimePanel);
    EXPECT_EQ(log->child(0)->text(QAccessible::Name), ToDisplay(Log().Entry(0).Text));

    w.OpenFindBar();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(w.FindBar->Field)->text(QAccessible::Name),
              QStringLiteral("Find"));
    EXPECT_FALSE(w.FindBar->Field->accessibleDescription().isEmpty());
    EXPECT_EQ(w.FindBar->Status->accessibleName(), QStringLiteral("Matches"));
}

// Tab goes down the window through every control of the find bar and back.
TEST_F(MainWindowAccess, TabReachesEveryControlOfTheFindBar)
{
    TFormLintrel& w = Open();
    w.OpenFindBar();
    ASSERT_EQ(QApplication::focusWidget(), w.FindBar->Field);
    const std::vector<QWidget*> order = {
        w.FindBar->PreviousButton, w.FindBar->NextButton, w.FindBar->MatchCase,
        w.FindBar->CloseButton,    w.CommandLine,         w.LogList,
        w.FindBar->Field};
    for (std::size_t i = 0; i < order.size(); ++i) {
        Key(Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), order[i]) << "after " << i + 1 << " tabs";
    }
    // Space ticks Match case from the keyboard; Enter presses a button.
    w.FindBar->MatchCase->setFocus();
    Key(Qt::Key_Space);
    EXPECT_TRUE(w.FindBar->MatchCase->isChecked());
    w.FindBar->CloseButton->setFocus();
    Key(Qt::Key_Return);
    EXPECT_TRUE(w.FindBar->isHidden());
    EXPECT_TRUE(w.CommandLine->hasFocus());
}

// The composer's Host header names an IPv6 address in brackets, with the port.
TEST_F(MainWindowAccess, ComposerHostOfAnIpv6Connection)
{
    LoopbackTcpServer server(16, AF_INET6);
    if (server.Port() == 0)
        GTEST_SKIP() << "no IPv6 loopback";
    TFormLintrel& w = Open();
    TypeLine(QStringLiteral("[::1]:%1").arg(server.Port()));
    ASSERT_TRUE(FinishAttempt());
    ASSERT_TRUE(w.Connected());
    std::string preset;
    TFormHttpRequest::ShownHook = [&](TFormHttpRequest& form) {
        preset = form.FieldText(2);
        form.reject();
    };
    Key(Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(preset, "[::1]:" + std::to_string(server.Port()));
}

} // namespace
