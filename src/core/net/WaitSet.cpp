// SPDX-License-Identifier: MIT
#include "core/net/WaitSet.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

// Turns a wait set into one poll call and reports what became ready or due. Time limit and
// deadline both run on the monotonic clock, so setting the wall clock moves neither.
std::int64_t TickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

TWaitResult WaitOnce(const TWaitSet& want, int maxWaitMs)
{
    TWaitResult result;
    std::int64_t timeout = std::max(maxWaitMs, 0);
    if (want.DeadlineMs >= 0)
        timeout = std::clamp<std::int64_t>(want.DeadlineMs - TickMs(), 0, timeout);
    pollfd p{want.Descriptor, 0, 0};
    if (want.Read)
        p.events |= POLLIN;
    if (want.Write)
        p.events |= POLLOUT;
    const bool watching = want.Descriptor >= 0 && p.events != 0;
    const std::int64_t until = TickMs() + timeout;
    for (;;) {
        // Worked out afresh on each turn: a 100 ms wait that a signal interrupts after 40 ms goes
        // on for 60, not another 100.
        const int left = static_cast<int>(std::max<std::int64_t>(until - TickMs(), 0));
        // With nothing to watch this is a plain sleep, and revents keeps its initial 0.
        const int r = poll(watching ? &p : nullptr, watching ? 1 : 0, left);
        if (r >= 0 || errno != EINTR)
            break;
    }
    // An error or hang-up is news for whichever direction is waited for.
    const short trouble = POLLERR | POLLHUP;
    result.Readable = want.Read && (p.revents & (POLLIN | trouble)) != 0;
    result.Writable = want.Write && (p.revents & (POLLOUT | trouble)) != 0;
    result.DeadlinePassed = want.DeadlineMs >= 0 && TickMs() >= want.DeadlineMs;
    return result;
}
