// SPDX-License-Identifier: MIT
#include "gui/app/LogListRows.h"

#include <algorithm>

#include "gui/lib/NvListBox.h"

namespace {

// A separator and an empty text (a time mark) are stored as one entry each
// but count as no line of their text.
bool CountsAsLine(const TEventLogView::TShape& entry)
{
    return (entry.Flags & lfSeparator) == 0 && !(entry.Length == 0 && (entry.Flags & lfTimeMark) != 0);
}

} // namespace

bool TLogListRows::Sync()
{
    const TEventLogView::TChange change = FView.Sync();
    if (!change.Any())
        return false;
    if (change.Rebuilt)
        FList.Clear();
    else if (change.Trimmed > 0)
        FList.RemoveFirst(change.Trimmed);
    const int before = FList.Count();
    const int count = FView.Count();
    std::size_t widest = 0;
    // Row by row as the lines were stored: each one may pull the selection
    // along, as the call that stored it would have. Worked out here, and
    // given to the list once.
    const int selectedBefore = FList.ItemIndex();
    int selected = selectedBefore;
    const auto follow = [&](int rowsAfter, bool counted) {
        if (selected == -1 || selected >= rowsAfter - (counted ? 1 : 0) - 2)
            selected = rowsAfter - 1;
    };
    if (change.LastReplaced && before > 0) {
        FList.UpdateItem(before - 1);
        widest = std::max(widest, FView.Entry(before - 1).Text.size());
        follow(before, true);
    }
    if (count > before) {
        FList.AddItems(count - before);
        for (int row = before; row < count; ++row) {
            const TEventLogView::TShape entry = FView.Shape(row);
            widest = std::max(widest, entry.Length);
            follow(row + 1, CountsAsLine(entry));
        }
    }
    if (selected != selectedBefore)
        Select(selectedBefore, selected);
    if (count > before || change.LastReplaced)
        Widen(widest);
    if (change.Rebuilt)
        FNewBelow = 0;
    if (selected == -1 || selected == count - 1)
        FNewBelow = 0;
    else if (count > before)
        FNewBelow += count - before;
    FList.Invalidate();
    return true;
}

void TLogListRows::Select(int from, int to)
{
    // A range drawn downwards keeps its first row while its end follows the
    // newest line (Select All stays all); a single row moves as before.
    if (from != -1 && FList.SelectionAnchor() < from && to >= from)
        FList.ExtendSelection(to);
    else
        FList.SetItemIndex(to);
}

void TLogListRows::Widen(std::size_t widest)
{
    FWidest = std::max(FWidest, widest);
    const int extent = FTextOffset + FCharWidth * (static_cast<int>(widest) + 2);
    if (FList.HorizontalExtent() < extent)
        FList.SetHorizontalExtent(extent);
}

void TLogListRows::SetTextOffset(int pixels)
{
    FTextOffset = pixels;
    if (FList.Count() == 0)
        return;
    const int extent = FTextOffset + FCharWidth * (static_cast<int>(FWidest) + 2);
    if (FList.HorizontalExtent() < extent)
        FList.SetHorizontalExtent(extent);
}

void TLogListRows::ResetExtent()
{
    FWidest = 0;
    FList.SetHorizontalExtent(0);
}

void TLogListRows::FollowAgain()
{
    FNewBelow = 0;
    if (FList.Count() > 0)
        FList.SetItemIndex(FList.Count() - 1);
}

void TLogListRows::SelectionMoved()
{
    const int selected = FList.ItemIndex();
    if (selected == -1 || selected == FList.Count() - 1)
        FNewBelow = 0;
}
