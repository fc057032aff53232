#pragma once
// A top-level widget as the settings store sees it: show state 1/2/3, the
// normal rectangle, the primary screen's size.

#include "core/lib/DvIni.h"

class QWidget;

class TQtWindowPlacement : public IWindowPlacement {
public:
    explicit TQtWindowPlacement(QWidget& window) : FWindow(window) {}

    bool GetPlacement(TWindowPlacement& placement) override;
    bool SetPlacement(const TWindowPlacement& placement) override;
    int ScreenWidth() override;
    int ScreenHeight() override;

private:
    QWidget& FWindow;
};
