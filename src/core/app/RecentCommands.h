// SPDX-License-Identifier: MIT
#pragma once
// The recent-command list and the recall position of Up/Down: one home for
// both, so the window and the controller never disagree about either.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::size_t RecentCommandLimit = 32;

// "PASS " in any letter case at the start of a line: it carries a password,
// so it is masked wherever it is shown or dumped and never remembered.
bool IsPassLine(const std::string& text);
// A PASS line with everything after the first five characters as "*";
// other lines unchanged.
std::string MaskPassLine(const std::string& text);

class TRecentCommands {
public:
    // items: the settings' list, oldest first; loaded and saved with them.
    explicit TRecentCommands(std::vector<std::string>& items);

    // A line to keep: duplicates go, the oldest beyond 32 go, a PASS line is
    // never kept. The recall position moves one past the newest either way.
    void Remember(const std::string& text);

    // Up (step -1) or Down (+1): moves the position, clamped to the entries,
    // and returns the entry there; null when the list is empty.
    const std::string* Recall(int step);

    std::int32_t Index() const { return FIndex; }
    void SetIndex(std::int32_t index) { FIndex = index; }
    // One past the newest entry.
    void ResetIndex();

    const std::vector<std::string>& Items() const { return FItems; }

private:
    std::vector<std::string>& FItems;
    std::int32_t FIndex = 0;
};
