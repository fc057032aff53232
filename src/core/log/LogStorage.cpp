// SPDX-License-Identifier: MIT
#include "core/log/LogStorage.h"

#include <algorithm>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <utility>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::size_t PageSize()
{
    static const std::size_t size = [] {
        const long page = ::sysconf(_SC_PAGESIZE);
        return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
    }();
    return size;
}

} // namespace

TPageBlock::TPageBlock(std::size_t size, bool largePages)
{
    const std::size_t page = PageSize();
    if (size == 0)
        size = page;
    if (size > static_cast<std::size_t>(-1) - page)
        throw std::bad_alloc();
    size = (size + page - 1) / page * page;
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED)
        throw std::bad_alloc();
#if defined(MADV_HUGEPAGE)
    if (largePages)
        ::madvise(data, size, MADV_HUGEPAGE);
#else
    (void)largePages;
#endif
    FData = static_cast<char*>(data);
    FSize = size;
}

TPageBlock::~TPageBlock()
{
    Free();
}

TPageBlock::TPageBlock(TPageBlock&& other) noexcept
    : FData(std::exchange(other.FData, nullptr)), FSize(std::exchange(other.FSize, 0))
{
}

TPageBlock& TPageBlock::operator=(TPageBlock&& other) noexcept
{
    if (this != &other) {
        Free();
        FData = std::exchange(other.FData, nullptr);
        FSize = std::exchange(other.FSize, 0);
    }
    return *this;
}

void TPageBlock::Prefault()
{
    if (FData == nullptr)
        return;
#if defined(MADV_POPULATE_WRITE)
    if (::madvise(FData, FSize, MADV_POPULATE_WRITE) == 0)
        return;
#endif
    // An older kernel: a write to each page faults it in; the block stays zero.
    const std::size_t page = PageSize();
    for (std::size_t at = 0; at < FSize; at += page)
        static_cast<volatile char*>(static_cast<void*>(FData))[at] = 0;
}

void TPageBlock::Abandon()
{
    FData = nullptr;
    FSize = 0;
}

void TPageBlock::Free()
{
    if (FData != nullptr)
        ::munmap(FData, FSize);
    FData = nullptr;
    FSize = 0;
}

void StopWorker(std::mutex& mutex, std::condition_variable& wake, bool& stop, std::thread& thread)
{
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_one();
    if (thread.joinable())
        thread.join();
}

TBlockReleaser::~TBlockReleaser()
{
    StopWorker(FMutex, FWake, FStop, FThread);
}

void TBlockReleaser::Release(std::vector<TPageBlock> blocks)
{
    std::size_t total = 0;
    for (const TPageBlock& block : blocks)
        total += block.Size();
    if (total <= InlineLimit) {
        blocks.clear();
        return;
    }
    {
        std::lock_guard lock(FMutex);
        FQueue.push_back(std::move(blocks));
        if (!FThread.joinable()) {
            try {
                FThread = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                // No thread to be had: give the memory back here, slowly.
                FQueue.clear();
                return;
            }
        }
    }
    FWake.notify_one();
}

void TBlockReleaser::WaitIdle()
{
    std::unique_lock lock(FMutex);
    FIdle.wait(lock, [this] { return FQueue.empty() && !FBusy; });
}

void TBlockReleaser::Run()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FQueue.empty()) // stopping, nothing left
            return;
        std::vector<TPageBlock> blocks = std::move(FQueue.front());
        FQueue.pop_front();
        FBusy = true;
        lock.unlock();
        blocks.clear();
#if defined(__GLIBC__)
        // The heap's free pages too (the file buffers of a long burst, say).
        ::malloc_trim(0);
#endif
        lock.lock();
        FBusy = false;
        if (FQueue.empty())
            FIdle.notify_all();
    }
}

TBlockSupply::~TBlockSupply()
{
    StopWorker(FMutex, FWake, FStop, FThread);
}

TPageBlock TBlockSupply::Take(std::size_t size)
{
    TPageBlock block;
    {
        std::lock_guard lock(FMutex);
        auto slot =
            std::find_if(FSlots.begin(), FSlots.end(), [&](const TSlot& s) { return s.Size == size; });
        if (slot == FSlots.end()) {
            FSlots.push_back(TSlot{size, TPageBlock(), false});
            slot = FSlots.end() - 1;
        }
        block = std::move(slot->Ready);
        slot->Ready = TPageBlock();
        if (!FNoThread && !FThread.joinable()) {
            try {
                FThread = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
                FNoThread = true; // every block is then made by the caller
            }
        }
        slot->Wanted = !FNoThread;
    }
    FWake.notify_one();
    if (block.Data() == nullptr)
        block = TPageBlock(size, true);
    return block;
}

void TBlockSupply::WaitIdle()
{
    std::unique_lock lock(FMutex);
    FIdle.wait(lock, [this] {
        return !FBusy && std::none_of(FSlots.begin(), FSlots.end(), [](const TSlot& s) { return s.Wanted; });
    });
}

void TBlockSupply::Run()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        auto wanted = FSlots.end();
        FWake.wait(lock, [&] {
            wanted = std::find_if(FSlots.begin(), FSlots.end(), [](const TSlot& s) { return s.Wanted; });
            return FStop || wanted != FSlots.end();
        });
        if (FStop)
            return;
        const std::size_t size = wanted->Size;
        wanted->Wanted = false;
        FBusy = true;
        lock.unlock();
        TPageBlock block;
        try {
            block = TPageBlock(size, true);
            block.Prefault();
        } catch (const std::bad_alloc&) {
            // None ready: the caller makes its own, and meets the shortage there.
        }
        lock.lock();
        FBusy = false;
        // The slots may have grown meanwhile: found again by size.
        for (TSlot& slot : FSlots)
            if (slot.Size == size && slot.Ready.Data() == nullptr)
                slot.Ready = std::move(block);
        FIdle.notify_all();
    }
}
