// SPDX-License-Identifier: MIT
#include "core/net/OutputQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

using testing::ElementsAre;

namespace {

// Takes up to Room bytes in all, then says "not now" (or fails with Error);
// records each write as it was taken.
struct TFakeTransport : ITransport {
    std::size_t Room = 0;
    int Error = 0;                    // once set, every write fails with it
    TIoWait Blocked = TIoWait::Write; // what a full transport waits for
    std::vector<std::string> Writes;

    TIoResult Read(char*, std::size_t) override { return {-1, EAGAIN, TIoWait::Read}; }
    TIoResult Write(const char* data, std::size_t size) override
    {
        if (Error != 0)
            return {-1, Error, TIoWait::None};
        if (Room == 0 && size > 0)
            return {-1, EAGAIN, Blocked};
        const std::size_t n = std::min(size, Room);
        Room -= n;
        Writes.emplace_back(data, n);
        return {static_cast<std::int64_t>(n), 0, TIoWait::None};
    }
    std::string Taken() const
    {
        std::string all;
        for (const std::string& w : Writes)
            all += w;
        return all;
    }
};

} // namespace

TEST(OutputQueue, StreamKeepsWhatTheTransportLeavesAndSendsItInOrder)
{
    TFakeTransport t;
    t.Room = 4;
    TOutputQueue q;
    TIoResult r = q.Offer(&t, "abcdef", false);
    EXPECT_EQ(r.Bytes, 6);
    EXPECT_EQ(r.Wait, TIoWait::None);
    EXPECT_EQ(q.QueuedBytes(), 2u);

    // With bytes waiting, a new text is not written ahead of them.
    t.Room = 100;
    r = q.Offer(&t, "gh", false);
    EXPECT_EQ(r.Bytes, 2);
    EXPECT_EQ(t.Taken(), "abcd");
    EXPECT_EQ(q.QueuedBytes(), 4u);

    const TDrainResult d = q.Drain(t);
    EXPECT_FALSE(d.Stalled);
    EXPECT_EQ(d.Error, 0);
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.QueuedBytes(), 0u);
    EXPECT_EQ(t.Taken(), "abcdefgh");
    EXPECT_EQ(q.DroppedBytes(), 0u);
}

TEST(OutputQueue, DrainStopsWhereTheTransportStallsAndSaysWhatItWaitsFor)
{
    for (const TIoWait wait : {TIoWait::Write, TIoWait::Read}) { // a TLS write may need a read first
        SCOPED_TRACE(static_cast<int>(wait));
        TFakeTransport t;
        t.Blocked = wait;
        TOutputQueue q;
        const TIoResult r = q.Offer(&t, "abcdef", false);
        EXPECT_EQ(r.Bytes, 6);
        EXPECT_EQ(r.Wait, wait);
        EXPECT_EQ(q.QueuedBytes(), 6u);
        t.Room = 3;
        TDrainResult d = q.Drain(t);
        EXPECT_TRUE(d.Stalled);
        EXPECT_EQ(d.Wait, wait);
        EXPECT_EQ(q.QueuedBytes(), 3u);
        t.Room = 3;
        d = q.Drain(t);
        EXPECT_FALSE(d.Stalled);
        EXPECT_TRUE(q.Empty());
        EXPECT_EQ(t.Taken(), "abcdef");
    }
}

TEST(OutputQueue, DatagramsStayWholeEvenEmptyOnes)
{
    TFakeTransport t;
    TOutputQueue q(true);
    q.Offer(&t, "one", false);
    q.Offer(&t, "", false);
    q.Offer(&t, "three", false);
    EXPECT_EQ(q.QueuedBytes(), 8u);
    EXPECT_TRUE(t.Writes.empty());
    t.Room = 100;
    q.Drain(t);
    EXPECT_THAT(t.Writes, ElementsAre("one", "", "three"));
    EXPECT_TRUE(q.Empty());

    // Nothing waits: an empty datagram goes at once and nothing is kept.
    const TIoResult r = q.Offer(&t, "", false);
    EXPECT_EQ(r.Bytes, 0);
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(t.Writes.size(), 4u);
}

TEST(OutputQueue, TakesNothingMoreOnceMoreThanTheCapWaits)
{
    TFakeTransport t;
    TOutputQueue q;
    const std::string block(1 << 20, 'x');
    int taken = 0;
    while (q.Offer(&t, block, false).Bytes >= 0)
        ++taken;
    // The text that crossed the cap was still taken whole.
    EXPECT_EQ(taken, 5);
    EXPECT_TRUE(q.Full());
    EXPECT_EQ(q.QueuedBytes(), TOutputQueue::MaxQueuedBytes + block.size());
    const TIoResult r = q.Offer(&t, "y", true);
    EXPECT_EQ(r.Bytes, -1);
    EXPECT_EQ(r.Error, ENOBUFS);
    EXPECT_EQ(q.QueuedBytes(), TOutputQueue::MaxQueuedBytes + block.size());
    EXPECT_TRUE(t.Writes.empty());

    // Below the cap again, it takes texts again.
    t.Room = 2 * block.size();
    q.Drain(t);
    EXPECT_FALSE(q.Full());
    EXPECT_EQ(q.Offer(&t, "y", false).Bytes, 1);
}

TEST(OutputQueue, DropCountsWhatWasNeverSentAndTheRepliesOfIt)
{
    TFakeTransport t;
    TOutputQueue q;
    t.Room = 2;
    q.Offer(&t, "PONG :a\r\n", true); // 2 bytes go, 7 wait
    q.Offer(&t, "user\r\n", false);
    q.Offer(&t, "PONG :b\r\n", true);
    EXPECT_EQ(q.QueuedBytes(), 7u + 6u + 9u);
    EXPECT_EQ(q.Drop(), 22u);
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.QueuedBytes(), 0u);
    EXPECT_EQ(q.DroppedBytes(), 22u);
    EXPECT_EQ(q.DroppedReplyBytes(), 16u);

    // The counts add up over the connection; a drop of nothing changes none.
    EXPECT_EQ(q.Drop(), 0u);
    q.Offer(nullptr, "more", false);
    EXPECT_EQ(q.Drop(), 4u);
    EXPECT_EQ(q.DroppedBytes(), 26u);
    EXPECT_EQ(q.DroppedReplyBytes(), 16u);
}

TEST(OutputQueue, FailedWritesKeepNothingNewAndLeaveWhatWaits)
{
    TFakeTransport t;
    TOutputQueue q;
    t.Error = ECONNRESET;
    TIoResult r = q.Offer(&t, "lost", false);
    EXPECT_EQ(r.Bytes, -1);
    EXPECT_EQ(r.Error, ECONNRESET);
    EXPECT_TRUE(q.Empty());

    t.Error = 0;
    q.Offer(&t, "waits", false);
    t.Error = EPIPE;
    const TDrainResult d = q.Drain(t);
    EXPECT_EQ(d.Error, EPIPE);
    EXPECT_FALSE(d.Stalled);
    EXPECT_EQ(q.QueuedBytes(), 5u); // the owner decides: it drops them
}

TEST(OutputQueue, WithoutATransportEverythingWaits)
{
    // During a StartTls handshake nothing may go out in the clear.
    TOutputQueue q;
    EXPECT_EQ(q.Offer(nullptr, "secret", false).Bytes, 6);
    EXPECT_EQ(q.QueuedBytes(), 6u);
    TFakeTransport t;
    t.Room = 100;
    q.Drain(t);
    EXPECT_EQ(t.Taken(), "secret");
}
