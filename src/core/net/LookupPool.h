// SPDX-License-Identifier: MIT
#pragma once
// Name lookups away from the caller's thread.
//
// The resolver blocks for as long as a name server keeps it waiting, and the
// caller must not: a small pool of worker threads runs the lookups, and the
// caller either watches the lookup's descriptor or waits with a bound of its
// own. A caller that gives up simply lets go of its lookup; a late answer then
// lands in the lookup object, which the worker holds until it is done.
//
// What needs no name server needs no worker either: a numeric host and a name
// the hosts file knows are answered at once. A lookup its callers have let go
// of no longer holds a place among the few that may run; its thread, stuck in
// the resolver, counts only against a higher bound of threads in all.
//
//   auto lookup = SystemLookupPool().StartHostLookup("example.test", SOCK_STREAM);
//   watch lookup->Descriptor(); then lookup->Addresses() or lookup->Code()

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/net/NetAddress.h"

// One lookup, shared by whoever waits for it and the worker that runs it.
class TLookup {
public:
    TLookup();
    ~TLookup();
    TLookup(const TLookup&) = delete;
    TLookup& operator=(const TLookup&) = delete;

    // Becomes readable when the lookup has finished and stays so; -1 when the
    // system had no descriptor to spare (poll Finished instead).
    int Descriptor() const { return FEventFd; }
    bool Finished() const;
    // True when the lookup finished within bound.
    bool Wait(std::chrono::milliseconds bound) const;
    // When (TickMs) a worker took it; -1 while it waits for one. A
    // lookup made by hand counts as begun when it was made.
    std::int64_t StartedMs() const { return FStartedMs.load(); }

    // The outcome, once finished: 0, or the resolver's code (EAI_*; an errno
    // value for a system error).
    int Code() const;
    // Forward lookup: IPv4 addresses first, then IPv6, each once.
    std::vector<TNetAddress> Addresses() const;
    // Reverse lookup: the registered host name, "" when there is none.
    std::string Name() const;

    // Called once, by the worker that ran the lookup (or a test standing in).
    void Finish(int code, std::vector<TNetAddress> addresses, std::string name = {});
    // The pool's: the lookup waits for a worker, or one has taken it.
    void MarkWaiting() { FStartedMs = -1; }
    void MarkStarted();

private:
    mutable std::mutex FMutex;
    mutable std::condition_variable FDone;
    bool FFinished = false;
    int FCode = 0;
    std::vector<TNetAddress> FAddresses;
    std::string FName;
    int FEventFd = -1;
    std::atomic<std::int64_t> FStartedMs;
};

// At most this many lookups that someone waits for run at once; further ones
// wait their turn. A lookup asked for again while the first is still running
// is that same one, so a dead name server never costs more threads than this
// for the lookups of one name.
inline constexpr int MaxLookupThreads = 4;
// Threads of lookups nobody waits for any more, stuck in the resolver, and
// the others together: past this, new lookups wait for one of them to end.
inline constexpr int MaxLookupThreadsInAll = 16;

struct TLookupPoolOptions {
    int MaxWaitedFor = MaxLookupThreads;
    int MaxThreads = MaxLookupThreadsInAll;
    // Read at every forward lookup; "" for none.
    std::string HostsFile;
    // Blocking stand-ins for the system's resolver (tests); each runs on a
    // worker and finishes the lookup it is given.
    std::function<void(const std::string& host, int socktype, TLookup& lookup)> ResolveHost;
    std::function<void(const TNetAddress& address, TLookup& lookup)> ResolveName;
};

class TLookupPool {
public:
    explicit TLookupPool(TLookupPoolOptions options);
    // Waits for the lookups still running: a stand-in resolver must let them end.
    ~TLookupPool();
    TLookupPool(const TLookupPool&) = delete;
    TLookupPool& operator=(const TLookupPool&) = delete;

    // Forward lookup of host for sockets of socktype (SOCK_STREAM, SOCK_DGRAM).
    std::shared_ptr<TLookup> StartHostLookup(const std::string& host, int socktype);
    // Reverse lookup of address.
    std::shared_ptr<TLookup> StartNameLookup(const TNetAddress& address);

    // Worker threads alive right now.
    int ThreadCount() const;
    // Running lookups that someone still waits for.
    int WaitedForCount() const;

    struct TState;

private:
    friend TLookupPool& SystemLookupPool();
    std::shared_ptr<TState> FState;
};

// The program's pool: the system's resolver and hosts file. Never destroyed,
// so that a worker stuck in the resolver at exit still finds it.
TLookupPool& SystemLookupPool();

// The same, on the program's pool.
std::shared_ptr<TLookup> StartHostLookup(const std::string& host, int socktype);
std::shared_ptr<TLookup> StartNameLookup(const TNetAddress& address);
int LookupThreadCount();
