#include "gui/app/LogListRows.h"

#include "gui/lib/NvListBox.h"

int TLogListRows::RowCount()
{
    return FList.Count();
}

void TLogListRows::AppendRow(const std::string& text)
{
    FList.AddItem(text);
}

void TLogListRows::ReplaceRow(int index, const std::string& text)
{
    FList.SetItemText(index, text);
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
