// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/mman.h>
#include <vector>

#include "core/log/LogStorage.h"

namespace {

// msync fails with ENOMEM on an address that is no longer mapped.
bool Mapped(void* address, std::size_t size)
{
    // The address must lie on a page boundary, since msync also fails on one that does not, and
    // any failure counts as unmapped here.
    return ::msync(address, size, MS_ASYNC) == 0;
}

TEST(PageBlock, ZeroFilledWholePagesThatMoveAndUnmap)
{
    TPageBlock block(10);
    ASSERT_NE(block.Data(), nullptr);
    EXPECT_GE(block.Size(), 10u);
    EXPECT_EQ(block.Size() % 4096, 0u);
    EXPECT_EQ(block.Data()[0], 0);
    EXPECT_EQ(block.Data()[block.Size() - 1], 0);
    block.Data()[5] = 'x';

    // Taken before the move, because the block moved from gives a null address afterwards.
    char* data = block.Data();
    const std::size_t size = block.Size();
    TPageBlock moved(std::move(block));
    EXPECT_EQ(block.Data(), nullptr);
    EXPECT_EQ(moved.Data(), data);
    EXPECT_EQ(moved.Data()[5], 'x');
    // Assigning an empty block makes the target drop the pages it held, which the next check sees.
    moved = TPageBlock();
    EXPECT_FALSE(Mapped(data, size));
}

TEST(BlockReleaser, GivesSmallBatchesBackAtOnceAndLargeOnesOnItsThread)
{
    TBlockReleaser releaser;
    std::vector<TPageBlock> small;
    small.emplace_back(1 << 20);
    // Read before Release takes the vector over.
    char* smallData = small.back().Data();
    releaser.Release(std::move(small));
    EXPECT_FALSE(Mapped(smallData, 1 << 20)); // no waiting needed

    std::vector<TPageBlock> large;
    std::vector<char*> addresses;
    // Four blocks of 4 MiB make a batch of 16 MiB, against 1 MiB above. It may be given back on
    // the other thread, hence WaitIdle before the addresses are checked.
    for (int i = 0; i < 4; ++i) {
        large.emplace_back(4u << 20);
        large.back().Data()[0] = 1; // touched, as a log's blocks are
        addresses.push_back(large.back().Data());
    }
    releaser.Release(std::move(large));
    releaser.WaitIdle();
    for (char* address : addresses)
        EXPECT_FALSE(Mapped(address, 4u << 20));
}

TEST(BlockReleaser, DestructionGivesBackWhatIsStillQueued)
{
    std::vector<char*> addresses;
    {
        // The inner scope destroys the releaser before the checks. With no WaitIdle, its
        // destructor alone must see to all nine blocks.
        TBlockReleaser releaser;
        for (int round = 0; round < 3; ++round) {
            std::vector<TPageBlock> blocks;
            for (int i = 0; i < 3; ++i) {
                blocks.emplace_back(4u << 20);
                addresses.push_back(blocks.back().Data());
            }
            releaser.Release(std::move(blocks));
        }
    }
    for (char* address : addresses)
        EXPECT_FALSE(Mapped(address, 4u << 20));
}

// Pages of the block that the system holds already (faulted in).
std::size_t ResidentPages(const TPageBlock& block)
{
    const std::size_t page = 4096;
    // mincore writes one byte for each page, so the vector needs an entry for every page of the
    // block.
    std::vector<unsigned char> flags(block.Size() / page);
    if (::mincore(block.Data(), block.Size(), flags.data()) != 0)
        return 0;
    // Only the lowest bit tells whether a page is resident; the other bits are reserved.
    return static_cast<std::size_t>(
        std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return f & 1; }));
}

TEST(BlockSupply, HandsOutZeroBlocksOfEachSizeTheNextOnesFaultedInAhead)
{
    constexpr std::size_t big = 4u << 20, small = 1u << 20;
    TBlockSupply supply;
    // Nothing is ready at first: made on the spot, untouched.
    TPageBlock first = supply.Take(big);
    ASSERT_EQ(first.Size(), big);
    EXPECT_EQ(ResidentPages(first), 0u);
    TPageBlock other = supply.Take(small);
    EXPECT_EQ(other.Size(), small);

    for (int round = 0; round < 3; ++round) {
        // Lets the supply finish preparing the next blocks; otherwise Take could be too early and
        // get one not faulted in. Repeated rounds show that each Take is followed by a refill.
        supply.WaitIdle();
        for (const std::size_t size : {big, small}) {
            TPageBlock block = supply.Take(size);
            ASSERT_EQ(block.Size(), size) << round;
            // Expects 1024 pages for 4 MiB and 256 for 1 MiB. This has to come before the zero
            // check, whose reads would fault in the pages themselves.
            EXPECT_EQ(ResidentPages(block), size / 4096) << round;
            EXPECT_TRUE(std::all_of(block.Data(), block.Data() + size, [](char c) { return c == 0; }))
                << round;
            // The first block is still owned here, so the same address would mean memory handed
            // out twice.
            EXPECT_NE(block.Data(), first.Data());
        }
    }
}

TEST(PageBlock, AbandonedBlockStaysMapped)
{
    // On the heap, so that delete runs the destructor at a chosen point and the pages can be
    // checked after it.
    TPageBlock* block = new TPageBlock(4096);
    char* data = block->Data();
    block->Abandon();
    delete block;
    EXPECT_TRUE(Mapped(data, 4096));
    ::munmap(data, 4096); // the test's own clean-up
}

} // namespace
