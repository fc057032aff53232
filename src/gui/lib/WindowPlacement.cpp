// SPDX-License-Identifier: MIT
#include "gui/lib/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>

// Saves and restores a window's show state and normal rectangle, and keeps the window with its
// frame inside a screen's work area. SetPlacement fits the rectangle with whatever margins are
// known at that time, then FitFrameOnFirstShow starts FitFrame, which polls until the frame
// appears and fits again. Both go through FitToWorkArea, and both leave the position alone on
// Wayland.
QRect FitToWorkArea(const QRect& client, const QMargins& frame, const QRect& workArea)
{
    const int roomWidth = workArea.width() - frame.left() - frame.right();
    const int roomHeight = workArea.height() - frame.top() - frame.bottom();
    const int width = std::max(1, std::min(client.width(), roomWidth));
    const int height = std::max(1, std::min(client.height(), roomHeight));
    const int minLeft = workArea.x() + frame.left();
    const int minTop = workArea.y() + frame.top();
    // With a work area 1920 wide from 0, 5-pixel side frames and a client 800 wide, the limit is
    // 1115, so x = 1500 becomes 1115. The outer max keeps the bounds in order for std::clamp when
    // the frame leaves no room.
    const int maxLeft = std::max(minLeft, workArea.x() + workArea.width() - frame.right() - width);
    const int maxTop = std::max(minTop, workArea.y() + workArea.height() - frame.bottom() - height);
    return {std::clamp(client.x(), minLeft, maxLeft), std::clamp(client.y(), minTop, maxTop), width, height};
}

namespace {

// The work area of the screen that holds the rectangle's centre, so a window
// kept on a second monitor stays there; the primary screen's otherwise.
QRect WorkAreaFor(const QRect& rect)
{
    const QScreen* screen = QGuiApplication::screenAt(rect.center());
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QMargins FrameMargins(const QRect& frame, const QRect& inner)
{
    // QRect's right() and bottom() lie one pixel inside the true edge, but the differences cancel
    // that out.
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

// Wayland lets no program place its windows.
bool MayPlaceWindows()
{
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

} // namespace

bool TQtWindowPlacement::GetPlacement(TWindowPlacement& placement)
{
    const Qt::WindowStates state = FWindow.windowState();
    placement.ShowCmd = state.testFlag(Qt::WindowMinimized) ? 2 : state.testFlag(Qt::WindowMaximized) ? 3 : 1;
    QRect normal = FWindow.normalGeometry();
    if (!normal.isValid())
        normal = FWindow.geometry();
    placement.Left = normal.x();
    placement.Top = normal.y();
    // One past the last pixel, unlike QRect::right(), so SetPlacement gets the width back as Right
    // - Left.
    placement.Right = normal.x() + normal.width();
    placement.Bottom = normal.y() + normal.height();
    return true;
}

bool TQtWindowPlacement::SetPlacement(const TWindowPlacement& placement)
{
    const int width = placement.Right - placement.Left;
    const int height = placement.Bottom - placement.Top;
    // An empty or inverted rectangle leaves the geometry as it is; the show state below still
    // applies.
    if (width > 0 && height > 0) {
        QRect normal(placement.Left, placement.Top, width, height);
        const QRect work = WorkAreaFor(normal);
        if (work.isValid() && MayPlaceWindows()) {
            // Before the first show the frame is not known yet (no margins):
            // FitFrameOnFirstShow finishes the job.
            normal = FitToWorkArea(normal, FrameMargins(FWindow.frameGeometry(), FWindow.geometry()), work);
        }
        FWindow.setGeometry(normal);
    }
    // Other flags, such as full screen, survive; any ShowCmd but 2 or 3 ends as neither minimized
    // nor maximized.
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

void TQtWindowPlacement::FitFrameOnFirstShow()
{
    if (FFrameChecked)
        return;
    // Set before FitFrame checks anything, so a call while the window is hidden uses up the only
    // attempt.
    FFrameChecked = true;
    // The window manager frames a new window a moment after it is mapped and
    // tells no event when it has; look for the frame for up to a second.
    FitFrame(50);
}

void TQtWindowPlacement::FitFrame(int triesLeft)
{
    if (!FWindow.isVisible() || !MayPlaceWindows())
        return;
    if (FWindow.windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    const QRect frame = FWindow.frameGeometry();
    const QRect inner = FWindow.geometry();
    // Equal rectangles mean no frame yet: 50 tries 20 ms apart make the second. After the last try
    // the window is fitted with zero margins.
    if (frame == inner && triesLeft > 0) {
        QTimer::singleShot(20, &FWindow, [this, triesLeft] { FitFrame(triesLeft - 1); });
        return;
    }
    const QRect work = WorkAreaFor(frame);
    if (!work.isValid())
        return;
    const QRect fitted = FitToWorkArea(inner, FrameMargins(frame, inner), work);
    if (fitted != inner)
        FWindow.setGeometry(fitted);
}
