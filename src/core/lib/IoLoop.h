// SPDX-License-Identifier: MIT
#pragma once
// One thread's wait for descriptors, deadlines and work handed over by other
// threads: the I/O thread's loop. Everything registered with a loop is used
// on the loop's thread only; Post and Call are the ways in from elsewhere.
//
//   TIoLoop loop;
//   TIoWatch watch(loop, fd, [](bool readable, bool writable) { ... });
//   watch.Set(true, false);              // wait for readable
//   TIoTimer timer(loop, [] { ... });
//   timer.Start(TickMs() + 100);
//   loop.StartThread();                  // or RunOnce() from a test
//   loop.Call([&] { ... });              // runs there; returns when it has
//
// Callbacks may add, change and remove watches and timers, their own included.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// Milliseconds of CLOCK_MONOTONIC.
std::int64_t LoopTickMs();

class TIoLoop {
public:
    using TTask = std::function<void()>;

    TIoLoop();
    // Ends the thread; what was posted and has not run yet is dropped.
    ~TIoLoop();
    TIoLoop(const TIoLoop&) = delete;
    TIoLoop& operator=(const TIoLoop&) = delete;

    // Runs the loop on a thread of its own until Stop or destruction. False
    // when no thread could be had: the loop then runs only through RunOnce.
    bool StartThread();
    // Asks the thread to end and waits for it; nothing once it has ended.
    void Stop();
    bool Threaded() const { return FThread.joinable(); }
    // True on the loop's thread, and always while the loop has no thread of
    // its own (whoever calls RunOnce is its thread then).
    bool OnLoopThread() const;

    // From any thread: the task runs on the loop's thread, after those posted
    // before it.
    void Post(TTask task);
    // Runs the task on the loop's thread and returns once it has run: at once
    // when called there already.
    void Call(const TTask& task);

    // One round: waits at most maxWaitMs for a descriptor, a deadline or
    // posted work, and handles what is due. For a loop without a thread.
    void RunOnce(int maxWaitMs);

private:
    friend class TIoWatch;
    friend class TIoTimer;
    struct TWatchState {
        int Fd = -1;
        std::uint32_t Events = 0; // epoll's
        bool Registered = false;
        std::function<void(bool readable, bool writable)> Callback;
    };
    struct TTimerState {
        std::int64_t Deadline = -1;
        std::function<void()> Callback;
    };

    std::uint64_t AddWatch(int fd, std::function<void(bool, bool)> callback);
    void SetWatch(std::uint64_t id, bool read, bool write);
    void RemoveWatch(std::uint64_t id);
    std::uint64_t AddTimer(std::function<void()> callback);
    void SetTimer(std::uint64_t id, std::int64_t deadline);
    std::int64_t TimerDeadline(std::uint64_t id) const;
    void RemoveTimer(std::uint64_t id);

    void Run();
    void Wake();
    void RunPosted();
    std::vector<std::uint64_t> DueTimers();
    void RunTimers(const std::vector<std::uint64_t>& due);
    int TimeoutMs(int maxWaitMs) const;

    int FEpoll = -1;
    int FWakeFd = -1;
    std::thread FThread;
    std::thread::id FThreadId;
    std::atomic<bool> FStop{false};

    std::mutex FPostMutex;
    std::deque<TTask> FPosted;
    std::atomic<bool> FWoken{false};

    std::uint64_t FNextId = 1;
    std::unordered_map<std::uint64_t, TWatchState> FWatches;
    std::unordered_map<std::uint64_t, TTimerState> FTimers;
};

// A descriptor watched by a loop for as long as this lives (or until Reset).
class TIoWatch {
public:
    TIoWatch(TIoLoop& loop, int fd, std::function<void(bool readable, bool writable)> callback);
    ~TIoWatch();
    TIoWatch(const TIoWatch&) = delete;
    TIoWatch& operator=(const TIoWatch&) = delete;

    void Set(bool read, bool write);
    int Fd() const { return FFd; }
    bool Reading() const { return FRead; }
    bool Writing() const { return FWrite; }

private:
    TIoLoop& FLoop;
    std::uint64_t FId = 0;
    int FFd = -1;
    bool FRead = false;
    bool FWrite = false;
};

// A deadline of a loop: the callback runs once the loop's clock has reached it.
class TIoTimer {
public:
    TIoTimer(TIoLoop& loop, std::function<void()> callback);
    ~TIoTimer();
    TIoTimer(const TIoTimer&) = delete;
    TIoTimer& operator=(const TIoTimer&) = delete;

    // LoopTickMs clock; a deadline passed already runs at the next round.
    void Start(std::int64_t deadlineMs);
    void Stop();
    // -1 when not running (never started, stopped, or it has fired).
    std::int64_t Deadline() const;
    bool Active() const { return Deadline() >= 0; }

private:
    TIoLoop& FLoop;
    std::uint64_t FId = 0;
};
