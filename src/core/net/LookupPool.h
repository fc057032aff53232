// SPDX-License-Identifier: MIT
#pragma once
// Name lookups away from the caller's thread.
//
// The resolver blocks for as long as a name server keeps it waiting, and the
// caller must not: a small pool of worker threads runs the lookups, and the
// caller either watches the lookup's descriptor or waits with a bound of its
// own. A caller that gives up simply lets go of its lookup; a late answer then
// lands in the lookup object, which the worker holds until it is done.

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

    // The outcome, once finished: 0, or the resolver's code (EAI_*; an errno
    // value for a system error).
    int Code() const;
    // Forward lookup: IPv4 addresses first, then IPv6, each once.
    std::vector<TNetAddress> Addresses() const;
    // Reverse lookup: the registered host name, "" when there is none.
    std::string Name() const;

    // Called once, by the worker that ran the lookup (or a test standing in).
    void Finish(int code, std::vector<TNetAddress> addresses, std::string name = {});

private:
    mutable std::mutex FMutex;
    mutable std::condition_variable FDone;
    bool FFinished = false;
    int FCode = 0;
    std::vector<TNetAddress> FAddresses;
    std::string FName;
    int FEventFd = -1;
};

// At most this many lookups run at once; further ones wait their turn. A
// lookup asked for again while the first is still running is that same one,
// so a dead name server never costs more threads than this.
inline constexpr int MaxLookupThreads = 4;

// Forward lookup of host for sockets of socktype (SOCK_STREAM, SOCK_DGRAM).
std::shared_ptr<TLookup> StartHostLookup(const std::string& host, int socktype);
// Reverse lookup of address.
std::shared_ptr<TLookup> StartNameLookup(const TNetAddress& address);
// Lookup threads alive right now.
int LookupThreadCount();
