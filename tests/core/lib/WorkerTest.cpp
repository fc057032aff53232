// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/lib/Worker.h"

namespace {

using namespace std::chrono_literals;

// The threads of this process, as the system counts them.
int ThreadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    return -1;
}

// What the jobs did, in the order they did it.
struct TRecord {
    std::mutex Mutex;
    std::vector<int> Order;
    std::vector<std::thread::id> Threads;

    TWorker::TJob Job(int n)
    {
        return [this, n] {
            std::lock_guard lock(Mutex);
            Order.push_back(n);
            Threads.push_back(std::this_thread::get_id());
        };
    }
    std::vector<int> Seen()
    {
        std::lock_guard lock(Mutex);
        return Order;
    }
};

void Submit(TWorker& worker, TWorker::TJob job, std::size_t maxWaiting = TWorker::NoLimit)
{
    ASSERT_TRUE(worker.Submit(job, maxWaiting));
    EXPECT_FALSE(job); // taken
}

// Opens `gate` a little later from a thread of its own, so that the caller is
// well into what it does next (a wait, a destruction) by then.
std::jthread OpenLater(std::latch& gate)
{
    return std::jthread([&gate] {
        std::this_thread::sleep_for(30ms);
        gate.count_down();
    });
}

TEST(Worker, StartsItsThreadWithTheFirstJobAndRunsJobsInOrderThere)
{
    // A sanitizer's runtime may start a thread of its own with the first
    // thread of the process: that one is there before the count is taken.
    std::thread([] {}).join();
    const int before = ThreadCount();
    ASSERT_GT(before, 0);
    TRecord record;
    std::vector<int> expected;
    {
        TWorker worker;
        worker.WaitIdle(); // nothing to wait for, no thread to start
        EXPECT_EQ(ThreadCount(), before);

        std::latch gate(1);
        Submit(worker, [&gate] { gate.wait(); });
        EXPECT_EQ(ThreadCount(), before + 1);
        for (int i = 0; i < 100; ++i) {
            Submit(worker, record.Job(i));
            expected.push_back(i);
        }
        EXPECT_TRUE(record.Seen().empty()); // behind the first, still closed
        std::jthread opener = OpenLater(gate);
        worker.WaitIdle();
        EXPECT_EQ(record.Seen(), expected);

        // The queue empty, the one job still running: not idle yet.
        std::latch started(1);
        Submit(worker, [&] {
            started.count_down();
            std::this_thread::sleep_for(30ms);
            record.Job(100)();
        });
        started.wait();
        worker.WaitIdle();
        EXPECT_EQ(record.Seen().size(), 101u);
    }
    EXPECT_EQ(ThreadCount(), before);
    ASSERT_EQ(record.Threads.size(), 101u);
    for (const std::thread::id& id : record.Threads) {
        EXPECT_EQ(id, record.Threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(Worker, DestructionRunsEveryJobHandedOverBeforeIt)
{
    TRecord record;
    std::latch gate(1);
    std::jthread opener;
    std::vector<int> expected;
    {
        TWorker worker;
        Submit(worker, [&gate] { gate.wait(); });
        for (int i = 0; i < 50; ++i) {
            Submit(worker, record.Job(i));
            expected.push_back(i);
        }
        // One handed over by a job while the end is under way.
        Submit(worker, [&] {
            TWorker::TJob last = record.Job(50);
            EXPECT_TRUE(worker.Submit(last));
        });
        expected.push_back(50);
        opener = OpenLater(gate);
    }
    EXPECT_EQ(record.Seen(), expected);
}

// A job's job goes behind what was queued when it was handed over, and
// WaitIdle waits for it; a job never waits for room, which only its own
// thread could make.
TEST(Worker, AJobMayHandOverJobs)
{
    TRecord record;
    TWorker worker;
    std::latch queued(1);
    Submit(worker, [&] {
        queued.wait();
        TWorker::TJob second = record.Job(2);
        EXPECT_TRUE(worker.Submit(second, 1)); // job 1 waits already: no room
        TWorker::TJob third = [&] {
            std::this_thread::sleep_for(20ms);
            TWorker::TJob last = record.Job(3);
            EXPECT_TRUE(worker.Submit(last));
        };
        EXPECT_TRUE(worker.Submit(third));
    });
    Submit(worker, record.Job(1));
    queued.count_down();
    worker.WaitIdle();
    EXPECT_EQ(record.Seen(), (std::vector<int>{1, 2, 3}));
}

TEST(Worker, ABoundedSubmitWaitsWhileTheQueueIsFull)
{
    TRecord record;
    TWorker worker;
    std::latch gate(1);
    Submit(worker, [&gate] { gate.wait(); });
    Submit(worker, record.Job(0), 2);
    Submit(worker, record.Job(1), 2); // two waiting now, the running one not counted

    std::atomic<bool> taken{false};
    std::jthread producer([&] {
        Submit(worker, record.Job(2), 2);
        taken = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(taken); // no room while the first job runs
    gate.count_down();
    producer.join();
    EXPECT_TRUE(taken);
    worker.WaitIdle();
    EXPECT_EQ(record.Seen(), (std::vector<int>{0, 1, 2}));
}

// Move-only, and slow to go, as memory blocks given back are.
class TSlowToGo {
public:
    explicit TSlowToGo(std::atomic<bool>& gone) : FGone(&gone) {}
    TSlowToGo(TSlowToGo&& other) noexcept : FGone(std::exchange(other.FGone, nullptr)) {}
    TSlowToGo& operator=(TSlowToGo&&) = delete;
    ~TSlowToGo()
    {
        if (FGone != nullptr) {
            std::this_thread::sleep_for(30ms);
            *FGone = true;
        }
    }

private:
    std::atomic<bool>* FGone;
};

// A job owns what it captures and lets go of it once it has run, before
// WaitIdle returns.
TEST(Worker, WhatAJobOwnsGoesBeforeTheWorkerIsIdle)
{
    std::atomic<bool> gone{false};
    std::atomic<bool> ran{false};
    TWorker worker;
    Submit(worker, [owned = TSlowToGo(gone), &ran] { ran = true; });
    worker.WaitIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(gone);
}

} // namespace
