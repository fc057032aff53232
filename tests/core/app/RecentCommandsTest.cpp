// SPDX-License-Identifier: MIT
// The recent-command list and its recall position, without a window.

#include "core/app/RecentCommands.h"

#include <gmock/gmock.h>

using testing::ElementsAre;

namespace {

// The entries a run of steps shows, or "-" where Recall gives nothing.
std::vector<std::string> Walk(TRecentCommands& recent, std::initializer_list<int> steps)
{
    std::vector<std::string> shown;
    for (int step : steps) {
        const std::string* entry = recent.Recall(step);
        shown.push_back(entry ? *entry : "-");
    }
    return shown;
}

TEST(RecentCommands, EmptyListRecallsNothingAndKeepsThePosition)
{
    std::vector<std::string> items;
    TRecentCommands recent(items);
    EXPECT_EQ(recent.Index(), 0);
    EXPECT_THAT(Walk(recent, {-1, +1, -1}), ElementsAre("-", "-", "-"));
    EXPECT_EQ(recent.Index(), 0);
}

TEST(RecentCommands, RecallStartsAtTheNewestAndStopsAtBothEnds)
{
    std::vector<std::string> items = {"a", "b", "c"};
    TRecentCommands recent(items);
    EXPECT_EQ(recent.Index(), 3); // one past the newest
    EXPECT_THAT(Walk(recent, {-1, -1, -1, -1, -1}), ElementsAre("c", "b", "a", "a", "a"));
    EXPECT_EQ(recent.Index(), 0);
    EXPECT_THAT(Walk(recent, {+1, +1, +1, +1}), ElementsAre("b", "c", "c", "c"));
    EXPECT_EQ(recent.Index(), 2);

    // Down first from one past the newest also shows the newest.
    recent.ResetIndex();
    EXPECT_THAT(Walk(recent, {+1, -1}), ElementsAre("c", "b"));
}

TEST(RecentCommands, RememberMovesThePositionPastTheNewest)
{
    std::vector<std::string> items = {"a", "b", "c"};
    TRecentCommands recent(items);
    Walk(recent, {-1, -1, -1});
    ASSERT_EQ(recent.Index(), 0);

    recent.Remember("b"); // a repeat moves to the newest place
    EXPECT_THAT(items, ElementsAre("a", "c", "b"));
    EXPECT_EQ(recent.Index(), 3);
    EXPECT_THAT(Walk(recent, {-1}), ElementsAre("b"));

    // A PASS line is not kept, yet the position still resets.
    recent.Remember("PASS secret");
    EXPECT_THAT(items, ElementsAre("a", "c", "b"));
    EXPECT_EQ(recent.Index(), 3);

    // At the limit the oldest goes; the position stays one past the newest.
    for (int i = 0; i < 40; ++i)
        recent.Remember("line " + std::to_string(i));
    ASSERT_EQ(items.size(), RecentCommandLimit);
    EXPECT_EQ(items.front(), "line 8");
    EXPECT_EQ(recent.Index(), static_cast<std::int32_t>(RecentCommandLimit));
    EXPECT_THAT(Walk(recent, {-1}), ElementsAre("line 39"));
}

} // namespace
