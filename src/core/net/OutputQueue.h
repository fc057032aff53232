// SPDX-License-Identifier: MIT
#pragma once
// What an open connection has to send and the transport has not taken yet,
// in order, with the count of what was dropped unsent.
//
// A stream keeps only the bytes still to go; a datagram stays whole, since
// part of one would be another datagram. The bytes of automatic replies
// (a PING's answer) are told apart from the user's when they are dropped.
//
//   queue.Offer(&transport, "line\r\n", false); // written now, or kept
//   queue.Drain(transport);                      // when writable again
//   queue.Drop();                                // at the end: bytes lost

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "core/net/Transport.h"

struct TDrainResult {
    // The transport takes no more for now; Wait says what it waits for.
    bool Stalled = false;
    TIoWait Wait = TIoWait::None;
    // Non-zero: the transport failed with this error, and what waits stays.
    int Error = 0;
};

class TOutputQueue {
public:
    // Past this the queue takes no more: it holds at most one text beyond it.
    static constexpr std::size_t MaxQueuedBytes = std::size_t{4} << 20;

    explicit TOutputQueue(bool datagrams = false) : FDatagrams(datagrams) {}
    void SetDatagrams(bool datagrams) { FDatagrams = datagrams; }

    bool Empty() const { return FBlocks.empty(); }
    bool Full() const { return FQueuedBytes > MaxQueuedBytes; }

    // Takes the whole of data, or none of it. With nothing waiting it is
    // written at once (transport null: nothing may be written yet) and only
    // what the transport leaves is kept. Bytes: data's size, or -1 with
    // Error when the queue is full (ENOBUFS) or the write failed. Wait: the
    // write stalled and what stays waits for that.
    TIoResult Offer(ITransport* transport, std::string data, bool reply);
    // Writes what waits, in order, until it is all gone or the transport
    // stalls or fails.
    TDrainResult Drain(ITransport& transport);
    // Drops everything still waiting; the bytes dropped (0: nothing waited).
    std::size_t Drop();

    std::size_t QueuedBytes() const { return FQueuedBytes; }
    // All bytes ever dropped unsent, and of those the automatic replies' bytes.
    std::uint64_t DroppedBytes() const { return FDroppedBytes; }
    std::uint64_t DroppedReplyBytes() const { return FDroppedReplyBytes; }

private:
    struct TBlock {
        std::string Data;
        bool Reply = false;
    };
    void Keep(std::string data, std::size_t taken, bool reply);

    bool FDatagrams = false;
    std::deque<TBlock> FBlocks;
    std::size_t FOffset = 0; // bytes of the first block already written
    std::size_t FQueuedBytes = 0;
    std::uint64_t FDroppedBytes = 0;
    std::uint64_t FDroppedReplyBytes = 0;
};
