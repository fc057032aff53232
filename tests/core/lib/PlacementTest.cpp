// SPDX-License-Identifier: MIT
// A window's placement in the settings file: the centred defaults, the keys a
// save writes and what a damaged file cannot do.

#include <gtest/gtest.h>

#include <climits>

#include "core/lib/DvIni.h"
#include "core/lib/Placement.h"
#include "support/PlacementFake.h"
#include "support/TempDir.h"

namespace {

// Checks how a window's rectangle and show state travel between the settings file and a fake
// window. The file stores left, top, width and height while the window works with four edges, so
// saving subtracts and loading adds. Missing keys fall back to a position centred on the screen,
// and the caller chooses whether the stored size counts. Text compared on disk is read only after
// the TDvIni that wrote it has been destroyed.
void ExpectPlacement(const TWindowPlacement& p, int show, int left, int top, int right, int bottom)
{
    EXPECT_EQ(p.ShowCmd, show);
    EXPECT_EQ(p.Left, left);
    EXPECT_EQ(p.Top, top);
    EXPECT_EQ(p.Right, right);
    EXPECT_EQ(p.Bottom, bottom);
}

TEST(WindowPlacement, DefaultsCentreTheWindow)
{
    TempDir dir;
    TDvIni ini(dir.File("p.ini"));
    FakeWindow w;
    EXPECT_TRUE(LoadWindowPlacement(ini, "WindowState", w, true, 980, 560));
    // Centred on 1920 by 1080: (1920 - 980) / 2 = 470 and (1080 - 560) / 2 = 260.
    ExpectPlacement(w.Placement, 1, 470, 260, 470 + 980, 260 + 560);

    // Odd differences truncate toward zero, also when the screen is smaller.
    w.Width = 1366;
    w.Height = 500;
    EXPECT_TRUE(LoadWindowPlacement(ini, "WindowState", w, true, 981, 561));
    // (1366 - 981) / 2 = 192.5 becomes 192, and (500 - 561) / 2 = -30.5 becomes -30, so the top
    // edge lies above the screen.
    ExpectPlacement(w.Placement, 1, 192, -30, 192 + 981, -30 + 561);
}

TEST(WindowPlacement, SaveThenLoadKeepsTheNormalRectangle)
{
    TempDir dir;
    const std::string path = dir.File("p.ini");
    FakeWindow w;
    w.Placement = {3, 100, 50, 900, 650};
    {
        TDvIni ini(path);
        EXPECT_TRUE(SaveWindowPlacement(ini, "WindowState", w, true));
    }
    EXPECT_EQ(
        ReadFile(path),
        "[WindowState]\nWindowState=3\nWindowLeft=100\nWindowTop=50\nWindowWidth=800\nWindowHeight=600\n");
    TDvIni ini(path);
    FakeWindow restored;
    EXPECT_TRUE(LoadWindowPlacement(ini, "WindowState", restored, true, 980, 560));
    ExpectPlacement(restored.Placement, 3, 100, 50, 900, 650);
    // Without restore size the stored size is not read.
    EXPECT_TRUE(LoadWindowPlacement(ini, "WindowState", restored, false, 980, 560));
    // The stored position still applies, with the default size added to it: 100 + 980 = 1080 and
    // 50 + 560 = 610.
    ExpectPlacement(restored.Placement, 3, 100, 50, 1080, 610);
}

TEST(WindowPlacement, SaveWithoutSizeAndWithUnreadableWindow)
{
    TempDir dir;
    const std::string path = dir.File("p.ini");
    FakeWindow w;
    w.Placement = {1, -5, 7, 100, 100};
    {
        TDvIni ini(path);
        EXPECT_TRUE(SaveWindowPlacement(ini, "Win", w, false));
    }
    // Without the size flag no size keys are written, and the negative left edge is stored with
    // its sign.
    EXPECT_EQ(ReadFile(path), "[Win]\nWindowState=1\nWindowLeft=-5\nWindowTop=7\n");

    const std::string other = dir.File("q.ini");
    {
        TDvIni ini(other);
        w.CanGet = false;
        EXPECT_FALSE(SaveWindowPlacement(ini, "Win", w, true));
    }
    EXPECT_FALSE(FileExists(other)) << "nothing written when the placement cannot be read";
}

TEST(WindowPlacement, DamagedSizesDoNotOverflow)
{
    TempDir dir;
    const std::string path = dir.File("p.ini");
    ASSERT_TRUE(
        WriteFile(path, "[W]\nWindowWidth=-2147483648\nWindowLeft=2147483647\nWindowHeight=2147483647\n"));
    TDvIni ini(path);
    FakeWindow w;
    EXPECT_TRUE(LoadWindowPlacement(ini, "W", w, true, 980, 560));
    EXPECT_EQ(w.Placement.Left, INT_MAX);
    // The largest left edge plus the smallest width is 2147483647 - 2147483648 = -1, which still
    // fits an int.
    EXPECT_EQ(w.Placement.Right, -1);
    // The file has no WindowTop, so the top is centred, and with the stored height rather than the
    // default 560.
    EXPECT_EQ(w.Placement.Top, -1073741283); // (1080 - INT_MAX) / 2, toward zero
    EXPECT_EQ(w.Placement.Bottom, -1073741283 + INT_MAX);
}

} // namespace
