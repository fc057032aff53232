// SPDX-License-Identifier: MIT
#include "core/log/ChunkStore.h"

void TChunkStore::Keep(std::int64_t entry, std::string_view bytes)
{
    std::lock_guard lock(FMutex);
    if (!FChunks.empty() && FChunks.back().Entry == entry) {
        // The overwritten notice is gone from the log: reuse its chunk, so a
        // long binary stream copies into one buffer and allocates nothing.
        FBytes -= FChunks.back().Bytes.size();
        FChunks.back().Bytes.assign(bytes);
    } else {
        FChunks.push_back({entry, std::string(bytes)});
    }
    FBytes += bytes.size();
    while (FChunks.size() > MaxChunks || (FBytes > MaxBytes && FChunks.size() > 1)) {
        FBytes -= FChunks.front().Bytes.size();
        FChunks.pop_front();
    }
    if (FBytes > MaxBytes) { // one chunk alone above the limit is not kept
        FChunks.clear();
        FBytes = 0;
    }
}

bool TChunkStore::Has(std::int64_t entry) const
{
    std::lock_guard lock(FMutex);
    for (auto it = FChunks.rbegin(); it != FChunks.rend(); ++it)
        if (it->Entry == entry)
            return true;
    return false;
}

bool TChunkStore::Find(std::int64_t entry, std::string& bytes) const
{
    std::lock_guard lock(FMutex);
    for (auto it = FChunks.rbegin(); it != FChunks.rend(); ++it)
        if (it->Entry == entry) {
            bytes = it->Bytes;
            return true;
        }
    return false;
}

std::size_t TChunkStore::Count() const
{
    std::lock_guard lock(FMutex);
    return FChunks.size();
}

std::size_t TChunkStore::Bytes() const
{
    std::lock_guard lock(FMutex);
    return FBytes;
}
