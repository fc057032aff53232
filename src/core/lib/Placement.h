// SPDX-License-Identifier: MIT
#pragma once
// A window's placement in the settings file: the show state and the normal
// rectangle under five keys of one section.

#include <string_view>

class TDvIni;

// A window's placement: show state 1 normal, 2 minimised, 3 maximised, and the
// normal (restored) rectangle.
struct TWindowPlacement {
    int ShowCmd = 1;
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
};

// What the placement needs of a window; the GUI implements it, tests fake it.
class IWindowPlacement {
public:
    virtual ~IWindowPlacement() = default;
    virtual bool GetPlacement(TWindowPlacement& placement) = 0;
    virtual bool SetPlacement(const TWindowPlacement& placement) = 0;
    virtual int ScreenWidth() = 0;
    virtual int ScreenHeight() = 0;
};

// Keys WindowState, WindowLeft, WindowTop and, with the size, WindowWidth and
// WindowHeight. A missing position centres the window on the primary screen.
// True when the placement was applied.
bool LoadWindowPlacement(TDvIni& ini, std::string_view section, IWindowPlacement& window, bool restoreSize,
                         int defaultWidth, int defaultHeight);
// Writes nothing when the window's placement cannot be read (false then).
bool SaveWindowPlacement(TDvIni& ini, std::string_view section, IWindowPlacement& window, bool saveSize);
