#include "gui/lib/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

bool TQtWindowPlacement::GetPlacement(TWindowPlacement& placement)
{
    const Qt::WindowStates state = FWindow.windowState();
    placement.ShowCmd = state.testFlag(Qt::WindowMinimized) ? 2 : state.testFlag(Qt::WindowMaximized) ? 3 : 1;
    QRect normal = FWindow.normalGeometry();
    if (!normal.isValid())
        normal = FWindow.geometry();
    placement.Left = normal.x();
    placement.Top = normal.y();
    placement.Right = normal.x() + normal.width();
    placement.Bottom = normal.y() + normal.height();
    return true;
}

bool TQtWindowPlacement::SetPlacement(const TWindowPlacement& placement)
{
    const int width = placement.Right - placement.Left;
    const int height = placement.Bottom - placement.Top;
    if (width > 0 && height > 0)
        FWindow.setGeometry(placement.Left, placement.Top, width, height);
    Qt::WindowStates state = FWindow.windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (placement.ShowCmd == 2)
        state |= Qt::WindowMinimized;
    else if (placement.ShowCmd == 3)
        state |= Qt::WindowMaximized;
    FWindow.setWindowState(state);
    return true;
}

int TQtWindowPlacement::ScreenWidth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

int TQtWindowPlacement::ScreenHeight()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}
