// SPDX-License-Identifier: MIT
#pragma once
// The in-memory record of every log row: text, colour, flags, indent, time.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/lib/DvLib.h"
#include "core/log/LogStorage.h"

constexpr std::uint32_t lfTimeMark = 0x08;    // reference point for delta times
constexpr std::uint32_t lfSeparator = 0x10;   // drawn as a horizontal rule
constexpr std::uint32_t lfReplaceable = 0x20; // byte-count notice the next notice overwrites

struct TLogEntry {
    TDateTime Time = 0;
    std::uint8_t Indent = 0;
    TColour Colour = 0;
    std::uint32_t Flags = 0;
    // The log's own copy of the line, in its text blocks; valid until the
    // log is cleared.
    std::string_view Text;
};

// Entries and their texts live in large blocks that never move: growing
// copies nothing, and clearing gives back a few blocks instead of millions
// of small allocations.
class TEventLog {
public:
    static constexpr std::int32_t BlockSize = 32;                   // capacity steps
    static constexpr std::int32_t EntriesPerBlock = 1 << 16;        // entries per page block
    static constexpr std::size_t TextBlockBytes = 4u << 20;         // text bytes per page block
    static constexpr std::size_t OwnBlockText = TextBlockBytes / 8; // longer texts get a block each

    explicit TEventLog(IClock& clock = SystemClock());
    ~TEventLog();
    TEventLog(const TEventLog&) = delete;
    TEventLog& operator=(const TEventLog&) = delete;

    std::int32_t Count() const { return FCount; }
    std::int32_t Capacity() const { return FCapacity; } // a multiple of 32, grown 32 at a time

    // Returns the index of the entry written (a notice may overwrite the last one).
    std::int32_t Add(std::string_view text, TColour colour, std::uint8_t indent, std::uint32_t flags);
    // The same with the time given: the lines of one received chunk share one
    // clock reading.
    std::int32_t Add(std::string_view text, TColour colour, std::uint8_t indent, std::uint32_t flags,
                     TDateTime time);
    TLogEntry& Entry(std::int32_t index);             // no range check
    const TLogEntry& Entry(std::int32_t index) const; // no range check
    void Clear();
    // Counts the clearings: an index names the same entry only within one
    // generation.
    std::uint64_t Generation() const { return FGeneration; }
    // Days between the entry and the nearest earlier time mark (entry 0 always counts).
    // The marks are taken as entries are added, so changing Flags through
    // Entry() afterwards does not move a reference.
    double DeltaTime(std::int32_t index) const;

    // For the process exit: forgets the storage without giving it back, which
    // the system does faster once the process has ended. The log is empty
    // afterwards.
    void AbandonStorage();
    // Returns once the storage of earlier clears has been given back.
    void WaitForRelease() { FReleaser.WaitIdle(); }

private:
    TLogEntry* Slot(std::int32_t index) const
    {
        return reinterpret_cast<TLogEntry*>(
                   FEntryBlocks[static_cast<std::size_t>(index / EntriesPerBlock)].Data()) +
               index % EntriesPerBlock;
    }
    TLogEntry& NewEntry();
    void Grow();
    std::string_view StoreText(std::string_view text);
    void ForgetLastText(const TLogEntry& entry);

    IClock& FClock;
    std::int32_t FCount = 0;
    std::int32_t FCapacity = 0;
    std::uint64_t FGeneration = 0;
    std::vector<TPageBlock> FEntryBlocks;
    std::vector<TPageBlock> FTextBlocks;
    char* FTextBlockStart = nullptr; // the block new texts go to
    char* FTextTail = nullptr;       // its first free byte
    char* FTextEnd = nullptr;
    // Indices of the time marks, ascending; few in any real log.
    std::vector<std::int32_t> FMarks;
    TBlockSupply FSupply; // the large blocks after the first, made ready ahead
    TBlockReleaser FReleaser;
};
