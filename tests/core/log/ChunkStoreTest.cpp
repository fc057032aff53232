// SPDX-License-Identifier: MIT
#include "core/log/ChunkStore.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Checks the limits and lookups of a chunk store that maps log entry numbers to byte strings. The
// oldest chunks make room for new ones, both by count and by total size, and keeping the same
// entry again replaces its bytes. The last test runs a writer and a reader against one store at
// once.
std::string Found(const TChunkStore& store, std::int64_t entry)
{
    std::string bytes;
    return store.Find(entry, bytes) ? bytes : "(none)";
}

TEST(ChunkStore, KeepsTheLast256Chunks)
{
    TChunkStore store;
    for (int i = 0; i < 300; ++i)
        store.Keep(i, std::string(1, static_cast<char>(i)));
    // 300 kept less 256 leaves entries 44 to 299, so 43 is the newest one dropped.
    EXPECT_EQ(store.Count(), 256u);
    EXPECT_FALSE(store.Has(43));
    EXPECT_TRUE(store.Has(44));
    EXPECT_EQ(Found(store, 299), std::string(1, static_cast<char>(299)));
}

TEST(ChunkStore, KeepsAtMostOneMebibyte)
{
    TChunkStore store;
    const std::string chunk(300000, 'x');
    for (int i = 0; i < 4; ++i)
        store.Keep(i, chunk);
    // Four chunks would be 1,200,000 bytes, over 1,048,576; dropping entry 0 leaves 900,000.
    EXPECT_EQ(store.Count(), 3u);
    EXPECT_LE(store.Bytes(), TChunkStore::MaxBytes);
    EXPECT_FALSE(store.Has(0));
    EXPECT_TRUE(store.Has(1));
    // The largest chunk a connection reads fits on its own.
    store.Keep(9, std::string(TChunkStore::MaxBytes - 1, 'y'));
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_TRUE(store.Has(9));
}

TEST(ChunkStore, AnOverwritingNoticeTakesThePlaceOfTheOneBefore)
{
    TChunkStore store;
    store.Keep(5, "first");
    store.Keep(5, "second");
    EXPECT_EQ(store.Count(), 1u);
    // The 5 bytes of "first" are taken off the total again.
    EXPECT_EQ(store.Bytes(), 6u);
    EXPECT_EQ(Found(store, 5), "second");
    store.Keep(7, "third");
    EXPECT_EQ(Found(store, 5), "second");
    EXPECT_EQ(Found(store, 6), "(none)");
}

// The I/O thread keeps while the window looks: the answers are whole chunks.
TEST(ChunkStore, KeepingAndFindingOnTwoThreads)
{
    TChunkStore store;
    std::thread writer([&] {
        for (int i = 0; i < 20000; ++i)
            store.Keep(i / 3, std::string(100 + i % 50, static_cast<char>('a' + i % 26)));
    });
    bool whole = true;
    for (int i = 0; i < 20000 && whole; ++i) {
        std::string bytes;
        // Each chunk repeats one letter, so a mix of two chunks shows as a second letter.
        if (store.Find(i / 5, bytes))
            whole = !bytes.empty() && bytes.find_first_not_of(bytes[0]) == std::string::npos;
    }
    writer.join();
    EXPECT_TRUE(whole);
}

} // namespace
