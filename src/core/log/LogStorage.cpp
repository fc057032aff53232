// SPDX-License-Identifier: MIT
#include "core/log/LogStorage.h"

#include <algorithm>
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

TPageBlock::TPageBlock(std::size_t size)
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

void TBlockReleaser::Release(std::vector<TPageBlock> blocks)
{
    std::size_t total = 0;
    for (const TPageBlock& block : blocks)
        total += block.Size();
    if (total <= InlineLimit) {
        blocks.clear();
        return;
    }
    TWorker::TJob job = [blocks = std::move(blocks)]() mutable {
        blocks.clear();
#if defined(__GLIBC__)
        // The heap's free pages too (the file buffers of a long burst, say).
        ::malloc_trim(0);
#endif
    };
    if (!FWorker.Submit(job))
        job = TWorker::TJob(); // no thread to be had: the memory goes back here, slowly
}

TBlockSupply::~TBlockSupply()
{
    // Blocks made now would only be given back again.
    std::lock_guard lock(FMutex);
    for (TSlot& slot : FSlots)
        slot.Wanted = false;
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
        if (!FNoThread && !slot->Wanted) {
            TWorker::TJob job = [this, size] { MakeReady(size); };
            slot->Wanted = FWorker.Submit(job);
            FNoThread = !slot->Wanted; // every block is then made by the caller
        }
    }
    if (block.Data() == nullptr)
        block = TPageBlock(size);
    return block;
}

void TBlockSupply::WaitIdle()
{
    FWorker.WaitIdle();
}

void TBlockSupply::MakeReady(std::size_t size)
{
    {
        std::lock_guard lock(FMutex);
        auto slot =
            std::find_if(FSlots.begin(), FSlots.end(), [&](const TSlot& s) { return s.Size == size; });
        if (slot == FSlots.end() || !slot->Wanted)
            return;
        slot->Wanted = false;
    }
    TPageBlock block;
    try {
        block = TPageBlock(size);
        block.Prefault();
    } catch (const std::bad_alloc&) {
        // None ready: the caller makes its own, and meets the shortage there.
    }
    std::lock_guard lock(FMutex);
    // The slots may have grown meanwhile: found again by size.
    for (TSlot& slot : FSlots)
        if (slot.Size == size && slot.Ready.Data() == nullptr)
            slot.Ready = std::move(block);
}
