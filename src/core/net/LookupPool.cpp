// SPDX-License-Identifier: MIT
#include "core/net/LookupPool.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

// ---- one lookup -----------------------------------------------------------

TLookup::TLookup() : FEventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TLookup::~TLookup()
{
    if (FEventFd >= 0)
        close(FEventFd);
}

bool TLookup::Finished() const
{
    std::lock_guard lock(FMutex);
    return FFinished;
}

bool TLookup::Wait(std::chrono::milliseconds bound) const
{
    std::unique_lock lock(FMutex);
    return FDone.wait_for(lock, bound, [this] { return FFinished; });
}

int TLookup::Code() const
{
    std::lock_guard lock(FMutex);
    return FCode;
}

std::vector<TNetAddress> TLookup::Addresses() const
{
    std::lock_guard lock(FMutex);
    return FAddresses;
}

std::string TLookup::Name() const
{
    std::lock_guard lock(FMutex);
    return FName;
}

void TLookup::Finish(int code, std::vector<TNetAddress> addresses, std::string name)
{
    {
        std::lock_guard lock(FMutex);
        if (FFinished)
            return;
        FCode = code;
        FAddresses = std::move(addresses);
        FName = std::move(name);
        FFinished = true;
    }
    FDone.notify_all();
    if (FEventFd >= 0) {
        // Never read back: the descriptor stays readable for every watcher.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto w = write(FEventFd, &one, sizeof one);
    }
}

// ---- the pool -------------------------------------------------------------

namespace {

struct TJob {
    std::string Key;
    std::function<void(TLookup&)> Run;
    std::weak_ptr<TLookup> Lookup; // a job nobody waits for any more is skipped
};

struct TPool {
    std::mutex Mutex;
    std::deque<TJob> Queue;
    std::map<std::string, std::weak_ptr<TLookup>> Running; // unfinished, by key
    int Threads = 0;
};

TPool*& PoolSlot()
{
    // Never freed: a worker stuck in the resolver when the program ends must
    // find its pool still there, whatever the order of static destruction.
    static TPool* pool = nullptr;
    return pool;
}

void BeforeFork()
{
    PoolSlot()->Mutex.lock();
}

void AfterForkInParent()
{
    PoolSlot()->Mutex.unlock();
}

void AfterForkInChild()
{
    // The child has none of the parent's threads: it starts with workers of
    // its own, and the parent's running lookups will never finish here.
    TPool* pool = PoolSlot();
    pool->Mutex.unlock();
    pool->Threads = 0;
    pool->Running.clear();
}

TPool& Pool()
{
    static const bool made = [] {
        PoolSlot() = new TPool;
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);
        return true;
    }();
    (void)made;
    return *PoolSlot();
}

void Work(TPool& pool)
{
    std::unique_lock lock(pool.Mutex);
    while (!pool.Queue.empty()) {
        TJob job = std::move(pool.Queue.front());
        pool.Queue.pop_front();
        std::shared_ptr<TLookup> lookup = job.Lookup.lock();
        if (!lookup) {
            pool.Running.erase(job.Key);
            continue;
        }
        lock.unlock();
        job.Run(*lookup);
        lock.lock();
        const auto it = pool.Running.find(job.Key);
        if (it != pool.Running.end() && it->second.lock() == lookup)
            pool.Running.erase(it);
        lock.unlock();
        lookup.reset(); // may free it: not under the pool's lock
        lock.lock();
    }
    --pool.Threads;
}

std::shared_ptr<TLookup> Submit(const std::string& key, std::function<void(TLookup&)> run)
{
    TPool& pool = Pool();
    std::lock_guard lock(pool.Mutex);
    const auto it = pool.Running.find(key);
    if (it != pool.Running.end())
        if (std::shared_ptr<TLookup> same = it->second.lock())
            return same;
    auto lookup = std::make_shared<TLookup>();
    pool.Queue.push_back({key, std::move(run), lookup});
    pool.Running[key] = lookup;
    if (pool.Threads < MaxLookupThreads) {
        try {
            // Detached: the program's exit never waits for a name server.
            std::thread([&pool] { Work(pool); }).detach();
            ++pool.Threads;
        } catch (const std::system_error&) {
            if (pool.Threads == 0) {
                // No thread to be had: the lookup fails now instead of never.
                pool.Queue.pop_back();
                pool.Running.erase(key);
                lookup->Finish(EAI_AGAIN, {});
            }
        }
    }
    return lookup;
}

void ResolveHost(const std::string& host, int socktype, TLookup& lookup)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    addrinfo* found = nullptr;
    int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (code == EAI_SYSTEM)
        code = errno;
    std::vector<TNetAddress> v4;
    std::vector<TNetAddress> v6;
    for (const addrinfo* ai = code == 0 ? found : nullptr; ai != nullptr; ai = ai->ai_next) {
        const TNetAddress a = FromSockaddr(ai->ai_addr);
        std::vector<TNetAddress>& list = a.Family == AF_INET ? v4 : v6;
        if (a.Family != 0 && std::find(list.begin(), list.end(), a) == list.end())
            list.push_back(a);
    }
    if (found != nullptr)
        freeaddrinfo(found);
    v4.insert(v4.end(), v6.begin(), v6.end());
    if (code == 0 && v4.empty())
        code = EAI_NODATA;
    lookup.Finish(code, std::move(v4));
}

void ResolveName(const TNetAddress& address, TLookup& lookup)
{
    sockaddr_storage sa{};
    const socklen_t len = ToSockaddr(address, 0, sa);
    char host[NI_MAXHOST] = {};
    int code = EAI_FAMILY;
    if (len != 0)
        code = getnameinfo(reinterpret_cast<const sockaddr*>(&sa), len, host, sizeof host, nullptr, 0,
                           NI_NAMEREQD);
    lookup.Finish(code, {}, code == 0 ? std::string(host) : std::string());
}

} // namespace

std::shared_ptr<TLookup> StartHostLookup(const std::string& host, int socktype)
{
    return Submit("H" + std::to_string(socktype) + "|" + host,
                  [host, socktype](TLookup& lookup) { ResolveHost(host, socktype, lookup); });
}

std::shared_ptr<TLookup> StartNameLookup(const TNetAddress& address)
{
    std::string key = "R" + std::to_string(address.Family) + "|" + std::to_string(address.ScopeId) + "|";
    key.append(reinterpret_cast<const char*>(address.Bytes.data()), address.Bytes.size());
    return Submit(key, [address](TLookup& lookup) { ResolveName(address, lookup); });
}

int LookupThreadCount()
{
    TPool& pool = Pool();
    std::lock_guard lock(pool.Mutex);
    return pool.Threads;
}
