// SPDX-License-Identifier: MIT
#pragma once
// A real main window in a temporary LINTREL_HOME, with every modal dialog
// answered through its seam and the Control key faked.

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/IoLoop.h"
#include "gui/GuiTest.h"
#include "gui/app/LogRendering.h"
#include "gui/app/Main.h"
#include "gui/http/HttpRequest.h"
#include "gui/lib/DvAboutBox.h"
#include "gui/lib/DvDialogs.h"
#include "gui/lib/DvLibQt.h"
#include "support/LoopbackServer.h"
#include "support/TempDir.h"

// The default colours of a fresh settings file.
inline constexpr TColour ConnectColour = 0x00FF00;
inline constexpr TColour ReceiveColour = 0x00FFFF;
inline constexpr TColour SendColour = 0xFFFFFF;
inline constexpr TColour ErrorColour = 0xAF91FF;

struct TLoggedLine {
    std::string Text;
    TColour Colour = 0;
    std::uint32_t Flags = 0;
};

struct TAskedInput {
    std::string Prompt;
    std::string Value; // the prefilled value
    bool Masked = false;
};

struct TInputAnswer {
    bool Ok = true;
    std::string Value;
};

struct TShownMessage {
    std::string Text;
    std::string Caption;
    std::uint32_t Flags = 0;
    QWidget* Owner = nullptr;
};

class MainWindowFixture : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        setenv("LINTREL_HOME", Home.Path().c_str(), 1);
        MessageBoxHook = [this](const std::string& text, const std::string& caption, std::uint32_t flags,
                                QWidget* owner) {
            Messages.push_back({text, caption, flags, owner});
        };
        YesNoBoxHook = [this](const std::string& text, const std::string& caption, QWidget* owner) {
            Questions.push_back({text, caption, 0, owner});
            return YesAnswer;
        };
        InputDialogAnswer = [this](const std::string& prompt, std::string& value, const std::string&,
                                   bool masked) {
            Asked.push_back({prompt, value, masked});
            if (Answers.empty())
                return false;
            const TInputAnswer answer = Answers.front();
            Answers.pop_front();
            if (answer.Ok)
                value = answer.Value;
            return answer.Ok;
        };
    }

    void TearDown() override
    {
        Window.reset();
        unsetenv("LINTREL_HOME");
        GuiTest::TearDown();
    }

    // Settings written before the window starts.
    void WriteIni(const std::string& text) { ASSERT_TRUE(WriteFile(Home.File("lintrel.ini"), text)); }
    std::string ReadIni() const { return ReadFile(Home.File("lintrel.ini")); }

    TFormLintrel& Open(const TStartOptions& start = {})
    {
        Window = std::make_unique<TFormLintrel>(nullptr, start);
        Window->ControlKeyQuery = [this] { return ControlHeld; };
        Window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Window.get()));
        Window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Window.get()));
        return *Window;
    }

    // Closes and destroys the window (the shutdown writes the settings).
    void Close() { Window.reset(); }

    void TypeLine(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClicks(Window->CommandLine, text);
        QTest::keyClick(Window->CommandLine, Qt::Key_Return, modifiers);
    }

    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Window->CommandLine;
        QTest::keyClick(target, key, modifiers);
    }

    // The log as the window shows it, brought up to date with what the I/O
    // thread stored so far.
    const TEventLogView& Log() const
    {
        Window->SyncWithEngine();
        return *Window->LogView;
    }
    int LogCount() const { return Log().Count(); }
    // A line stored as the I/O thread stores every line, and shown.
    void AddLog(TColour colour, const std::string& text, std::uint32_t flags)
    {
        OnIoThread([&] { Window->Intake->AddLogText(colour, text, flags, 0); });
        Window->SyncWithEngine();
    }
    // Runs f on the I/O thread, where the engine, the connector and the
    // intake live, and returns once it has run.
    void OnIoThread(const std::function<void()>& f) const { Window->Loop->Call(f); }
    // What the I/O thread waits for on the connection's behalf.
    TWaitSet Watched() const
    {
        TWaitSet watched;
        OnIoThread([&] { watched = Window->Engine->Watched(); });
        return watched;
    }
    // The connection's socket; -1 without one.
    int ConnectorSocket() const
    {
        int socket = -1;
        OnIoThread([&] {
            if (Window->Engine->Connector() != nullptr)
                socket = Window->Engine->Connector()->Socket;
        });
        return socket;
    }

    std::vector<TLoggedLine> Lines(int from = 0) const
    {
        std::vector<TLoggedLine> lines;
        const TEventLogView& log = Log();
        for (int i = from; i < log.Count(); ++i) {
            const TLogEntry e = log.Entry(i);
            lines.push_back({std::string(e.Text), e.Colour, e.Flags});
        }
        return lines;
    }

    std::vector<std::string> Texts(int from = 0) const
    {
        std::vector<std::string> texts;
        for (const TLoggedLine& line : Lines(from))
            texts.push_back(line.Text);
        return texts;
    }

    int FindEntry(const std::string& text, int from = 0) const
    {
        const TEventLogView& log = Log();
        for (int i = from; i < log.Count(); ++i)
            if (log.Entry(i).Text == text)
                return i;
        return -1;
    }

    // Runs the event loop (and so the poll timer) until the entry shows.
    bool WaitForEntry(const std::string& text, int from = 0, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return FindEntry(text, from) >= 0; }, timeoutMs);
    }

    // Runs a real event loop (QTest::qWaitFor sleeps between its rounds,
    // which would pace the polls) until done() holds or the time is up.
    static bool RunUntil(const std::function<bool()>& done, int timeoutMs)
    {
        QEventLoop loop;
        QTimer check;
        check.setInterval(5);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        check.start();
        if (!done())
            loop.exec();
        return done();
    }

    // Runs the event loop until the attempt begun by a target has ended.
    bool FinishAttempt(int timeoutMs = 5000)
    {
        return RunUntil([&] { return !Window->Controller->Connecting(); }, timeoutMs);
    }

    // Connects through the command line and waits for the server's side.
    void ConnectTcp(LoopbackTcpServer& server)
    {
        TypeLine(QStringLiteral("127.0.0.1:%1").arg(server.Port()));
        ASSERT_TRUE(FinishAttempt());
        ASSERT_TRUE(Window->Connected());
        ASSERT_TRUE(server.WaitForPeer());
    }

    QAction* Item(TCommandId id) const { return Window->MainMenu->FindItem(id); }

    TempDir Home;
    std::unique_ptr<TFormLintrel> Window;
    bool ControlHeld = false;
    std::vector<TShownMessage> Messages;
    std::vector<TShownMessage> Questions; // asked with Yes and No
    bool YesAnswer = false;
    std::vector<TAskedInput> Asked;
    std::deque<TInputAnswer> Answers;
};

inline bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}
