// SPDX-License-Identifier: MIT
#include "core/net/LookupPool.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <map>
#include <netdb.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "core/net/HostsFile.h"
#include "core/net/WaitSet.h"

// ---- one lookup -----------------------------------------------------------

TLookup::TLookup() : FEventFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), FStartedMs(TickMs()) {}

TLookup::~TLookup()
{
    if (FEventFd >= 0)
        close(FEventFd);
}

void TLookup::MarkStarted()
{
    FStartedMs = TickMs();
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
    std::string Key; // one job per key runs at a time
    std::function<void(TLookup&)> Run;
    std::shared_ptr<TLookup> Lookup; // the worker's hold on it
    std::weak_ptr<TLookup> Callers;  // what the callers hold, while they do
    std::uint64_t Handle = 0;        // which handle of the callers is the live one
    bool WaitedFor = true;
    bool Running = false;
};

// What the callers hold: the lookup, and the news for the pool once the last
// of them lets go.
struct THandle {
    std::shared_ptr<TLookup> Lookup;
    std::weak_ptr<TLookupPool::TState> Pool;
    std::weak_ptr<TJob> Job;
    std::uint64_t Id = 0;
    ~THandle();
};

} // namespace

struct TLookupPool::TState {
    explicit TState(TLookupPoolOptions options) : Options(std::move(options)) {}
    const TLookupPoolOptions Options;
    std::mutex Mutex;
    std::condition_variable AllEnded;
    std::deque<std::shared_ptr<TJob>> Queue;           // waiting for a worker
    std::map<std::string, std::shared_ptr<TJob>> Jobs; // unfinished, by key
    int Threads = 0;
    int WaitedForRunning = 0;
    std::uint64_t NextHandle = 1;
};

namespace {

using TState = TLookupPool::TState;

void Dispatch(const std::shared_ptr<TState>& state);

// Under the pool's lock. Never called with the last handle in hand: its
// destructor takes the lock.
std::shared_ptr<TLookup> NewHandle(const std::shared_ptr<TState>& state, const std::shared_ptr<TJob>& job)
{
    auto holder = std::make_shared<THandle>();
    holder->Lookup = job->Lookup;
    holder->Pool = state;
    holder->Job = job;
    holder->Id = state->NextHandle++;
    job->Handle = holder->Id;
    std::shared_ptr<TLookup> handle(holder, holder->Lookup.get());
    job->Callers = handle;
    return handle;
}

THandle::~THandle()
{
    const std::shared_ptr<TState> state = Pool.lock();
    const std::shared_ptr<TJob> job = Job.lock();
    if (!state || !job)
        return;
    std::lock_guard lock(state->Mutex);
    // A newer handle may have taken over meanwhile.
    if (job->Handle != Id || !job->WaitedFor)
        return;
    job->WaitedFor = false;
    if (job->Running) {
        // Its thread stays in the resolver; its place goes to the next lookup.
        --state->WaitedForRunning;
        Dispatch(state);
        return;
    }
    state->Queue.erase(std::remove(state->Queue.begin(), state->Queue.end(), job), state->Queue.end());
    const auto it = state->Jobs.find(job->Key);
    if (it != state->Jobs.end() && it->second == job)
        state->Jobs.erase(it);
}

// Under the lock: the next job a worker may start, marked running.
std::shared_ptr<TJob> TakeJob(TState& state)
{
    if (state.Queue.empty() || state.WaitedForRunning >= state.Options.MaxWaitedFor)
        return nullptr;
    std::shared_ptr<TJob> job = std::move(state.Queue.front());
    state.Queue.pop_front();
    job->Running = true;
    ++state.WaitedForRunning;
    // Its time runs from here: a thread is on its way or already free for it.
    job->Lookup->MarkStarted();
    return job;
}

void Work(std::shared_ptr<TState> state, std::shared_ptr<TJob> job)
{
    for (;;) {
        job->Run(*job->Lookup);
        std::lock_guard lock(state->Mutex);
        job->Running = false;
        if (job->WaitedFor)
            --state->WaitedForRunning;
        const auto it = state->Jobs.find(job->Key);
        if (it != state->Jobs.end() && it->second == job)
            state->Jobs.erase(it);
        job = TakeJob(*state);
        if (!job) {
            --state->Threads;
            state->AllEnded.notify_all();
            return;
        }
    }
}

// Under the lock: starts workers for what waits, within both bounds.
void Dispatch(const std::shared_ptr<TState>& state)
{
    while (state->Threads < state->Options.MaxThreads) {
        std::shared_ptr<TJob> job = TakeJob(*state);
        if (!job)
            return;
        try {
            // Detached: the program's exit never waits for a name server.
            std::thread(Work, state, job).detach();
            ++state->Threads;
        } catch (const std::system_error&) {
            job->Running = false;
            --state->WaitedForRunning;
            job->Lookup->MarkWaiting();
            if (state->Threads > 0) {
                state->Queue.push_front(job); // the next worker to end takes it
                return;
            }
            // No thread to be had: the lookup fails now instead of never.
            state->Jobs.erase(job->Key);
            job->Lookup->Finish(EAI_AGAIN, {});
        }
    }
}

std::shared_ptr<TLookup> Submit(const std::shared_ptr<TState>& state, const std::string& key,
                                std::function<void(TLookup&)> run)
{
    std::lock_guard lock(state->Mutex);
    const auto it = state->Jobs.find(key);
    if (it != state->Jobs.end()) {
        const std::shared_ptr<TJob> job = it->second;
        if (std::shared_ptr<TLookup> same = job->Callers.lock())
            return same;
        // Let go of, yet still running: asked for again, it is waited for again.
        if (!job->WaitedFor) {
            job->WaitedFor = true;
            if (job->Running)
                ++state->WaitedForRunning;
        }
        return NewHandle(state, job);
    }
    auto job = std::make_shared<TJob>();
    job->Key = key;
    job->Run = std::move(run);
    job->Lookup = std::make_shared<TLookup>();
    job->Lookup->MarkWaiting();
    state->Jobs[key] = job;
    state->Queue.push_back(job);
    std::shared_ptr<TLookup> handle = NewHandle(state, job);
    Dispatch(state);
    return handle;
}

int HostAddresses(const std::string& host, int socktype, int flags, std::vector<TNetAddress>& out)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = flags;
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
    out = std::move(v4);
    return code;
}

void ResolveHost(const std::string& host, int socktype, TLookup& lookup)
{
    std::vector<TNetAddress> found;
    const int code = HostAddresses(host, socktype, 0, found);
    lookup.Finish(code, std::move(found));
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

std::shared_ptr<TLookup> Answered(std::vector<TNetAddress> addresses)
{
    auto lookup = std::make_shared<TLookup>();
    lookup->Finish(0, std::move(addresses));
    return lookup;
}

} // namespace

TLookupPool::TLookupPool(TLookupPoolOptions options) : FState(std::make_shared<TState>(std::move(options))) {}

TLookupPool::~TLookupPool()
{
    std::unique_lock lock(FState->Mutex);
    FState->Queue.clear();
    FState->AllEnded.wait(lock, [this] { return FState->Threads == 0; });
}

std::shared_ptr<TLookup> TLookupPool::StartHostLookup(const std::string& host, int socktype)
{
    // A numeric host, in any form the resolver reads, and a name of the
    // hosts file are answered here and now.
    std::vector<TNetAddress> found;
    if (HostAddresses(host, socktype, AI_NUMERICHOST, found) == 0)
        return Answered(std::move(found));
    if (!FState->Options.HostsFile.empty()) {
        found = HostsFileAddressesOf(FState->Options.HostsFile, host);
        if (!found.empty())
            return Answered(std::move(found));
    }
    auto resolve = FState->Options.ResolveHost;
    return Submit(FState, "H" + std::to_string(socktype) + "|" + host,
                  [host, socktype, resolve](TLookup& lookup) {
                      if (resolve)
                          resolve(host, socktype, lookup);
                      else
                          ResolveHost(host, socktype, lookup);
                  });
}

std::shared_ptr<TLookup> TLookupPool::StartNameLookup(const TNetAddress& address)
{
    std::string key = "R" + std::to_string(address.Family) + "|" + std::to_string(address.ScopeId) + "|";
    key.append(reinterpret_cast<const char*>(address.Bytes.data()), address.Bytes.size());
    auto resolve = FState->Options.ResolveName;
    return Submit(FState, key, [address, resolve](TLookup& lookup) {
        if (resolve)
            resolve(address, lookup);
        else
            ResolveName(address, lookup);
    });
}

int TLookupPool::ThreadCount() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->Threads;
}

int TLookupPool::WaitedForCount() const
{
    std::lock_guard lock(FState->Mutex);
    return FState->WaitedForRunning;
}

// ---- the program's pool -----------------------------------------------------

namespace {

TLookupPool*& SystemPoolSlot()
{
    static TLookupPool* pool = nullptr;
    return pool;
}

} // namespace

TLookupPool& SystemLookupPool()
{
    static const bool made = [] {
        TLookupPoolOptions options;
        options.HostsFile = SystemHostsFile;
        SystemPoolSlot() = new TLookupPool(std::move(options));
        pthread_atfork([] { SystemPoolSlot()->FState->Mutex.lock(); },
                       [] { SystemPoolSlot()->FState->Mutex.unlock(); },
                       [] {
                           // The child has none of the parent's threads: it
                           // starts with workers of its own, and the parent's
                           // running lookups will never finish here.
                           TState& state = *SystemPoolSlot()->FState;
                           state.Mutex.unlock();
                           state.Threads = 0;
                           state.WaitedForRunning = 0;
                           for (auto it = state.Jobs.begin(); it != state.Jobs.end();) {
                               if (it->second->Running) {
                                   it->second->Handle = 0; // its callers' letting go changes nothing
                                   it = state.Jobs.erase(it);
                               } else {
                                   ++it;
                               }
                           }
                       });
        return true;
    }();
    (void)made;
    return *SystemPoolSlot();
}

std::shared_ptr<TLookup> StartHostLookup(const std::string& host, int socktype)
{
    return SystemLookupPool().StartHostLookup(host, socktype);
}

std::shared_ptr<TLookup> StartNameLookup(const TNetAddress& address)
{
    return SystemLookupPool().StartNameLookup(address);
}

int LookupThreadCount()
{
    return SystemLookupPool().ThreadCount();
}
