// The program entry: one main window and the event loop. No command-line
// argument is read.
#include <QApplication>
#include <QIcon>

#include "gui/app/Main.h"

int main(int argc, char** argv)
{
    // The resources live in a static library: nothing else would pull them in.
    Q_INIT_RESOURCE(lintrel);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("lintrel"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/lintrel.png")));

    TFormLintrel window;
    window.FreeLogOnClose = false; // the process ends right after the window
    // The main window is a dialog underneath: its closing ends the program.
    QObject::connect(&window, &QDialog::finished, &app, &QCoreApplication::quit);
    window.show();
    return QApplication::exec();
}
