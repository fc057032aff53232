// SPDX-License-Identifier: MIT
#include "core/lib/Worker.h"

#include <system_error>

TWorker::~TWorker()
{
    if (FThread.joinable()) {
        FThread.request_stop();
        FThread.join();
    }
}

bool TWorker::Submit(TJob& job, std::size_t maxWaiting)
{
    std::unique_lock lock(FMutex);
    if (!FThread.joinable()) {
        try {
            FThread = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    // The worker's own thread waiting for room would wait for itself.
    if (std::this_thread::get_id() != FThread.get_id())
        FRoom.wait(lock, [&] { return FJobs.size() < maxWaiting; });
    FJobs.push_back(std::move(job));
    job = TJob();
    lock.unlock();
    FWake.notify_one();
    return true;
}

void TWorker::WaitIdle()
{
    std::unique_lock lock(FMutex);
    FIdle.wait(lock, [this] { return FJobs.empty() && !FBusy; });
}

void TWorker::Run(std::stop_token stop)
{
    std::unique_lock lock(FMutex);
    for (;;) {
        // Asked to end, the wait returns at once; what is queued still runs.
        FWake.wait(lock, stop, [this] { return !FJobs.empty(); });
        if (FJobs.empty())
            return;
        TJob job = std::move(FJobs.front());
        FJobs.pop_front();
        FBusy = true;
        lock.unlock();
        FRoom.notify_all();
        job();
        // What the job owns goes before it counts as done: memory it gives
        // back is back when WaitIdle returns.
        job = TJob();
        lock.lock();
        FBusy = false;
        if (FJobs.empty())
            FIdle.notify_all();
    }
}
