// SPDX-License-Identifier: MIT
#pragma once
// A window as the settings store sees it: a placement it reports and takes,
// on a screen of a given size. Header only, for the tests and the benchmarks.

#include "core/lib/Placement.h"

class FakeWindow : public IWindowPlacement {
public:
    bool GetPlacement(TWindowPlacement& placement) override
    {
        placement = Placement;
        return CanGet;
    }
    bool SetPlacement(const TWindowPlacement& placement) override
    {
        Placement = placement;
        ++Sets;
        return true;
    }
    int ScreenWidth() override { return Width; }
    int ScreenHeight() override { return Height; }

    TWindowPlacement Placement;
    bool CanGet = true; // false: GetPlacement fails, as for a window not yet shown
    int Sets = 0;
    int Width = 1920;
    int Height = 1080;
};
