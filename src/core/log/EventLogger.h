// SPDX-License-Identifier: MIT
#pragma once
// The in-memory record of every log row: text, colour, flags, indent, time.
//
// One thread writes (Add, Clear): the I/O thread, or the only thread there
// is. Another may read at the same time through a TEventLogView, without a
// lock per entry and without copying: entries and texts live in large blocks
// that never move, and an entry is complete before the count that shows it is
// published. Blocks are given back only once the reader has moved past them.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lib/DvLib.h"
#include "core/log/LogStorage.h"

constexpr std::uint32_t lfTimeMark = 0x08;    // reference point for delta times
constexpr std::uint32_t lfSeparator = 0x10;   // drawn as a horizontal rule
constexpr std::uint32_t lfReplaceable = 0x20; // byte-count notice the next notice overwrites

// One entry as its readers see it.
struct TLogEntry {
    TDateTime Time = 0;
    std::uint8_t Indent = 0;
    TColour Colour = 0;
    std::uint32_t Flags = 0;
    // The log's own copy of the line; valid until the log gives its block
    // back (for a reader: until its view moves past it).
    std::string_view Text;
};

// The entries of a log as one thread reads them: the writer's own log, or
// a reader's view of it.
class ILogEntries {
public:
    virtual ~ILogEntries() = default;
    virtual std::int32_t Count() const = 0;
    virtual TLogEntry Entry(std::int32_t index) const = 0; // no range check
    // Days between the entry and the nearest earlier time mark (entry 0 always counts).
    virtual double DeltaTime(std::int32_t index) const = 0;
    // Counts the clearings (and undos): an index names the same entry only
    // within one generation, and between trims.
    virtual std::uint64_t Generation() const = 0;
    // The log's own index of entry `index`: it names that entry for as long
    // as it exists, across clearings and trims.
    virtual std::int64_t Absolute(std::int32_t index) const = 0;
};

class TEventLogView;

class TEventLog : public ILogEntries {
public:
    static constexpr std::int32_t BlockSize = 32;            // capacity steps
    static constexpr std::int32_t EntriesPerBlock = 1 << 16; // entries per page block
    static constexpr std::size_t TextBlockBytes = 4u << 20;  // text bytes per page block
    static constexpr std::size_t TimesPerBlock = 1u << 16;   // clock readings per page block
    static constexpr std::size_t OwnBlockText = 0xFFFE;      // longer texts get a block each
    static constexpr std::size_t NoLimit = 0;

    explicit TEventLog(IClock& clock = SystemClock());
    ~TEventLog();
    TEventLog(const TEventLog&) = delete;
    TEventLog& operator=(const TEventLog&) = delete;

    // ---- the writer's side (and a single thread's) ----
    std::int32_t Count() const override
    {
        return static_cast<std::int32_t>(FEnd.load(std::memory_order_relaxed) - FViewStart);
    }
    // A multiple of 32 that holds Count: the log grows 32 entries at a time.
    std::int32_t Capacity() const { return (Count() + BlockSize - 1) / BlockSize * BlockSize; }

    // Returns the index of the entry written (a notice may overwrite the last one).
    std::int32_t Add(std::string_view text, TColour colour, std::uint8_t indent, std::uint32_t flags);
    // The same with the time given: the lines of one received chunk share one
    // clock reading.
    std::int32_t Add(std::string_view text, TColour colour, std::uint8_t indent, std::uint32_t flags,
                     TDateTime time);
    TLogEntry Entry(std::int32_t index) const override; // no range check
    std::int64_t Absolute(std::int32_t index) const override { return FViewStart + index; }
    // Past the last entry: the index the next new entry gets.
    std::int64_t AbsoluteEnd() const { return FEnd.load(std::memory_order_relaxed); }
    // Empties the view, up to the absolute index upTo (-1: all of it; what
    // came after a reader's last look stays). Kept: the entries stay until
    // the next Clear or ForgetCleared, and UndoClear brings them back with
    // everything added since. Otherwise they are given back at once (once a
    // reader has moved past them).
    void Clear(bool keepForUndo = false, std::int64_t upTo = -1);
    // False when there is nothing to bring back.
    bool UndoClear();
    bool CanUndoClear() const { return FUndoStart >= 0; }
    void ForgetCleared();
    std::uint64_t Generation() const override { return FGeneration; }
    double DeltaTime(std::int32_t index) const override;
    // Changes with every move of the view: a clearing, an undo, a trim.
    std::uint64_t ViewChanges() const { return FViewChanges; }
    // Counts the notices overwritten in place.
    std::uint64_t Replacements() const { return FReplaceSerial.load(std::memory_order_relaxed); }

    // Past this many bytes of storage the oldest blocks of entries leave the
    // view and are given back; 0: no limit.
    void SetMemoryLimit(std::size_t bytes) { FMemoryLimit = bytes; }
    std::size_t MemoryLimit() const { return FMemoryLimit; }
    // The blocks the log holds now, in bytes.
    std::size_t StorageBytes() const { return FStorageBytes; }
    // Entries that left the view for the limit since the last call.
    std::uint64_t TakeTrimmed() { return std::exchange(FTrimmed, 0); }
    // Gives back every block that holds only entries that neither the view,
    // nor an undo, nor the reader can reach any more. Blocks that a reader
    // still showed at a clear go once it has moved on: call this now and then.
    void Collect();

    // For the process exit: forgets the storage without giving it back, which
    // the system does faster once the process has ended. The log is empty
    // afterwards.
    void AbandonStorage();
    // Returns once the storage of earlier clears has been given back.
    void WaitForRelease() { FReleaser.WaitIdle(); }

private:
    friend class TEventLogView;

    // 16 bytes an entry: the time, colour and flags are indices into small
    // tables, the text an offset into the text blocks.
    struct TPacked {
        std::uint64_t Text;  // offset << 16 | length; length 0xFFFF: a text with a block of its own
        std::uint32_t Time;  // index of its clock reading (modulo 2^32)
        std::uint8_t Colour; // index into the colour table; OverflowIndex: in FRare
        std::uint8_t Flags;  // index into the flag table; OverflowIndex: in FRare
        std::uint8_t Indent;
        std::uint8_t Spare;
    };
    static_assert(sizeof(TPacked) == 16);
    static constexpr std::uint16_t OwnBlockLength = 0xFFFF;
    static constexpr int OverflowIndex = 255;

    // Where the blocks of each kind are found, by absolute block number
    // modulo RingSize: the live blocks of one kind never number more, and a
    // reader finds a block without a lock.
    static constexpr std::size_t RingSize = 1u << 16;
    static constexpr std::size_t MarksPerBlock = 1u << 13;

    // A block of storage and the last entry whose data it holds.
    struct TUsedBlock {
        TPageBlock Block;
        std::uint64_t Number = 0;    // absolute block number (big texts: their id)
        std::int64_t LastEntry = -1; // absolute index
    };

    std::int64_t End() const { return FEnd.load(std::memory_order_relaxed); }
    const TPacked& PackedAt(std::int64_t absolute) const;
    TLogEntry Unpack(const TPacked& packed, std::int64_t absolute) const;
    std::string_view TextOf(std::uint64_t text) const;
    TDateTime TimeAt(std::uint32_t index) const;
    // The nearest earlier mark's (or the view start's) time subtracted.
    double DeltaFrom(std::int64_t absolute, std::int64_t viewStart, TDateTime time,
                     std::int64_t markFirst) const;
    std::uint32_t FlagsAt(std::int64_t absolute) const;
    std::size_t LengthAt(std::int64_t absolute) const;
    std::int64_t MarkAt(std::int64_t index) const;

    std::uint8_t ColourIndex(TColour colour, std::int64_t absolute);
    std::uint8_t FlagsIndex(std::uint32_t flags, std::int64_t absolute);
    std::uint32_t TimeIndex(TDateTime time, std::int64_t absolute);
    std::uint64_t StoreText(std::string_view text, std::int64_t absolute);
    void ForgetLastText(const TPacked& entry);
    TPacked* NewSlot(std::int64_t absolute);
    TPageBlock NewBlock(std::size_t size, bool first);
    void AddMark(std::int64_t absolute);
    void ApplyMemoryLimit(std::size_t adding);
    // Bytes of the blocks that hold only entries below floor (the block of
    // each kind being filled never counts).
    std::size_t BytesBelow(std::int64_t floor) const;
    std::int64_t KeepFloor() const { return FUndoStart >= 0 ? FUndoStart : FViewStart; }

    IClock& FClock;

    // Published: entries below FEnd are complete.
    std::atomic<std::int64_t> FEnd{0};
    // The view: entries from FViewStart on are shown. Changed, and blocks
    // given back, under FViewMutex, so that a reader takes a consistent view
    // and the floor that protects it.
    std::int64_t FViewStart = 0;
    std::int64_t FUndoStart = -1; // the start before the last kept Clear; -1: nothing to undo
    std::uint64_t FGeneration = 0;
    std::uint64_t FViewChanges = 0;
    mutable std::mutex FViewMutex;
    // The reader's lowest entry: nothing from there on is given back. -1: no reader.
    std::int64_t FReaderFloor = -1;
    // Held while the last entry, a notice, is overwritten, and while a reader
    // takes its copy of such an entry.
    mutable std::mutex FOpenMutex;
    std::atomic<std::uint64_t> FReplaceSerial{0};

    // The rings: one page block, its pages faulted in as slots are used.
    TPageBlock FRingBlock;
    std::atomic<TPacked*>* FEntryRing = nullptr;
    std::atomic<char*>* FTextRing = nullptr;
    std::atomic<TDateTime*>* FTimeRing = nullptr;
    std::atomic<std::atomic<std::int64_t>*>* FMarkRing = nullptr;
    std::atomic<const char*>* FBigTextRing = nullptr;

    std::deque<TUsedBlock> FEntryBlocks;
    std::deque<TUsedBlock> FTextBlocks;
    std::deque<TUsedBlock> FTimeBlocks;
    std::deque<TUsedBlock> FMarkBlocks;
    std::deque<TUsedBlock> FBigTexts;
    std::uint64_t FTextTail = 0;  // the next free text offset
    std::uint64_t FTextLimit = 0; // the end of the block new texts go to
    std::uint64_t FNextBigText = 0;
    std::uint64_t FTimeCount = 0;
    TDateTime FLastTime = 0;
    std::atomic<std::int64_t> FMarkCount{0};
    std::int64_t FMarkFirst = 0; // marks below this index are given back

    std::array<std::atomic<TColour>, OverflowIndex> FColours{};
    int FColourCount = 0;
    std::array<std::atomic<std::uint32_t>, OverflowIndex> FFlagSets{};
    int FFlagSetCount = 0;
    int FLastColour = -1;
    int FLastFlags = -1;
    // Colours and flags beyond the tables, by entry (a log of a few colours
    // never needs it).
    mutable std::mutex FRareMutex;
    std::map<std::int64_t, std::pair<TColour, std::uint32_t>> FRare;

    std::size_t FMemoryLimit = NoLimit;
    std::size_t FStorageBytes = 0;
    std::uint64_t FTrimmed = 0;

    TBlockSupply FSupply; // the blocks after the first, made ready ahead
    TBlockReleaser FReleaser;
};

// A reader of a log written on another thread: what it shows changes only in
// Sync, which takes what the writer has published since. Entries read
// between two Syncs stay valid until the next one.
class TEventLogView : public ILogEntries {
public:
    explicit TEventLogView(TEventLog& log);
    ~TEventLogView();
    TEventLogView(const TEventLogView&) = delete;
    TEventLogView& operator=(const TEventLogView&) = delete;

    struct TChange {
        bool Rebuilt = false;      // cleared or brought back: every row is new
        std::int32_t Trimmed = 0;  // rows gone from the top for the memory limit
        std::int32_t Added = 0;    // rows added at the end
        bool LastReplaced = false; // the last row (a notice) was overwritten
        bool Any() const { return Rebuilt || Trimmed > 0 || Added > 0 || LastReplaced; }
    };
    TChange Sync();

    std::int32_t Count() const override { return FCount; }
    TLogEntry Entry(std::int32_t index) const override; // no range check
    double DeltaTime(std::int32_t index) const override;
    std::uint64_t Generation() const override { return FGeneration; }
    std::int64_t Absolute(std::int32_t index) const override { return FViewStart + index; }
    // The row of a writer's index; -1 when it is not in view.
    std::int32_t RowOf(std::int64_t absolute) const;
    // An entry's length and flags alone, cheaper than Entry for a pass over
    // many new rows.
    struct TShape {
        std::size_t Length = 0;
        std::uint32_t Flags = 0;
    };
    TShape Shape(std::int32_t index) const;

private:
    TEventLog& FLog;
    std::int64_t FViewStart = 0;
    std::int32_t FCount = 0;
    std::uint64_t FGeneration = 0;
    std::int64_t FMarkFirst = 0; // the first mark at or after the view start
    std::uint64_t FSerial = 0;   // the writer's overwrite count at the last Sync
    bool FHaveOpen = false;      // the last row is a notice: FOpen is its copy
    TLogEntry FOpen;
    std::string FOpenText;
};
