#pragma once
// The log list as the log intake sees it: rows, selection, extent, repaint.

#include "core/log/LogIntake.h"

class TNvListBox;

class TLogListRows : public ILogList {
public:
    explicit TLogListRows(TNvListBox& list) : FList(list) {}

    int RowCount() override;
    void AppendRow(const std::string& text) override;
    void ReplaceRow(int index, const std::string& text) override;
    void RemoveAllRows() override;
    int SelectedRow() override;
    void SetSelectedRow(int index) override;
    int HorizontalExtent() override;
    void SetHorizontalExtent(int pixels) override;
    void Invalidate() override;

private:
    TNvListBox& FList;
};
