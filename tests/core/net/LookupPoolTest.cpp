// SPDX-License-Identifier: MIT
#include "core/net/LookupPool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netdb.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/net/HostsFile.h"
#include "support/TempDir.h"

using testing::ElementsAre;
using testing::UnorderedElementsAre;

namespace {

using namespace std::chrono_literals;

// A resolver that answers nobody until it is opened: every lookup it is
// given stays in it, as in front of a name server that never answers.
struct TGate {
    // Guards Open and Asked, which the pool's workers and the test thread both touch.
    std::mutex Mutex;
    std::condition_variable Changed;
    bool Open = false;
    std::vector<std::string> Asked;

    void Resolve(const std::string& host, TLookup& lookup)
    {
        {
            // The host is recorded before the wait and under the same lock, so once WaitAsked(n)
            // returns true, n lookups have reached the resolver, and with the gate closed they are
            // all still held there.
            std::unique_lock lock(Mutex);
            Asked.push_back(host);
            Changed.notify_all();
            Changed.wait(lock, [this] { return Open; });
        }
        in_addr a{};
        inet_pton(AF_INET, "192.0.2.1", &a);
        // Finish is called after the lock's scope has ended, so nothing the pool does in it runs
        // with the gate's mutex held.
        lookup.Finish(0, {Ipv4Address(a.s_addr)});
    }
    // The gate stays open from here on: held lookups go on, and later ones pass without waiting. A
    // second call, as from the fixture's destructor, changes nothing.
    void Release()
    {
        std::lock_guard lock(Mutex);
        Open = true;
        Changed.notify_all();
    }
    std::vector<std::string> AskedSoFar()
    {
        std::lock_guard lock(Mutex);
        return Asked;
    }
    // Counts the hosts asked since the start, not those still held. With a short bound and a false
    // result it shows that no further lookup reached the resolver in that time.
    bool WaitAsked(std::size_t n, std::chrono::milliseconds bound = 2000ms)
    {
        std::unique_lock lock(Mutex);
        return Changed.wait_for(lock, bound, [&] { return Asked.size() >= n; });
    }
};

// Polls for states that have no condition variable to wait on, such as the thread count falling.
// The condition is tested before the clock, so it is tried at least once even with a bound of
// zero.
template <typename F> bool Eventually(F done, std::chrono::milliseconds bound = 2000ms)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class LookupPoolTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteFile(Dir.File("hosts"), "192.0.2.5 mybox.test mybox\n2001:db8::5 mybox\n"));
    }
    // The pool waits for its workers: they must be let go first.
    ~LookupPoolTest() override { Gate.Release(); }

    // Meant to be called once in a test: a second emplace would destroy the first pool, which
    // waits for its workers while the gate still holds them.
    TLookupPool& Pool(int waitedFor, int threads)
    {
        TLookupPoolOptions options;
        options.MaxWaitedFor = waitedFor;
        options.MaxThreads = threads;
        options.HostsFile = Dir.File("hosts");
        // The lambda refers to the fixture's Gate, which is declared before the pool and so
        // outlives every worker that calls it.
        options.ResolveHost = [this](const std::string& host, int, TLookup& lookup) {
            Gate.Resolve(host, lookup);
        };
        FPool.emplace(std::move(options));
        return *FPool;
    }

    TempDir Dir;
    TGate Gate;

private:
    std::optional<TLookupPool> FPool; // last: destroyed first, after the gate opened
};

// No addresses give an empty string, so a comparison fails plainly instead of front() being called
// on an empty vector.
std::string FirstAddress(const TLookup& lookup)
{
    const std::vector<TNetAddress> found = lookup.Addresses();
    return found.empty() ? std::string() : AddressText(found.front());
}

} // namespace

TEST_F(LookupPoolTest, NumericHostsAndHostsFileNamesNeedNoWorker)
{
    TLookupPool& pool = Pool(1, 1);
    // One lookup holds the only place.
    const auto busy = pool.StartHostLookup("busy.test", SOCK_STREAM);
    ASSERT_TRUE(Gate.WaitAsked(1));

    struct TCase {
        const char* Host;
        std::vector<std::string> Addresses;
    };
    // The short forms are numeric too: in 127.1 the last part fills the remaining three bytes, and
    // 2130706433 is 127 * 16777216 + 1, again 127.0.0.1. MyBox.Test is only on the first hosts
    // line, so it gets one address where mybox gets two.
    const TCase cases[] = {
        {"127.0.0.1", {"127.0.0.1"}},
        {"127.1", {"127.0.0.1"}},
        {"2130706433", {"127.0.0.1"}},
        {"0x7f.1", {"127.0.0.1"}},
        {"::1", {"::1"}},
        {"255.255.255.255", {"255.255.255.255"}},
        {"mybox", {"192.0.2.5", "2001:db8::5"}},
        {"MyBox.Test", {"192.0.2.5"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Host);
        const auto lookup = pool.StartHostLookup(c.Host, SOCK_STREAM);
        // Checked with no Wait before it: the only thread is stuck on busy.test, so an answer can
        // only have been made within the call itself.
        ASSERT_TRUE(lookup->Finished());
        EXPECT_EQ(lookup->Code(), 0);
        std::vector<std::string> texts;
        for (const TNetAddress& a : lookup->Addresses())
            texts.push_back(AddressText(a));
        EXPECT_EQ(texts, c.Addresses);
    }
    EXPECT_THAT(Gate.AskedSoFar(), ElementsAre("busy.test"));
    EXPECT_EQ(pool.ThreadCount(), 1);
}

TEST_F(LookupPoolTest, LookupsLetGoOfLeaveTheirPlaceWithinTheBoundOfThreads)
{
    TLookupPool& pool = Pool(2, 4);
    auto a = pool.StartHostLookup("a.test", SOCK_STREAM);
    auto b = pool.StartHostLookup("b.test", SOCK_STREAM);
    ASSERT_TRUE(Gate.WaitAsked(2));
    EXPECT_GE(a->StartedMs(), 0);
    EXPECT_EQ(pool.WaitedForCount(), 2);

    // Both places are taken: the next one waits for a worker.
    auto c = pool.StartHostLookup("c.test", SOCK_STREAM);
    EXPECT_EQ(c->StartedMs(), -1);
    EXPECT_FALSE(Gate.WaitAsked(3, 50ms));

    // Ctrl+W on the first: its thread stays in the resolver, its place goes.
    a.reset();
    // The third question can come only from c, which takes the place a left. Two are waited for, b
    // and c, while three threads run, as a's is still held.
    ASSERT_TRUE(Gate.WaitAsked(3));
    EXPECT_GE(c->StartedMs(), 0);
    EXPECT_EQ(pool.WaitedForCount(), 2);
    EXPECT_EQ(pool.ThreadCount(), 3);

    b.reset();
    c.reset();
    // Nobody is waited for now, but three threads are still held, so d gets the fourth and last
    // one.
    auto d = pool.StartHostLookup("d.test", SOCK_STREAM);
    ASSERT_TRUE(Gate.WaitAsked(4));
    d.reset();
    EXPECT_EQ(pool.ThreadCount(), 4);
    EXPECT_EQ(pool.WaitedForCount(), 0);

    // Four threads stuck: that is the bound, whatever is waited for.
    auto e = pool.StartHostLookup("e.test", SOCK_STREAM);
    // Both places are free here, so only the bound of threads can be holding e back.
    EXPECT_FALSE(Gate.WaitAsked(5, 50ms));
    EXPECT_EQ(e->StartedMs(), -1);
    EXPECT_EQ(pool.ThreadCount(), 4);

    // The name server wakes up: late answers land, the waiting one runs.
    Gate.Release();
    ASSERT_TRUE(e->Wait(2000ms));
    EXPECT_EQ(FirstAddress(*e), "192.0.2.1");
    // a and b were started on separate threads and may reach the gate in either order, so the
    // order is not checked.
    EXPECT_THAT(Gate.AskedSoFar(), UnorderedElementsAre("a.test", "b.test", "c.test", "d.test", "e.test"));
    // An answer is handed over before its worker has ended, so the count may reach zero a little
    // after Wait returns.
    EXPECT_TRUE(Eventually([&] { return pool.ThreadCount() == 0; }));
    EXPECT_EQ(pool.WaitedForCount(), 0);
}

TEST_F(LookupPoolTest, AskedAgainIsTheSameLookupWaitedForAgain)
{
    TLookupPool& pool = Pool(1, 4);
    auto first = pool.StartHostLookup("x.test", SOCK_STREAM);
    auto second = pool.StartHostLookup("x.test", SOCK_STREAM);
    // Two handles to one lookup also take one place; both must go before the count drops to zero
    // below.
    EXPECT_EQ(first, second);
    ASSERT_TRUE(Gate.WaitAsked(1));
    // A plain pointer keeps the lookup's identity without holding it, since another shared handle
    // would keep its place taken.
    const TLookup* same = first.get();
    const std::int64_t started = first->StartedMs();

    first.reset();
    second.reset();
    EXPECT_EQ(pool.WaitedForCount(), 0);
    // Let go of, asked for again while it still runs: no new thread, no new
    // question to the name server, and its place back.
    auto again = pool.StartHostLookup("x.test", SOCK_STREAM);
    EXPECT_EQ(again.get(), same);
    EXPECT_EQ(again->StartedMs(), started);
    EXPECT_EQ(pool.WaitedForCount(), 1);
    EXPECT_EQ(pool.ThreadCount(), 1);
    auto other = pool.StartHostLookup("y.test", SOCK_STREAM);
    EXPECT_FALSE(Gate.WaitAsked(2, 50ms)); // the place is taken again
    // Another socket type is another lookup.
    auto datagram = pool.StartHostLookup("x.test", SOCK_DGRAM);
    EXPECT_NE(datagram.get(), same);

    Gate.Release();
    ASSERT_TRUE(again->Wait(2000ms));
    EXPECT_EQ(FirstAddress(*again), "192.0.2.1");
    ASSERT_TRUE(datagram->Wait(2000ms));
    EXPECT_TRUE(Eventually([&] { return pool.ThreadCount() == 0; }));
    // With a single place the three run one after another, so the order is fixed. The second
    // x.test is the datagram lookup; asking again for the stream one added no entry.
    EXPECT_THAT(Gate.AskedSoFar(), ElementsAre("x.test", "y.test", "x.test"));
}

TEST_F(LookupPoolTest, LookupLetGoOfBeforeItRanNeverRuns)
{
    TLookupPool& pool = Pool(1, 4);
    auto held = pool.StartHostLookup("held.test", SOCK_STREAM);
    ASSERT_TRUE(Gate.WaitAsked(1));
    // The only place is held, so this one is still queued when its handle goes, and it must not
    // reach the resolver once the gate opens.
    pool.StartHostLookup("dropped.test", SOCK_STREAM).reset();
    auto kept = pool.StartHostLookup("kept.test", SOCK_STREAM);
    Gate.Release();
    ASSERT_TRUE(kept->Wait(2000ms));
    // With no thread left, nothing can still add dropped.test after the list is read.
    EXPECT_TRUE(Eventually([&] { return pool.ThreadCount() == 0; }));
    EXPECT_THAT(Gate.AskedSoFar(), ElementsAre("held.test", "kept.test"));
}

TEST(SystemLookupPool, AnswersLocalhostFromTheHostsFileAtOnce)
{
    if (HostsFileAddressesOf(SystemHostsFile, "localhost").empty())
        GTEST_SKIP() << "the hosts file does not name localhost";
    // Compared with the count before the call, not with zero, so threads left from other lookups
    // do not matter.
    const int before = LookupThreadCount();
    const auto lookup = StartHostLookup("localhost", SOCK_STREAM);
    ASSERT_TRUE(lookup->Finished());
    ASSERT_EQ(lookup->Code(), 0);
    EXPECT_EQ(AddressText(lookup->Addresses().front()), "127.0.0.1");
    EXPECT_EQ(LookupThreadCount(), before);
}
