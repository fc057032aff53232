// SPDX-License-Identifier: MIT
#pragma once
// The log's seams faked: a hand-driven clock and an in-memory list of rows.
// Header only: the benchmarks and the fuzz targets use them as the tests do.

#include <string>
#include <string_view>
#include <vector>

#include "core/lib/DvLib.h"
#include "core/log/LogIntake.h"

class FakeClock : public IClock {
public:
    explicit FakeClock(TDateTime start = EncodeDateTime(2024, 3, 5, 14, 7, 9, 250)) : Time(start) {}
    TDateTime Now() override
    {
        const TDateTime now = Time;
        Time += Step;
        return now;
    }
    void AdvanceMs(double ms) { Time += ms / 86400000.0; }

    TDateTime Time;
    TDateTime Step = 0; // added after every reading
};

class FakeLogList : public ILogList {
public:
    int RowCount() override { return static_cast<int>(Rows.size()); }
    void AppendRow(std::string_view text) override { Rows.emplace_back(text); }
    void ReplaceRow(int index, std::string_view text) override { Rows.at(index) = text; }
    void RemoveAllRows() override { Rows.clear(); }
    int SelectedRow() override { return Selected; }
    void SetSelectedRow(int index) override { Selected = index; }
    int HorizontalExtent() override { return Extent; }
    void SetHorizontalExtent(int pixels) override { Extent = pixels; }
    void Invalidate() override { ++Invalidates; }

    std::vector<std::string> Rows;
    int Selected = -1;
    int Extent = 0;
    int Invalidates = 0;
};
