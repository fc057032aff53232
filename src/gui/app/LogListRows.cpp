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
