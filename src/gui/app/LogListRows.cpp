// SPDX-License-Identifier: MIT
#include "gui/app/LogListRows.h"

#include "gui/lib/NvListBox.h"

int TLogListRows::RowCount()
{
    return FList.Count();
}

void TLogListRows::AppendRow(std::string_view /*text*/)
{
    FList.AddItem();
}

void TLogListRows::ReplaceRow(int index, std::string_view /*text*/)
{
    FList.UpdateItem(index);
}

void TLogListRows::RemoveAllRows()
{
    FList.Clear();
}

int TLogListRows::SelectedRow()
{
    return FList.ItemIndex();
}

void TLogListRows::SetSelectedRow(int index)
{
    // A range drawn downwards keeps its first row while its end follows the
    // newest line (Select All stays all); a single row moves as before.
    const int caret = FList.ItemIndex();
    if (caret != -1 && FList.SelectionAnchor() < caret && index >= caret)
        FList.ExtendSelection(index);
    else
        FList.SetItemIndex(index);
}

int TLogListRows::HorizontalExtent()
{
    return FList.HorizontalExtent();
}

void TLogListRows::SetHorizontalExtent(int pixels)
{
    FList.SetHorizontalExtent(pixels);
}

void TLogListRows::Invalidate()
{
    FList.Invalidate();
}
