// SPDX-License-Identifier: MIT
#pragma once
// The log's clock faked: driven by hand.
// Header only: the benchmarks and the fuzz targets use them as the tests do.

#include "core/lib/DvLib.h"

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
