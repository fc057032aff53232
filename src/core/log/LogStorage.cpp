// SPDX-License-Identifier: MIT
#include "core/log/LogStorage.h"

#include <new>
#include <sys/mman.h>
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

TBlockReleaser::~TBlockReleaser()
{
    {
        std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_one();
    if (FThread.joinable())
        FThread.join();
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
