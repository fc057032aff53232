// SPDX-License-Identifier: MIT
#pragma once
// One background thread that runs jobs one at a time, in the order they were
// handed over: work that the window's thread must not wait for.

#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>

class TWorker {
public:
    // A job to run once. It may own what it works on, move-only things too
    // (memory blocks to give back, say), which go when it has run.
    class TJob {
    public:
        TJob() = default;
        template <class F>
        requires(!std::same_as<std::decay_t<F>, TJob> && std::invocable<std::decay_t<F>&>) TJob(F&& f)
            : FCall(std::make_unique<TCall<std::decay_t<F>>>(std::forward<F>(f)))
        {
        }
        explicit operator bool() const { return FCall != nullptr; }
        void operator()() { FCall->Run(); }

    private:
        struct ICall {
            virtual ~ICall() = default;
            virtual void Run() = 0;
        };
        template <class F> struct TCall final : ICall {
            explicit TCall(F f) : Function(std::move(f)) {}
            void Run() override { Function(); }
            F Function;
        };
        std::unique_ptr<ICall> FCall;
    };

    static constexpr std::size_t NoLimit = std::numeric_limits<std::size_t>::max();

    TWorker() = default;
    // Runs every job handed over before, and those they hand over, then ends
    // the thread.
    ~TWorker();
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    // Queues `job` behind the jobs handed over before and takes it (leaves it
    // empty). The first job starts the thread, so an owner that never hands
    // over a job costs no thread. When no thread can be had, returns false
    // and leaves `job` as it was: the caller decides whether to run it on its
    // own thread or to drop it. While `maxWaiting` jobs wait to start (the
    // running one not counted), the caller waits first: a producer faster than
    // its jobs then waits instead of memory growing without bound. A job may
    // hand over jobs; it never waits for room.
    [[nodiscard]] bool Submit(TJob& job, std::size_t maxWaiting = NoLimit);
    // Returns once every job handed over so far has run, those that they
    // handed over included. Not from a job: it would wait for itself.
    void WaitIdle();

private:
    void Run(std::stop_token stop);

    std::mutex FMutex;
    std::condition_variable_any FWake; // a job queued, or the end asked for
    std::condition_variable FRoom;     // a job has started
    std::condition_variable FIdle;     // the queue ran empty
    std::deque<TJob> FJobs;            // waiting to start
    bool FBusy = false;                // a job is running
    std::jthread FThread;              // last: ends before what it uses
};
