// SPDX-License-Identifier: MIT
#include "core/log/ChunkStore.h"

void TChunkStore::Keep(std::uint64_t generation, std::int32_t index, std::string_view bytes)
{
    if (!FChunks.empty() && FChunks.back().Generation != generation) {
        FChunks.clear();
        FBytes = 0;
    }
    if (!FChunks.empty() && FChunks.back().Index == index) {
        // The overwritten notice is gone from the log: reuse its chunk, so a
        // long binary stream copies into one buffer and allocates nothing.
        FBytes -= FChunks.back().Bytes.size();
        FChunks.back().Bytes.assign(bytes);
    } else {
        FChunks.push_back({generation, index, std::string(bytes)});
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

const std::string* TChunkStore::Find(std::uint64_t generation, std::int32_t index) const
{
    for (auto it = FChunks.rbegin(); it != FChunks.rend(); ++it)
        if (it->Generation == generation && it->Index == index)
            return &it->Bytes;
    return nullptr;
}
