// SPDX-License-Identifier: MIT
#include "core/lib/IoLoop.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <exception>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <unistd.h>

// Runs an epoll loop that serves descriptors, timers and tasks posted by other threads. A round
// waits until the nearest deadline at the latest, calls the watches that are ready, then the
// timers due, then the posted tasks. Watches and timers live in maps keyed by id, without a lock,
// so they belong to the loop's thread; other threads touch only the mutex-guarded task queue and
// an eventfd that ends the wait. TIoWatch and TIoTimer own one map entry each and hold a reference
// to the loop, which must outlive them.
std::int64_t LoopTickMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

// The wake descriptor's id; watches count from 1.
constexpr std::uint64_t kWakeId = 0;

} // namespace

// The eventfd is non-blocking so that neither a wake nor the read that clears it can stall a
// thread. It sits in the epoll set under kWakeId, an id no watch can get.
TIoLoop::TIoLoop()
{
    FEpoll = epoll_create1(EPOLL_CLOEXEC);
    FWakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (FEpoll >= 0 && FWakeFd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = kWakeId;
        epoll_ctl(FEpoll, EPOLL_CTL_ADD, FWakeFd, &ev);
    }
}

TIoLoop::~TIoLoop()
{
    // The thread has to end first, as it still uses both descriptors.
    Stop();
    if (FWakeFd >= 0)
        close(FWakeFd);
    if (FEpoll >= 0)
        close(FEpoll);
}

bool TIoLoop::StartThread()
{
    if (FThread.joinable())
        return true;
    // Reset so that a loop stopped earlier can start again.
    FStop = false;
    try {
        FThread = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        return false;
    }
    FThreadId = FThread.get_id();
    return true;
}

// The flag is set before the wake, so the thread finds it once its wait returns. It is read
// between rounds: the current round still finishes its callbacks and tasks. Calling this from the
// loop's own thread would make the thread join itself.
void TIoLoop::Stop()
{
    if (!FThread.joinable())
        return;
    FStop = true;
    Wake();
    FThread.join();
    FThreadId = {};
}

bool TIoLoop::OnLoopThread() const
{
    return !FThread.joinable() || std::this_thread::get_id() == FThreadId;
}

void TIoLoop::Wake()
{
    // One write is enough until the loop has read it: further posts find the flag set and save the
    // system call.
    if (FWoken.exchange(true))
        return;
    const std::uint64_t one = 1;
    // A full counter still wakes the loop; nothing else can fail here.
    [[maybe_unused]] const ssize_t n = write(FWakeFd, &one, sizeof one);
}

// The task is queued before the wake; the other way round, the loop could wake, find nothing and
// sleep again with the task waiting.
void TIoLoop::Post(TTask task)
{
    {
        std::lock_guard lock(FPostMutex);
        FPosted.push_back(std::move(task));
    }
    Wake();
}

void TIoLoop::Call(const TTask& task)
{
    // Queueing here would deadlock: the loop's thread would wait for a task that only it can run.
    if (OnLoopThread()) {
        task();
        return;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::exception_ptr failure;
    Post([&] {
        try {
            task();
        } catch (...) {
            // Carried over to the calling thread and thrown again there, so it does not escape
            // into the loop.
            failure = std::current_exception();
        }
        // The notification happens under the lock because mutex and done live on the caller's
        // stack: the caller cannot leave its wait and destroy them before the lock is released.
        std::lock_guard lock(mutex);
        finished = true;
        done.notify_one();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return finished; });
    if (failure)
        std::rethrow_exception(failure);
}

// A wait of -1 has no limit of its own, so an idle loop sleeps until a descriptor, a deadline or
// Wake ends it.
void TIoLoop::Run()
{
    while (!FStop)
        RunOnce(-1);
}

// A negative maxWaitMs means no limit, carried as INT_MAX and handed to epoll as -1. With -1 and a
// timer 250 ms ahead the result is 250; a deadline already passed gives 0.
int TIoLoop::TimeoutMs(int maxWaitMs) const
{
    std::int64_t timeout = maxWaitMs < 0 ? INT_MAX : maxWaitMs;
    const std::int64_t now = LoopTickMs();
    for (const auto& [id, timer] : FTimers)
        if (timer.Deadline >= 0)
            timeout = std::min(timeout, std::max<std::int64_t>(timer.Deadline - now, 0));
    return static_cast<int>(timeout == INT_MAX ? -1 : timeout);
}

void TIoLoop::RunOnce(int maxWaitMs)
{
    int timeout = TimeoutMs(maxWaitMs);
    {
        std::lock_guard lock(FPostMutex);
        // Work already queued must not wait for a descriptor or a deadline.
        if (!FPosted.empty())
            timeout = 0;
    }
    epoll_event events[64];
    int n = epoll_wait(FEpoll, events, 64, timeout);
    if (n < 0)
        n = 0; // EINTR: the round goes on with what is due
    // The timers due now run after the descriptors; one that a callback of
    // this round starts runs in the next round, after the posted work.
    const std::vector<std::uint64_t> due = DueTimers();
    for (int i = 0; i < n; ++i) {
        const std::uint64_t id = events[i].data.u64;
        if (id == kWakeId) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t r = read(FWakeFd, &count, sizeof count);
            // Cleared before RunPosted empties the queue: a task posted earlier is taken in this
            // round, and one posted later writes a new wake.
            FWoken = false;
            continue;
        }
        // A callback before this one may have removed or changed the watch.
        const auto found = FWatches.find(id);
        if (found == FWatches.end())
            continue;
        const std::uint32_t wanted = found->second.Events;
        const std::uint32_t got = events[i].events;
        // An error or hang-up is news for whichever direction is waited for.
        const bool trouble = (got & (EPOLLERR | EPOLLHUP)) != 0;
        const bool readable = (wanted & EPOLLIN) != 0 && ((got & EPOLLIN) != 0 || trouble);
        const bool writable = (wanted & EPOLLOUT) != 0 && ((got & EPOLLOUT) != 0 || trouble);
        if (!readable && !writable)
            continue;
        // A copy: the callback may remove its own watch.
        const auto callback = found->second.Callback;
        callback(readable, writable);
    }
    RunTimers(due);
    RunPosted();
}

// The map has no useful order, so timers are sorted by deadline and then by id: (100, id 5), (100,
// id 3) and (90, id 9) run as 9, 3, 5.
std::vector<std::uint64_t> TIoLoop::DueTimers()
{
    const std::int64_t now = LoopTickMs();
    std::vector<std::pair<std::int64_t, std::uint64_t>> due;
    for (const auto& [id, timer] : FTimers)
        if (timer.Deadline >= 0 && timer.Deadline <= now)
            due.emplace_back(timer.Deadline, id);
    std::sort(due.begin(), due.end());
    std::vector<std::uint64_t> ids;
    ids.reserve(due.size());
    for (const auto& [deadline, id] : due)
        ids.push_back(id);
    return ids;
}

void TIoLoop::RunTimers(const std::vector<std::uint64_t>& due)
{
    for (const std::uint64_t id : due) {
        const auto found = FTimers.find(id);
        // Removed, stopped or moved by an earlier callback of this round.
        if (found == FTimers.end() || found->second.Deadline < 0 || found->second.Deadline > LoopTickMs())
            continue;
        // Marked as stopped before the call, so that a callback which starts its own timer again
        // keeps the new deadline. The callback is copied because it may remove the timer.
        found->second.Deadline = -1;
        const auto callback = found->second.Callback;
        callback();
    }
}

void TIoLoop::RunPosted()
{
    std::deque<TTask> tasks;
    {
        std::lock_guard lock(FPostMutex);
        // Taken out under the lock and run without it, so a task may call Post itself; what it
        // posts waits for the next round.
        tasks.swap(FPosted);
    }
    for (TTask& task : tasks)
        task();
}

// Only records the watch; epoll learns of the descriptor at the first SetWatch that asks for a
// direction. Ids come from a counter shared with timers and are not reused, so a late event cannot
// reach a newer watch.
std::uint64_t TIoLoop::AddWatch(int fd, std::function<void(bool, bool)> callback)
{
    const std::uint64_t id = FNextId++;
    FWatches[id] = TWatchState{fd, 0, false, std::move(callback)};
    return id;
}

void TIoLoop::SetWatch(std::uint64_t id, bool read, bool write)
{
    const auto found = FWatches.find(id);
    if (found == FWatches.end())
        return;
    TWatchState& watch = found->second;
    const std::uint32_t events = (read ? EPOLLIN : 0u) | (write ? EPOLLOUT : 0u);
    watch.Events = events;
    // Out of the set while nothing is wanted: a hung-up socket would
    // otherwise report itself on every round.
    if (events == 0) {
        if (watch.Registered)
            epoll_ctl(FEpoll, EPOLL_CTL_DEL, watch.Fd, nullptr); // EBADF once closed: fine
        watch.Registered = false;
        return;
    }
    // Told again every time, not only on a change: the descriptor may have
    // been closed and its number given to a new socket meanwhile, which the
    // set no longer holds.
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = id;
    int r = epoll_ctl(FEpoll, watch.Registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, watch.Fd, &ev);
    // Registered may disagree with the kernel's set. ENOENT means the descriptor is not in it, so
    // it is added; EEXIST means it already is, so it is modified.
    if (r != 0 && errno == ENOENT)
        r = epoll_ctl(FEpoll, EPOLL_CTL_ADD, watch.Fd, &ev);
    else if (r != 0 && errno == EEXIST)
        r = epoll_ctl(FEpoll, EPOLL_CTL_MOD, watch.Fd, &ev);
    // After a failure the next SetWatch tries to add the descriptor again.
    watch.Registered = r == 0;
}

void TIoLoop::RemoveWatch(std::uint64_t id)
{
    const auto found = FWatches.find(id);
    if (found == FWatches.end())
        return;
    if (found->second.Registered)
        epoll_ctl(FEpoll, EPOLL_CTL_DEL, found->second.Fd, nullptr); // EBADF once closed: fine
    FWatches.erase(found);
}

std::uint64_t TIoLoop::AddTimer(std::function<void()> callback)
{
    const std::uint64_t id = FNextId++;
    FTimers[id] = TTimerState{-1, std::move(callback)};
    return id;
}

void TIoLoop::SetTimer(std::uint64_t id, std::int64_t deadline)
{
    const auto found = FTimers.find(id);
    if (found != FTimers.end())
        found->second.Deadline = deadline;
}

std::int64_t TIoLoop::TimerDeadline(std::uint64_t id) const
{
    const auto found = FTimers.find(id);
    return found == FTimers.end() ? -1 : found->second.Deadline;
}

void TIoLoop::RemoveTimer(std::uint64_t id)
{
    FTimers.erase(id);
}

TIoWatch::TIoWatch(TIoLoop& loop, int fd, std::function<void(bool readable, bool writable)> callback)
    : FLoop(loop), FFd(fd)
{
    FId = FLoop.AddWatch(fd, std::move(callback));
}

TIoWatch::~TIoWatch()
{
    FLoop.RemoveWatch(FId);
}

void TIoWatch::Set(bool read, bool write)
{
    FRead = read;
    FWrite = write;
    FLoop.SetWatch(FId, read, write);
}

TIoTimer::TIoTimer(TIoLoop& loop, std::function<void()> callback) : FLoop(loop)
{
    FId = FLoop.AddTimer(std::move(callback));
}

TIoTimer::~TIoTimer()
{
    FLoop.RemoveTimer(FId);
}

void TIoTimer::Start(std::int64_t deadlineMs)
{
    // Negative deadlines mean stopped, so they are raised to 0, which is already due and fires in
    // the next round.
    FLoop.SetTimer(FId, std::max<std::int64_t>(deadlineMs, 0));
}

void TIoTimer::Stop()
{
    FLoop.SetTimer(FId, -1);
}

std::int64_t TIoTimer::Deadline() const
{
    return FLoop.TimerDeadline(FId);
}
