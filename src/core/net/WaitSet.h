// SPDX-License-Identifier: MIT
#pragma once
// What a connector waits for, and one wait for it: the seam between the
// connector, which never blocks, and whoever owns the waiting (the window's
// notifiers, the blocking Connect, a test).

#include <cstdint>

// Descriptor readable and/or writable, and the moment DeadlineMs (TickMs
// clock; -1 for none) when HandleTimeout is due.
struct TWaitSet {
    int Descriptor = -1;
    bool Read = false;
    bool Write = false;
    std::int64_t DeadlineMs = -1;
    bool operator==(const TWaitSet&) const = default;
};

struct TWaitResult {
    bool Readable = false;
    bool Writable = false;
    bool DeadlinePassed = false;
};

// Milliseconds of CLOCK_MONOTONIC.
std::int64_t TickMs();
// Waits at most maxWaitMs, and never past the deadline, for what the set names.
TWaitResult WaitOnce(const TWaitSet& want, int maxWaitMs);
