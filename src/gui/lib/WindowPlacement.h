// SPDX-License-Identifier: MIT
#pragma once
// A top-level widget as the settings store sees it: show state 1/2/3, the
// normal rectangle, the primary screen's size.

#include <QMargins>
#include <QRect>

#include "core/lib/Placement.h"

class QWidget;

// Where a window whose client area is `client` and whose frame adds `frame`
// around it ends when it must lie inside `workArea`: shrunk only where it is
// larger than the work area, then moved in by the least distance.
QRect FitToWorkArea(const QRect& client, const QMargins& frame, const QRect& workArea);

class TQtWindowPlacement : public IWindowPlacement {
public:
    explicit TQtWindowPlacement(QWidget& window) : FWindow(window) {}

    bool GetPlacement(TWindowPlacement& placement) override;
    // The normal rectangle is brought inside the work area of its screen
    // first: a placement that does not fit (a saved one from another screen
    // size, or the default with a large scale factor) would leave the title
    // bar or the command line out of reach.
    bool SetPlacement(const TWindowPlacement& placement) override;
    int ScreenWidth() override;
    int ScreenHeight() override;

    // Brings the whole window, frame included, inside the work area once the
    // window manager has framed it, which is known only after the window is
    // shown. The window calls it when shown; it acts on the first show only.
    void FitFrameOnFirstShow();

private:
    void FitFrame(int triesLeft);

    QWidget& FWindow;
    bool FFrameChecked = false;
};
