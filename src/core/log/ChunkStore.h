// SPDX-License-Identifier: MIT
#pragma once
// The bytes behind the latest byte-count notices, so a notice can still show
// what it stood for: the last 256 binary chunks, at most 1 MiB in all.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

class TChunkStore {
public:
    static constexpr std::size_t MaxChunks = 256;
    static constexpr std::size_t MaxBytes = std::size_t{1} << 20;

    // The chunk a notice stored as entry `index` of the log in its clearing
    // `generation` (TEventLog::Generation) stands for. A notice that
    // overwrote the one before takes its place; after a clearing the chunks
    // of the earlier log go, as no row can show them any more.
    void Keep(std::uint64_t generation, std::int32_t index, std::string_view bytes);
    // Null when the chunk is no longer kept (or never was).
    const std::string* Find(std::uint64_t generation, std::int32_t index) const;

    std::size_t Count() const { return FChunks.size(); }
    std::size_t Bytes() const { return FBytes; }

private:
    struct TChunk {
        std::uint64_t Generation;
        std::int32_t Index;
        std::string Bytes;
    };
    std::deque<TChunk> FChunks; // oldest first
    std::size_t FBytes = 0;
};
