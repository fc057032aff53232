// The program entry: one main window and the event loop. No command-line
// argument is read.
#include <QApplication>

#include "gui/app/Main.h"
#include "gui/lib/MainIcon.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lintrel"));
    QApplication::setWindowIcon(MainIcon());

    TFormLintrel window;
    window.FreeLogOnClose = false; // the process ends right after the window
    // The main window is a dialog underneath: its closing ends the program.
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}
