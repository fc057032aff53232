// SPDX-License-Identifier: MIT
#pragma once
// The bytes behind the latest byte-count notices, so a notice can still show
// what it stood for: the last 256 binary chunks, at most 1 MiB in all. The
// I/O thread keeps them, the window reads them: every call takes a lock.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

class TChunkStore {
public:
    static constexpr std::size_t MaxChunks = 256;
    static constexpr std::size_t MaxBytes = std::size_t{1} << 20;

    // The chunk that the notice stored as the log's entry `entry` (its
    // absolute index, which no other entry ever has) stands for. A notice
    // that overwrote the one before takes its place.
    void Keep(std::int64_t entry, std::string_view bytes);
    bool Has(std::int64_t entry) const;
    // False when the chunk is no longer kept (or never was).
    bool Find(std::int64_t entry, std::string& bytes) const;

    std::size_t Count() const;
    std::size_t Bytes() const;

private:
    struct TChunk {
        std::int64_t Entry;
        std::string Bytes;
    };
    mutable std::mutex FMutex;
    std::deque<TChunk> FChunks; // oldest first
    std::size_t FBytes = 0;
};
