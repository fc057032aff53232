// SPDX-License-Identifier: MIT
#include "core/lib/Placement.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "core/lib/DvIni.h"

namespace {

// Values beyond the int range stop at its ends instead of wrapping round.
int ClampToInt(std::int64_t v)
{
    return static_cast<int>(std::clamp<std::int64_t>(v, INT_MIN, INT_MAX));
}

} // namespace

// Reads the position after the size, because the fallback position centres the window: a width of
// 800 on a screen 1920 wide gives a left edge of 560 and a right edge of 1360. The result is what
// SetPlacement reports.
bool LoadWindowPlacement(TDvIni& ini, std::string_view section, IWindowPlacement& window, bool restoreSize,
                         int defaultWidth, int defaultHeight)
{
    TWindowPlacement placement;
    placement.ShowCmd = ini.ReadInteger(section, "WindowState", 1);
    int width = defaultWidth;
    int height = defaultHeight;
    // Without restoreSize the stored size is ignored and the caller's defaults apply, also for
    // centring.
    if (restoreSize) {
        width = ini.ReadInteger(section, "WindowWidth", width);
        height = ini.ReadInteger(section, "WindowHeight", height);
    }
    // 64-bit, so sizes read from a damaged file cannot overflow.
    const int left = ini.ReadInteger(
        section, "WindowLeft", ClampToInt((static_cast<std::int64_t>(window.ScreenWidth()) - width) / 2));
    const int top = ini.ReadInteger(
        section, "WindowTop", ClampToInt((static_cast<std::int64_t>(window.ScreenHeight()) - height) / 2));
    placement.Left = left;
    placement.Top = top;
    // Edges are stored, not sizes. A left edge of 2147483000 plus a width of 1000 would overflow
    // an int; it ends at 2147483647.
    placement.Right = ClampToInt(static_cast<std::int64_t>(left) + width);
    placement.Bottom = ClampToInt(static_cast<std::int64_t>(top) + height);
    return window.SetPlacement(placement);
}

// Writes the keys LoadWindowPlacement reads, so the names must stay the same in both. If the
// window gives no placement, nothing is written and earlier values stay.
bool SaveWindowPlacement(TDvIni& ini, std::string_view section, IWindowPlacement& window, bool saveSize)
{
    TWindowPlacement placement;
    if (!window.GetPlacement(placement))
        return false;
    ini.WriteInteger(section, "WindowState", placement.ShowCmd);
    ini.WriteInteger(section, "WindowLeft", placement.Left);
    ini.WriteInteger(section, "WindowTop", placement.Top);
    if (saveSize) {
        // Edges are turned back into a size, subtracted in 64 bits since two far-apart ints can
        // differ by more than an int holds.
        ini.WriteInteger(section, "WindowWidth",
                         ClampToInt(static_cast<std::int64_t>(placement.Right) - placement.Left));
        ini.WriteInteger(section, "WindowHeight",
                         ClampToInt(static_cast<std::int64_t>(placement.Bottom) - placement.Top));
    }
    return true;
}
