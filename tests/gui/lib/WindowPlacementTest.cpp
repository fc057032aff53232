// SPDX-License-Identifier: MIT
// Bringing a window placement inside the screen's work area.
#include <gtest/gtest.h>

#include "gui/lib/WindowPlacement.h"

// For the test's messages; beside QRect, in the global namespace.
static std::ostream& operator<<(std::ostream& os, const QRect& r)
{
    return os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

// Client rectangles exclude the frame, so the room left is the work area less the margins: 1920 -
// 1 - 1 = 1918 wide and 1080 - 20 - 5 = 1055 high. A window too far right and down moves back by
// its own size: x = 1920 - 1 - 800 = 1119, y = 1080 - 5 - 600 = 475.
TEST(FitToWorkArea, Cases)
{
    const QRect work(0, 0, 1920, 1080);
    // The top edge moves to 30 and the bottom stays at 1080, so a framed client starts no higher
    // than 30 + 20 = 50.
    const QRect panelled(0, 30, 1920, 1050); // a task bar across the top
    const QMargins none;
    const QMargins frame(1, 20, 1, 5); // a title bar and thin borders
    const struct {
        const char* Name;
        QRect Client;
        QMargins Frame;
        QRect Work;
        // Where the frame alone is taller than the work area, 10 - 20 - 5 is negative and the
        // height stops at 1.
        QRect Expected;
    } cases[] = {
        {"fits: unchanged", {470, 260, 980, 560}, frame, work, {470, 260, 980, 560}},
        {"fits flush with its frame", {1, 20, 1918, 1055}, frame, work, {1, 20, 1918, 1055}},
        {"title bar above the top", {100, 5, 800, 600}, frame, work, {100, 20, 800, 600}},
        {"off the left", {-300, 100, 800, 600}, frame, work, {1, 100, 800, 600}},
        {"off the right and bottom", {1500, 900, 800, 600}, frame, work, {1119, 475, 800, 600}},
        {"under a task bar", {100, 10, 800, 600}, frame, panelled, {100, 50, 800, 600}},
        {"scaled default, frame not known yet",
         {-10, -10, 980, 560},
         none,
         {0, 0, 960, 540},
         {0, 0, 960, 540}},
        {"scaled default, framed", {0, 0, 960, 540}, frame, {0, 0, 960, 540}, {1, 20, 958, 515}},
        {"wider only: only the width shrinks", {-50, 300, 3000, 500}, frame, work, {1, 300, 1918, 500}},
        {"work area on a second monitor",
         {2000, 100, 800, 600},
         frame,
         {1920, 0, 1280, 1024},
         {2000, 100, 800, 600}},
        {"work area lower than the frame", {10, 10, 100, 100}, frame, {0, 0, 10, 10}, {1, 20, 8, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitToWorkArea(c.Client, c.Frame, c.Work), c.Expected) << c.Name;
}
