// SPDX-License-Identifier: MIT
#include "core/lib/IoLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <memory>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct TPipe {
    TPipe() { EXPECT_EQ(pipe2(Fds, O_NONBLOCK | O_CLOEXEC), 0); }
    ~TPipe()
    {
        for (int fd : Fds)
            if (fd >= 0)
                close(fd);
    }
    int Read() const { return Fds[0]; }
    int Write() const { return Fds[1]; }
    int Fds[2] = {-1, -1};
};

// Rounds until done() or about a second has passed.
bool Spin(TIoLoop& loop, const std::function<bool()>& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        loop.RunOnce(5);
    return done();
}

TEST(IoLoop, WatchesTimersAndPostedWorkRunInTheirRound)
{
    TIoLoop loop;
    TPipe pipe;
    std::vector<std::string> seen;
    TIoWatch watch(loop, pipe.Read(), [&](bool readable, bool writable) {
        char c = 0;
        ASSERT_TRUE(readable);
        EXPECT_FALSE(writable);
        ASSERT_EQ(read(pipe.Read(), &c, 1), 1);
        seen.push_back(std::string("read ") + c);
    });
    watch.Set(true, false);
    TIoTimer late(loop, [&] { seen.push_back("late"); });
    TIoTimer early(loop, [&] { seen.push_back("early"); });
    const std::int64_t now = LoopTickMs();
    late.Start(now + 30);
    early.Start(now + 10);
    EXPECT_TRUE(early.Active());
    ASSERT_EQ(write(pipe.Write(), "x", 1), 1);
    loop.Post([&] { seen.push_back("posted"); });
    ASSERT_TRUE(Spin(loop, [&] { return seen.size() == 4; }));
    EXPECT_EQ(seen, (std::vector<std::string>{"read x", "posted", "early", "late"}));
    EXPECT_FALSE(early.Active()); // fired once
    // Nothing wanted: no callback, even with data waiting.
    watch.Set(false, false);
    ASSERT_EQ(write(pipe.Write(), "y", 1), 1);
    loop.RunOnce(20);
    EXPECT_EQ(seen.size(), 4u);
}

// A callback may remove its own watch and others; what is gone is not called.
TEST(IoLoop, CallbacksMayRemoveWatches)
{
    TIoLoop loop;
    TPipe a;
    TPipe b;
    std::unique_ptr<TIoWatch> first;
    std::unique_ptr<TIoWatch> second;
    int calls = 0;
    first = std::make_unique<TIoWatch>(loop, a.Read(), [&](bool, bool) {
        ++calls;
        first.reset();
        second.reset();
    });
    second = std::make_unique<TIoWatch>(loop, b.Read(), [&](bool, bool) {
        ++calls;
        first.reset();
        second.reset();
    });
    first->Set(true, false);
    second->Set(true, false);
    ASSERT_EQ(write(a.Write(), "x", 1), 1);
    ASSERT_EQ(write(b.Write(), "x", 1), 1);
    loop.RunOnce(50);
    loop.RunOnce(10);
    EXPECT_EQ(calls, 1);
}

// A descriptor closed and its number given to a new one is watched again
// when the watch is set again, even to the same directions.
TEST(IoLoop, AReusedDescriptorNumberIsWatchedAgain)
{
    TIoLoop loop;
    auto pipe = std::make_unique<TPipe>();
    const int number = pipe->Read();
    int reads = 0;
    TIoWatch watch(loop, number, [&](bool, bool) {
        char c;
        while (read(number, &c, 1) == 1)
            ++reads;
    });
    watch.Set(true, false);
    pipe.reset(); // both ends closed: the set forgets the descriptor
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
    if (fds[0] != number) { // the number went elsewhere: move it where the watch is
        ASSERT_EQ(dup2(fds[0], number), number);
        close(fds[0]);
    }
    watch.Set(true, false);
    ASSERT_EQ(write(fds[1], "ab", 2), 2);
    EXPECT_TRUE(Spin(loop, [&] { return reads == 2; }));
    close(number);
    close(fds[1]);
}

// A hung-up socket that nobody wants to read does not make the loop spin.
TEST(IoLoop, AHungUpSocketWatchedForNothingStaysQuiet)
{
    TIoLoop loop;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, pair), 0);
    int calls = 0;
    TIoWatch watch(loop, pair[0], [&](bool, bool) { ++calls; });
    watch.Set(true, false);
    close(pair[1]);
    loop.RunOnce(50);
    EXPECT_EQ(calls, 1);
    watch.Set(false, false);
    const std::int64_t start = LoopTickMs();
    loop.RunOnce(40);
    EXPECT_GE(LoopTickMs() - start, 30); // it waited rather than returning at once
    EXPECT_EQ(calls, 1);
    close(pair[0]);
}

TEST(IoLoop, CallFromAnotherThreadRunsThereAndWaits)
{
    TIoLoop loop;
    ASSERT_TRUE(loop.StartThread());
    EXPECT_FALSE(loop.OnLoopThread());
    std::atomic<int> order{0};
    std::thread::id ranOn;
    for (int i = 0; i < 100; ++i)
        loop.Post([&, i] {
            if (order == i)
                ++order;
        });
    loop.Call([&] {
        ranOn = std::this_thread::get_id();
        EXPECT_TRUE(loop.OnLoopThread());
        // A Call from the loop's own thread runs at once.
        bool inner = false;
        loop.Call([&] { inner = true; });
        EXPECT_TRUE(inner);
    });
    EXPECT_EQ(order, 100); // in the order posted, before the Call
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_THROW(loop.Call([] { throw std::runtime_error("x"); }), std::runtime_error);
    loop.Stop();
    EXPECT_TRUE(loop.OnLoopThread()); // without its thread the caller runs it
    bool after = false;
    loop.Call([&] { after = true; });
    EXPECT_TRUE(after);
}

} // namespace
