// SPDX-License-Identifier: MIT
#pragma once
// The log list as the log intake sees it: rows, selection, extent, repaint.
// The list reads a row's text from the event log entry of the same index
// (LogRowText), so a row costs it nothing to keep.

#include "core/log/LogIntake.h"

class TNvListBox;

class TLogListRows : public ILogList {
public:
    explicit TLogListRows(TNvListBox& list) : FList(list) {}

    int RowCount() override;
    void AppendRow(std::string_view text) override;
    void ReplaceRow(int index, std::string_view text) override;
    void RemoveAllRows() override;
    int SelectedRow() override;
    void SetSelectedRow(int index) override;
    int HorizontalExtent() override;
    void SetHorizontalExtent(int pixels) override;
    void Invalidate() override;

private:
    TNvListBox& FList;
};
