// SPDX-License-Identifier: MIT
// The program entry: the command line, then one main window and the event loop.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "gui/app/Main.h"
#include "gui/app/ProgramStart.h"
#include "gui/lib/DvLibQt.h"
#include "gui/lib/MainIcon.h"
#include "gui/lib/QuitSignals.h"

namespace {

int Print(std::FILE* stream, const QString& text, int exitCode)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    // Help and version need no display, so the command line comes first.
    // The password variable leaves the environment before anything can be
    // started that would inherit it, and the target's password leaves the
    // command line as soon as it has been read.
    const std::optional<std::string> password = TakePasswordVariable();
    const TProgramOptions options = ParseProgramOptions(ProgramArguments(argc, argv), password);
    HideTargetPassword(argc, argv, options);
    switch (options.Action) {
    case TProgramAction::Help: {
        const QCoreApplication names(argc, argv); // the usage line names the program
        return Print(stdout, ProgramHelpText(), 0);
    }
    case TProgramAction::Version:
        return Print(stdout, ProgramVersionText(LocaleFormatsFromSystem()), 0);
    case TProgramAction::Error:
        return Print(stderr, ProgramErrorText(options.Error), UsageErrorExitCode);
    case TProgramAction::Run:
        break;
    }

    const std::unique_ptr<QApplication> app = OpenDisplay(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lintrel"));
    // Wayland matches the window to its desktop entry and icon by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral(LINTREL_APP_ID));
    QApplication::setWindowIcon(MainIcon());

    // In place before the window starts its logs: a signal that comes during
    // the start waits in the pipe until the event loop runs.
    TFormLintrel* running = nullptr;
    const TQuitSignals quitSignals([&running](int) {
        if (running != nullptr)
            running->QuitOnSignal();
    });

    TFormLintrel window(nullptr, options.Start);
    window.FreeLogOnClose = false; // the process ends right after the window
    running = &window;
    // The main window is a dialog underneath: its closing ends the program.
    QObject::connect(&window, &QDialog::finished, app.get(), &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}
