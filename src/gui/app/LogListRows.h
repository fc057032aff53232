// SPDX-License-Identifier: MIT
#pragma once
// The log list kept up with the event log: each Sync takes what the log's
// writer published since the last one (rows added, a notice overwritten, a
// clear, rows gone for the memory limit) and brings the list's rows, its
// selection and its horizontal extent up to date. The list reads a row's text
// from the view's entry of the same index, so a row costs it nothing to keep.
//
// The view of the end follows the rule of the log: the newest row is
// selected when no row was, or when the selection was on the last two rows
// before the lines came.

#include <cstdint>

#include "core/log/EventLogger.h"

class TNvListBox;

class TLogListRows {
public:
    TLogListRows(TNvListBox& list, TEventLogView& view) : FList(list), FView(view) {}

    // True when anything changed.
    bool Sync();

    // What the horizontal extent is made of: the width of "0" and where a
    // row's text starts (the time panel and the margin), so that the end of
    // the widest line can be scrolled into view. The extent grows at once to
    // fit a new offset.
    void SetCharWidth(int width) { FCharWidth = width; }
    int CharWidth() const { return FCharWidth; }
    void SetTextOffset(int pixels);
    int TextOffset() const { return FTextOffset; }
    // Esc: the extent back to 0 (the other clearings keep it).
    void ResetExtent();
    // Rows added since the selection stopped following the newest line; 0
    // while it follows.
    int NewBelow() const { return FNewBelow; }
    // The newest row selected: the view follows again.
    void FollowAgain();
    // The selection moved (by the user): on the last row it follows again.
    void SelectionMoved();

private:
    void Select(int from, int to);
    void Widen(std::size_t widest);

    TNvListBox& FList;
    TEventLogView& FView;
    int FCharWidth = 8;
    int FTextOffset = 0;
    std::size_t FWidest = 0; // the widest line since the extent was last 0
    int FNewBelow = 0;
};
