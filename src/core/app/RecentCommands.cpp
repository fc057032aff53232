// SPDX-License-Identifier: MIT
#include "core/app/RecentCommands.h"

#include "core/lib/DvLib.h"

// Keeps the recent lines and the recall position, with lines that carry a password masked or left
// out.
bool IsPassLine(const std::string& text)
{
    return text.size() >= 5 && SameTextAscii(std::string_view(text).substr(0, 5), "PASS ");
}

std::string MaskPassLine(const std::string& text)
{
    if (!IsPassLine(text))
        return text;
    return text.substr(0, 5) + std::string(text.size() - 5, '*');
}

TRecentCommands::TRecentCommands(std::vector<std::string>& items) : FItems(items)
{
    ResetIndex();
}

void TRecentCommands::ResetIndex()
{
    FIndex = static_cast<std::int32_t>(FItems.size());
}

void TRecentCommands::Remember(const std::string& text)
{
    if (!IsPassLine(text)) {
        // Walks from the end, so an erase does not shift the entries still to be checked.
        for (std::size_t i = FItems.size(); i-- > 0;)
            if (FItems[i] == text)
                FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(i));
        while (FItems.size() >= RecentCommandLimit)
            FItems.erase(FItems.begin());
        FItems.push_back(text);
    }
    ResetIndex();
}

const std::string* TRecentCommands::Recall(int step)
{
    if (FItems.empty())
        return nullptr;
    const auto last = static_cast<std::int32_t>(FItems.size()) - 1;
    // With three entries the reset position is 3: step -1 gives 2, the newest, and step +1 is
    // clamped from 4 to 2 as well.
    FIndex = ClampInt(FIndex + step, 0, last);
    return &FItems[static_cast<std::size_t>(FIndex)];
}
