// SPDX-License-Identifier: MIT
#pragma once
// The program's command line and the opening of the display: what happens
// before the main window exists.

#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "core/app/StartOptions.h"
#include "core/lib/DvLib.h"

class QApplication;

enum class TProgramAction {
    Run,     // open the window
    Help,    // print ProgramHelpText, exit 0
    Version, // print ProgramVersionText, exit 0
    Error,   // print the error, exit 2
};

inline constexpr int UsageErrorExitCode = 2;
inline constexpr int NoDisplayExitCode = 1;

struct TProgramOptions {
    TProgramAction Action = TProgramAction::Run;
    TStartOptions Start;
    QString Error;          // for Error: what was wrong, one line
    QString TargetArgument; // the target as the command line gave it
};

// The arguments as the program got them, its own name first. Qt's own options
// (-platform, -style, ...) are accepted and left for QApplication. password
// (LINTREL_PASSWORD) goes into a target that names a user and no password.
TProgramOptions ParseProgramOptions(const QStringList& arguments,
                                    const std::optional<std::string>& password = std::nullopt);
// Blanks the target's password in the program's own arguments once they are
// parsed: the process list shows them to every user.
void HideTargetPassword(int argc, char** argv, const TProgramOptions& options);
// The arguments of main as text.
QStringList ProgramArguments(int argc, char** argv);

// The option summary; its usage line names the program as it was started,
// so it wants an application object (a QCoreApplication will do).
QString ProgramHelpText();
// The product, the version and the build date, as the caption and the About
// box show them.
QString ProgramVersionText(const TLocaleFormats& locale);
// An error line and the hint that follows it.
QString ProgramErrorText(const QString& error);

// The application object. Without a display it does not return: it says so in
// one line on stderr and ends the program with NoDisplayExitCode.
std::unique_ptr<QApplication> OpenDisplay(int& argc, char** argv);
