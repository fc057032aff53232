// SPDX-License-Identifier: MIT
#pragma once
// Large blocks of memory straight from the system, for a log that grows to
// hundreds of megabytes: pages cost nothing until they are written, and a
// block given back returns its pages at once, where the heap would keep them.

#include <cstddef>
#include <mutex>
#include <vector>

#include "core/lib/Worker.h"

class TPageBlock {
public:
    TPageBlock() = default;
    // Zero-filled, rounded up to whole pages; throws std::bad_alloc. Small
    // pages: on a virtual machine measured here a large page took seven
    // times as long per byte to fault in (277 against 1919 MB/s), and the
    // exit leaves the pages to the system anyway.
    explicit TPageBlock(std::size_t size);
    ~TPageBlock();
    TPageBlock(TPageBlock&& other) noexcept;
    TPageBlock& operator=(TPageBlock&& other) noexcept;
    TPageBlock(const TPageBlock&) = delete;
    TPageBlock& operator=(const TPageBlock&) = delete;

    char* Data() const { return FData; }
    std::size_t Size() const { return FSize; }
    // Has the system back every page now instead of at the first write.
    void Prefault();
    // Forgets the block without giving it back: at process exit the system
    // takes every page back anyway, faster than one unmapping at a time.
    void Abandon();

private:
    void Free();

    char* FData = nullptr;
    std::size_t FSize = 0;
};

// Gives blocks back on a thread of its own: unmapping half a gigabyte keeps
// the kernel busy for some 80 ms, which the window must not wait for. A few
// megabytes are given back at once on the caller's thread.
class TBlockReleaser {
public:
    static constexpr std::size_t InlineLimit = 8u << 20;

    // Blocks still queued when the releaser ends are given back by then.
    void Release(std::vector<TPageBlock> blocks);
    // Returns once everything handed over so far is given back.
    void WaitIdle() { FWorker.WaitIdle(); }

private:
    TWorker FWorker;
};

// Keeps the next block of each size ready, its pages faulted in on a
// thread of its own: a fast-growing log then never waits for the kernel to
// clear fresh memory, which costs more than storing the lines in it. Only
// logs past their first block of a kind ask, so a short log starts no thread.
class TBlockSupply {
public:
    TBlockSupply() = default;
    // Blocks still wanted are no longer made: they would only be given back.
    ~TBlockSupply();
    TBlockSupply(const TBlockSupply&) = delete;
    TBlockSupply& operator=(const TBlockSupply&) = delete;

    // A zero-filled block of `size` bytes: the one made ready, or
    // one made here when none is; the next one is then made ready. Throws
    // std::bad_alloc as TPageBlock does.
    TPageBlock Take(std::size_t size);
    // Returns once no block is being made.
    void WaitIdle();

private:
    struct TSlot {
        std::size_t Size = 0;
        TPageBlock Ready;
        bool Wanted = false;
    };
    void MakeReady(std::size_t size);

    std::mutex FMutex;
    std::vector<TSlot> FSlots; // one a size, in the order first asked for
    bool FNoThread = false;
    TWorker FWorker; // last: its end runs jobs that use the slots
};
