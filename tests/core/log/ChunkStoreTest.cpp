// SPDX-License-Identifier: MIT
#include "core/log/ChunkStore.h"

#include <gtest/gtest.h>

namespace {

TEST(ChunkStore, KeepsTheLast256Chunks)
{
    TChunkStore store;
    for (int i = 0; i < 300; ++i)
        store.Keep(1, i, std::string(1, static_cast<char>(i)));
    EXPECT_EQ(store.Count(), 256u);
    EXPECT_EQ(store.Find(1, 43), nullptr);
    ASSERT_NE(store.Find(1, 44), nullptr);
    EXPECT_EQ(*store.Find(1, 299), std::string(1, static_cast<char>(299)));
}

TEST(ChunkStore, KeepsAtMostOneMebibyte)
{
    TChunkStore store;
    const std::string chunk(300000, 'x');
    for (int i = 0; i < 4; ++i)
        store.Keep(1, i, chunk);
    EXPECT_EQ(store.Count(), 3u);
    EXPECT_LE(store.Bytes(), TChunkStore::MaxBytes);
    EXPECT_EQ(store.Find(1, 0), nullptr);
    EXPECT_NE(store.Find(1, 1), nullptr);
    // The largest chunk a connection reads fits on its own.
    store.Keep(1, 9, std::string(TChunkStore::MaxBytes - 1, 'y'));
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_NE(store.Find(1, 9), nullptr);
}

TEST(ChunkStore, AnOverwritingNoticeTakesThePlaceOfTheOneBefore)
{
    TChunkStore store;
    store.Keep(1, 5, "first");
    store.Keep(1, 5, "second");
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_EQ(store.Bytes(), 6u);
    EXPECT_EQ(*store.Find(1, 5), "second");
    store.Keep(1, 7, "third");
    EXPECT_EQ(*store.Find(1, 5), "second");
}

TEST(ChunkStore, AClearedLogTakesItsChunksAlong)
{
    TChunkStore store;
    store.Keep(1, 3, "before");
    EXPECT_EQ(store.Find(2, 3), nullptr); // the same index after a clearing is another entry
    store.Keep(2, 0, "after");
    EXPECT_EQ(store.Count(), 1u);
    EXPECT_EQ(store.Find(1, 3), nullptr);
    EXPECT_EQ(*store.Find(2, 0), "after");
}

} // namespace
