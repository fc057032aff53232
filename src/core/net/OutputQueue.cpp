// SPDX-License-Identifier: MIT
#include "core/net/OutputQueue.h"

#include <algorithm>
#include <cerrno>

// Sends data at once when nothing is queued, and otherwise keeps it in order until the transport
// can take more. Offer reports the full size as accepted even when part of it is only queued;
// Drain later writes from the front block, with FOffset marking how much of that block has gone.
// Drop empties the queue and adds what was lost to the running totals.
TIoResult TOutputQueue::Offer(ITransport* transport, std::string data, bool reply)
{
    TIoResult out;
    if (Full()) {
        out.Bytes = -1;
        out.Error = ENOBUFS;
        return out;
    }
    const std::size_t size = data.size();
    out.Bytes = static_cast<std::int64_t>(size);
    std::size_t taken = 0;
    // Writing past waiting blocks would put the new data ahead of older data.
    if (FBlocks.empty() && transport != nullptr) {
        const TIoResult r = transport->Write(data.data(), data.size());
        if (r.Bytes >= 0) {
            taken = static_cast<std::size_t>(r.Bytes);
            if (taken >= size)
                return out;
        } else if (r.Error == EAGAIN) {
            out.Wait = r.Wait;
        } else {
            out.Bytes = -1;
            out.Error = r.Error;
            return out;
        }
    }
    Keep(std::move(data), taken, reply);
    return out;
}

void TOutputQueue::Keep(std::string data, std::size_t taken, bool reply)
{
    if (FDatagrams) {
        // Even an empty one: it is a datagram of its own.
        FQueuedBytes += data.size();
        FBlocks.push_back({std::move(data), reply});
        return;
    }
    if (taken >= data.size())
        return;
    // Only the unsent tail is kept: of 10 bytes with 4 taken, 6 are queued.
    FQueuedBytes += data.size() - taken;
    FBlocks.push_back({data.substr(taken), reply});
}

TDrainResult TOutputQueue::Drain(ITransport& transport)
{
    TDrainResult result;
    while (!FBlocks.empty()) {
        const std::string& block = FBlocks.front().Data;
        const std::size_t left = block.size() - FOffset;
        const TIoResult r = transport.Write(block.data() + FOffset, left);
        // Zero bytes for a block with data left counts as a stall, or the loop would spin. For an
        // empty datagram zero is success, and it is removed below.
        if (r.Bytes < 0 || (r.Bytes == 0 && left > 0)) {
            if (r.Bytes == 0 || r.Error == EAGAIN) {
                result.Stalled = true;
                result.Wait = r.Bytes == 0 ? TIoWait::Write : r.Wait;
            } else {
                result.Error = r.Error;
            }
            return result;
        }
        const auto n = static_cast<std::size_t>(r.Bytes);
        FQueuedBytes -= std::min(n, left);
        FOffset += n;
        if (FDatagrams || FOffset >= block.size()) {
            FBlocks.pop_front();
            FOffset = 0;
        }
    }
    return result;
}

std::size_t TOutputQueue::Drop()
{
    const std::size_t dropped = FQueuedBytes;
    // Only the front block can be partly sent, so FOffset is taken off that one alone. This must
    // run before the blocks and the offset are cleared.
    for (std::size_t i = 0; i < FBlocks.size(); ++i)
        if (FBlocks[i].Reply)
            FDroppedReplyBytes += FBlocks[i].Data.size() - (i == 0 ? FOffset : 0);
    FBlocks.clear();
    FOffset = 0;
    FQueuedBytes = 0;
    FDroppedBytes += dropped;
    return dropped;
}
