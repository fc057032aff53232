// SPDX-License-Identifier: MIT
#include "core/log/EventLogger.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Packs each log entry into a 16-byte record whose text, time, colour and flags live in side
// storage, and turns records back into entries on reading. Add fills the side storage first, then
// writes the record, and last publishes it through FEnd. Five rings map block numbers to memory
// for reading, while five deques own the same blocks and note the last entry each one serves.
// Clear, UndoClear and the memory limit only move the view's start; Collect then gives back blocks
// below the lowest entry still wanted. TEventLogView pins that floor and takes changes in Sync.
constexpr std::size_t kEntryBlockBytes = 16 * static_cast<std::size_t>(TEventLog::EntriesPerBlock);

// Cuts one ring out of the shared block: ring 2 starts 2 * 65536 pointer sizes in, at byte
// 1,048,576 with 8-byte pointers. This relies on an atomic pointer being as large as a plain one.
template <typename T> T* Ring(char* base, std::size_t index, std::size_t ringSize)
{
    // The rings' block is zero-filled: every slot starts as a null pointer.
    return reinterpret_cast<T*>(base + index * ringSize * sizeof(void*));
}

} // namespace

TEventLog::TEventLog(IClock& clock) : FClock(clock), FRingBlock(5 * RingSize * sizeof(void*))
{
    char* base = FRingBlock.Data();
    FEntryRing = Ring<std::atomic<TPacked*>>(base, 0, RingSize);
    FTextRing = Ring<std::atomic<char*>>(base, 1, RingSize);
    FTimeRing = Ring<std::atomic<TDateTime*>>(base, 2, RingSize);
    FMarkRing = Ring<std::atomic<std::atomic<std::int64_t>*>>(base, 3, RingSize);
    FBigTextRing = Ring<std::atomic<const char*>>(base, 4, RingSize);
}

// The blocks of all five kinds go to the releaser as one batch. The ring block is not among them:
// its own destructor runs after this body.
TEventLog::~TEventLog()
{
    std::vector<TPageBlock> blocks;
    for (auto* kind : {&FEntryBlocks, &FTextBlocks, &FTimeBlocks, &FMarkBlocks, &FBigTexts})
        for (TUsedBlock& used : *kind)
            blocks.push_back(std::move(used.Block));
    FReleaser.Release(std::move(blocks));
}

// ---- reading ------------------------------------------------------------------

const TEventLog::TPacked& TEventLog::PackedAt(std::int64_t absolute) const
{
    // Entry 70000 is slot 4464 of block 1. The acquire load pairs with the release store in
    // NewSlot.
    const auto block = static_cast<std::size_t>(absolute / EntriesPerBlock);
    return FEntryRing[block % RingSize].load(std::memory_order_acquire)[absolute % EntriesPerBlock];
}

std::string_view TEventLog::TextOf(std::uint64_t text) const
{
    // The low 16 bits are the length and the rest the offset: a 3-byte text at offset 5 is stored
    // as 5 << 16 | 3, or 327683.
    const auto length = static_cast<std::uint16_t>(text & 0xFFFF);
    const std::uint64_t offset = text >> 16;
    if (length == 0)
        return {};
    // Here the offset is the text's id, not a position. Its block starts with the real length in 8
    // bytes, as 16 bits can't hold it, and the characters follow.
    if (length == OwnBlockLength) {
        const char* block = FBigTextRing[offset % RingSize].load(std::memory_order_acquire);
        std::uint64_t size = 0;
        std::memcpy(&size, block, sizeof size);
        return {block + sizeof size, static_cast<std::size_t>(size)};
    }
    const char* block = FTextRing[(offset / TextBlockBytes) % RingSize].load(std::memory_order_acquire);
    return {block + offset % TextBlockBytes, length};
}

TDateTime TEventLog::TimeAt(std::uint32_t index) const
{
    // The stored index wraps at 2^32, which is exactly 65536 ring slots of 65536 readings, so a
    // wrapped index still leads to the same slot and position.
    const TDateTime* block = FTimeRing[(index / TimesPerBlock) % RingSize].load(std::memory_order_acquire);
    return block[index % TimesPerBlock];
}

TLogEntry TEventLog::Unpack(const TPacked& packed, std::int64_t absolute) const
{
    TLogEntry entry;
    entry.Time = TimeAt(packed.Time);
    entry.Indent = packed.Indent;
    // Either field may have overflowed alone, and then the other half of the FRare pair means
    // nothing. So both halves are taken here first, and the table lookups below replace whichever
    // one has a real index.
    if (packed.Colour == OverflowIndex || packed.Flags == OverflowIndex) {
        std::lock_guard lock(FRareMutex);
        const auto found = FRare.find(absolute);
        if (found != FRare.end()) {
            entry.Colour = found->second.first;
            entry.Flags = found->second.second;
        }
    }
    if (packed.Colour != OverflowIndex)
        entry.Colour = FColours[packed.Colour].load(std::memory_order_relaxed);
    if (packed.Flags != OverflowIndex)
        entry.Flags = FFlagSets[packed.Flags].load(std::memory_order_relaxed);
    entry.Text = TextOf(packed.Text);
    return entry;
}

// Reads the flags without unpacking the entry, for Add's overwrite test and the reader's Shape. An
// overflowed entry that FRare doesn't hold gives 0.
std::uint32_t TEventLog::FlagsAt(std::int64_t absolute) const
{
    const std::uint8_t index = PackedAt(absolute).Flags;
    if (index != OverflowIndex)
        return FFlagSets[index].load(std::memory_order_relaxed);
    std::lock_guard lock(FRareMutex);
    const auto found = FRare.find(absolute);
    return found == FRare.end() ? 0 : found->second.second;
}

// Only a text with a block of its own needs its block read; any other length comes straight from
// the record.
std::size_t TEventLog::LengthAt(std::int64_t absolute) const
{
    const std::uint64_t text = PackedAt(absolute).Text;
    const auto length = static_cast<std::uint16_t>(text & 0xFFFF);
    return length == OwnBlockLength ? TextOf(text).size() : length;
}

TLogEntry TEventLog::Entry(std::int32_t index) const
{
    const std::int64_t absolute = FViewStart + index;
    return Unpack(PackedAt(absolute), absolute);
}

std::int64_t TEventLog::MarkAt(std::int64_t index) const
{
    const auto block = static_cast<std::size_t>(index) / MarksPerBlock;
    return FMarkRing[block % RingSize]
        .load(std::memory_order_acquire)[static_cast<std::size_t>(index) % MarksPerBlock]
        .load(std::memory_order_relaxed);
}

double TEventLog::DeltaFrom(std::int64_t absolute, std::int64_t viewStart, TDateTime time,
                            std::int64_t markFirst) const
{
    // The view's first entry has nothing before it to measure from. Past this test the reference
    // is strictly below the entry, so a reader's delta never takes its reference time from the
    // last row, which the writer may be overwriting.
    if (absolute <= viewStart)
        return 0;
    // The nearest mark before the entry; the view's first entry when there is none.
    std::int64_t low = markFirst;
    std::int64_t high = FMarkCount.load(std::memory_order_acquire);
    // Marks are stored in ascending order, so this finds the first mark at or after the entry, and
    // the one before it is the reference. An entry that is itself a mark is therefore measured
    // from the previous mark, not from itself.
    while (low < high) {
        const std::int64_t middle = low + (high - low) / 2;
        if (MarkAt(middle) < absolute)
            low = middle + 1;
        else
            high = middle;
    }
    std::int64_t reference = viewStart;
    // A mark cleared out of view doesn't count: with marks at 10 and 50 and the view starting at
    // 20, entry 40 finds mark 10 and is measured from entry 20.
    if (low > markFirst)
        reference = std::max(viewStart, MarkAt(low - 1));
    return time - TimeAt(PackedAt(reference).Time);
}

double TEventLog::DeltaTime(std::int32_t index) const
{
    const std::int64_t absolute = FViewStart + index;
    return DeltaFrom(absolute, FViewStart, TimeAt(PackedAt(absolute).Time), FMarkFirst);
}

// ---- writing ------------------------------------------------------------------

TPageBlock TEventLog::NewBlock(std::size_t size, bool first)
{
    // Room is made before the block exists, with its size already counted. This can move
    // FViewStart and give blocks back, so callers must not hold FViewMutex here or rely on an
    // earlier view start.
    ApplyMemoryLimit(size);
    // The first block of a kind is made here, as it is needed: a short log
    // (and the start-up) starts no thread to make blocks ahead.
    TPageBlock block = first ? TPageBlock(size) : FSupply.Take(size);
    FStorageBytes += block.Size();
    return block;
}

// Gives the place for a new entry's record, starting a block when the entry is the first of its
// 65536. The slot stays invisible to a reader until Add raises FEnd.
TEventLog::TPacked* TEventLog::NewSlot(std::int64_t absolute)
{
    const auto number = static_cast<std::uint64_t>(absolute / EntriesPerBlock);
    if (FEntryBlocks.empty() || FEntryBlocks.back().Number != number) {
        TPageBlock block = NewBlock(kEntryBlockBytes, FEntryBlocks.empty());
        FEntryRing[number % RingSize].store(reinterpret_cast<TPacked*>(block.Data()),
                                            std::memory_order_release);
        FEntryBlocks.push_back({std::move(block), number, -1});
    }
    FEntryBlocks.back().LastEntry = absolute;
    return FEntryRing[number % RingSize].load(std::memory_order_relaxed) + absolute % EntriesPerBlock;
}

std::uint64_t TEventLog::StoreText(std::string_view text, std::int64_t absolute)
{
    const std::size_t size = text.size();
    // Length 0 alone means an empty text to TextOf, so nothing is stored and no block is tied to
    // the entry.
    if (size == 0)
        return 0;
    if (size >= OwnBlockLength) {
        const std::uint64_t id = FNextBigText++;
        // Passing true makes the block directly at this text's own size, bypassing the supply of
        // blocks made ahead.
        TPageBlock block = NewBlock(sizeof(std::uint64_t) + size, true);
        const std::uint64_t length = size;
        std::memcpy(block.Data(), &length, sizeof length);
        std::memcpy(block.Data() + sizeof length, text.data(), size);
        FBigTextRing[id % RingSize].store(block.Data(), std::memory_order_release);
        FBigTexts.push_back({std::move(block), id, absolute});
        return id << 16 | OwnBlockLength;
    }
    // A text never spans two blocks, since TextOf returns it as one piece. With 100 bytes left, a
    // 200-byte text goes to the start of the next block and the 100 stay unused. Both counters
    // start at 0, so the first text also comes through here and makes block 0.
    if (FTextLimit - FTextTail < size) {
        const std::uint64_t number = FTextLimit / TextBlockBytes;
        // The text may be the last entry's own, in the block being left: it
        // stays there until this one is written.
        TPageBlock block = NewBlock(TextBlockBytes, FTextBlocks.empty());
        FTextRing[number % RingSize].store(block.Data(), std::memory_order_release);
        FTextBlocks.push_back({std::move(block), number, absolute});
        FTextTail = number * TextBlockBytes;
        FTextLimit = FTextTail + TextBlockBytes;
    }
    char* target = FTextRing[(FTextTail / TextBlockBytes) % RingSize].load(std::memory_order_relaxed) +
                   FTextTail % TextBlockBytes;
    // The text may be the overwritten entry's own: memmove.
    std::memmove(target, text.data(), size);
    // Entries arrive in order, so the latest one to use the block decides how long the block must
    // stay.
    FTextBlocks.back().LastEntry = absolute;
    const std::uint64_t stored = FTextTail << 16 | size;
    FTextTail += size;
    return stored;
}

void TEventLog::ForgetLastText(const TPacked& entry)
{
    // A notice that overwrites the notice before it takes its bytes back, so
    // a long binary stream keeps reusing the same few bytes.
    const auto length = static_cast<std::uint16_t>(entry.Text & 0xFFFF);
    const std::uint64_t offset = entry.Text >> 16;
    if (length == 0 || length == OwnBlockLength)
        return;
    // Only the text stored last, in the block still being filled, can be taken back. Without the
    // second test, a text ending exactly where the current block begins would move the tail into
    // the block before it.
    if (offset + length == FTextTail && offset >= FTextLimit - TextBlockBytes)
        FTextTail = offset;
}

std::uint32_t TEventLog::TimeIndex(TDateTime time, std::int64_t absolute)
{
    // Equal readings in a row share one slot. LastEntry must still advance, or the block could be
    // given back while later entries point into it. The count is tested first because
    // AbandonStorage resets it but leaves FLastTime as it was.
    if (FTimeCount > 0 && time == FLastTime) {
        FTimeBlocks.back().LastEntry = absolute;
        return static_cast<std::uint32_t>(FTimeCount - 1);
    }
    const std::uint64_t index = FTimeCount;
    const std::uint64_t number = index / TimesPerBlock;
    // Reading 65536 is slot 0 of block 1. The -1 is a placeholder that is replaced below, before
    // anything can collect the block.
    if (FTimeBlocks.empty() || FTimeBlocks.back().Number != number) {
        TPageBlock block = NewBlock(TimesPerBlock * sizeof(TDateTime), FTimeBlocks.empty());
        FTimeRing[number % RingSize].store(reinterpret_cast<TDateTime*>(block.Data()),
                                           std::memory_order_release);
        FTimeBlocks.push_back({std::move(block), number, -1});
    }
    FTimeRing[number % RingSize].load(std::memory_order_relaxed)[index % TimesPerBlock] = time;
    FTimeBlocks.back().LastEntry = absolute;
    FTimeCount = index + 1;
    FLastTime = time;
    return static_cast<std::uint32_t>(index);
}

// Turns a colour into a one-byte index, trying the last one used, then the table, then a new table
// slot. Indices 0 to 254 are table slots that keep their value once given; after that the colour
// goes into FRare under the entry's own index and 255 is returned.
std::uint8_t TEventLog::ColourIndex(TColour colour, std::int64_t absolute)
{
    if (FLastColour >= 0 && FColours[FLastColour].load(std::memory_order_relaxed) == colour)
        return static_cast<std::uint8_t>(FLastColour);
    for (int i = 0; i < FColourCount; ++i)
        if (FColours[i].load(std::memory_order_relaxed) == colour)
            return static_cast<std::uint8_t>(FLastColour = i);
    if (FColourCount < OverflowIndex) {
        FColours[FColourCount].store(colour, std::memory_order_relaxed);
        FLastColour = FColourCount++;
        return static_cast<std::uint8_t>(FLastColour);
    }
    std::lock_guard lock(FRareMutex);
    FRare[absolute].first = colour;
    return OverflowIndex;
}

// Works as ColourIndex does, with the second half of the same FRare pair, so an entry can overflow
// in both without one value disturbing the other.
std::uint8_t TEventLog::FlagsIndex(std::uint32_t flags, std::int64_t absolute)
{
    if (FLastFlags >= 0 && FFlagSets[FLastFlags].load(std::memory_order_relaxed) == flags)
        return static_cast<std::uint8_t>(FLastFlags);
    for (int i = 0; i < FFlagSetCount; ++i)
        if (FFlagSets[i].load(std::memory_order_relaxed) == flags)
            return static_cast<std::uint8_t>(FLastFlags = i);
    if (FFlagSetCount < OverflowIndex) {
        FFlagSets[FFlagSetCount].store(flags, std::memory_order_relaxed);
        FLastFlags = FFlagSetCount++;
        return static_cast<std::uint8_t>(FLastFlags);
    }
    std::lock_guard lock(FRareMutex);
    FRare[absolute].second = flags;
    return OverflowIndex;
}

// Entries must come in ascending order, as the binary searches over marks depend on it. The
// release store of the count comes after the mark itself, so a reader that sees the new count also
// finds the mark.
void TEventLog::AddMark(std::int64_t absolute)
{
    const std::int64_t index = FMarkCount.load(std::memory_order_relaxed);
    const std::uint64_t number = static_cast<std::uint64_t>(index) / MarksPerBlock;
    if (FMarkBlocks.empty() || FMarkBlocks.back().Number != number) {
        TPageBlock block = NewBlock(MarksPerBlock * sizeof(std::int64_t), FMarkBlocks.empty());
        FMarkRing[number % RingSize].store(reinterpret_cast<std::atomic<std::int64_t>*>(block.Data()),
                                           std::memory_order_release);
        FMarkBlocks.push_back({std::move(block), number, -1});
    }
    FMarkRing[number % RingSize]
        .load(std::memory_order_relaxed)[static_cast<std::uint64_t>(index) % MarksPerBlock]
        .store(absolute, std::memory_order_relaxed);
    FMarkBlocks.back().LastEntry = absolute;
    FMarkCount.store(index + 1, std::memory_order_release);
}

std::int32_t TEventLog::Add(std::string_view text, TColour colour, std::uint8_t indent, std::uint32_t flags)
{
    return Add(text, colour, indent, flags, FClock.Now());
}

std::int32_t TEventLog::Add(std::string_view text, TColour colour, std::uint8_t indent, std::uint32_t flags,
                            TDateTime time)
{
    const std::int64_t end = End();
    // Both the new entry and the last one must be notices, and the last must still be in view.
    // Right after a full clear the end equals the view start, so a new notice is appended and the
    // cleared one stays intact for an undo.
    const bool overwrite =
        (flags & lfReplaceable) != 0 && end > FViewStart && (FlagsAt(end - 1) & lfReplaceable) != 0;
    if (overwrite) {
        const std::int64_t last = end - 1;
        // A reader copies the last entry, a notice, under the same lock.
        std::lock_guard lock(FOpenMutex);
        auto& slot = const_cast<TPacked&>(PackedAt(last));
        // Must come before StoreText, which then writes at the moved-back tail. The new text may
        // therefore land on the old one's bytes.
        ForgetLastText(slot);
        const std::int64_t marks = FMarkCount.load(std::memory_order_relaxed);
        // The old notice's mark is dropped so that AddMark below can't list the same entry twice.
        // The test against FMarkFirst avoids reading a mark whose block was given back.
        if (marks > FMarkFirst && MarkAt(marks - 1) == last)
            FMarkCount.store(marks - 1, std::memory_order_release);
        TPacked packed{};
        packed.Text = StoreText(text, last);
        packed.Time = TimeIndex(time, last);
        packed.Colour = ColourIndex(colour, last);
        packed.Flags = FlagsIndex(flags, last);
        packed.Indent = indent;
        slot = packed;
        if ((flags & lfTimeMark) != 0)
            AddMark(last);
        // The number of entries doesn't change on an overwrite, so this counter is how Sync learns
        // of it.
        FReplaceSerial.fetch_add(1, std::memory_order_release);
        return static_cast<std::int32_t>(last - FViewStart);
    }
    // Everything the record points to is stored before the record, and the record before FEnd
    // moves. A reader that sees the new end therefore finds the entry whole.
    TPacked packed{};
    packed.Text = StoreText(text, end);
    packed.Time = TimeIndex(time, end);
    packed.Colour = ColourIndex(colour, end);
    packed.Flags = FlagsIndex(flags, end);
    packed.Indent = indent;
    *NewSlot(end) = packed;
    if ((flags & lfTimeMark) != 0)
        AddMark(end);
    FEnd.store(end + 1, std::memory_order_release);
    // Computed only now, because storing the entry may have trimmed the view: the index counts
    // from the view start as it is after the trim.
    return static_cast<std::int32_t>(end - FViewStart);
}

// ---- the view -----------------------------------------------------------------

void TEventLog::Clear(bool keepForUndo, std::int64_t upTo)
{
    {
        std::lock_guard lock(FViewMutex);
        // With entries 0 to 99 in view, Clear(true, 60) shows 60 to 99 and keeps 0 to 59 for an
        // undo. A second Clear(true) then keeps 60 to 99 instead, and 0 to 59 can go. Without
        // keepForUndo an earlier undo is dropped too.
        const std::int64_t to = upTo < 0 ? End() : std::clamp(upTo, FViewStart, End());
        FUndoStart = keepForUndo && to > FViewStart ? FViewStart : -1;
        FViewStart = to;
        ++FGeneration;
        ++FViewChanges;
    }
    // Called outside the scope above, because Collect locks FViewMutex itself and a std::mutex
    // can't be locked twice by one thread.
    Collect();
}

bool TEventLog::UndoClear()
{
    {
        std::lock_guard lock(FViewMutex);
        if (FUndoStart < 0)
            return false;
        // The lowest entry to keep stays the same, as the undo start becomes the view start, so
        // there is nothing to collect.
        FViewStart = FUndoStart;
        FUndoStart = -1;
        ++FGeneration;
        ++FViewChanges;
    }
    return true;
}

void TEventLog::ForgetCleared()
{
    if (FUndoStart < 0)
        return;
    {
        std::lock_guard lock(FViewMutex);
        FUndoStart = -1;
    }
    Collect();
}

void TEventLog::ApplyMemoryLimit(std::size_t adding)
{
    if (FMemoryLimit == NoLimit)
        return;
    for (;;) {
        const std::int64_t keep = KeepFloor();
        // Blocks below the floor count as gone already, even if a reader still holds them, so
        // storage can stay above the limit until that reader moves on.
        if (FStorageBytes + adding - std::min(FStorageBytes, BytesBelow(keep)) <= FMemoryLimit)
            break;
        // The oldest block of entries goes; the one being filled stays.
        const std::int64_t trimTo = (keep / EntriesPerBlock + 1) * EntriesPerBlock;
        // The view is never trimmed to empty: once the step would reach the end, the log stays
        // above the limit instead.
        if (trimTo >= End())
            break;
        std::lock_guard lock(FViewMutex);
        if (trimTo > FViewStart) {
            FTrimmed += static_cast<std::uint64_t>(trimTo - FViewStart);
            FViewStart = trimTo;
            ++FViewChanges;
        }
        // Entries kept for an undo go first. With the undo start at 0 and the view at 100000, the
        // first step reaches 65536, drops the whole undo and leaves the view and FTrimmed alone;
        // the next pass starts from 100000.
        if (FUndoStart >= 0 && FUndoStart < trimTo)
            FUndoStart = -1;
    }
    Collect();
}

std::size_t TEventLog::BytesBelow(std::int64_t floor) const
{
    std::size_t bytes = 0;
    // LastEntry doesn't fall along a deque, so the count can stop at the first block still needed.
    // Big texts have no block being filled, so even their last one may count.
    const auto count = [&](const std::deque<TUsedBlock>& kind, bool keepLast) {
        for (std::size_t i = 0; i + (keepLast ? 1 : 0) < kind.size() && kind[i].LastEntry < floor; ++i)
            bytes += kind[i].Block.Size();
    };
    count(FEntryBlocks, true);
    count(FTextBlocks, true);
    count(FTimeBlocks, true);
    count(FMarkBlocks, true);
    count(FBigTexts, false);
    return bytes;
}

void TEventLog::Collect()
{
    std::vector<TPageBlock> blocks;
    {
        std::lock_guard lock(FViewMutex);
        // The lower of the writer's and the reader's floors wins. It is read under the lock, so a
        // reader can't move its view between this and the release.
        std::int64_t floor = KeepFloor();
        if (FReaderFloor >= 0)
            floor = std::min(floor, FReaderFloor);
        const auto releaseFront = [&](std::deque<TUsedBlock>& kind, auto&& clearSlot, bool keepLast) {
            while (kind.size() > (keepLast ? 1u : 0u) && kind.front().LastEntry < floor) {
                clearSlot(kind.front().Number);
                FStorageBytes -= std::min(FStorageBytes, kind.front().Block.Size());
                blocks.push_back(std::move(kind.front().Block));
                kind.pop_front();
            }
        };
        releaseFront(
            FEntryBlocks,
            [this](std::uint64_t n) { FEntryRing[n % RingSize].store(nullptr, std::memory_order_relaxed); },
            true);
        releaseFront(
            FTextBlocks,
            [this](std::uint64_t n) { FTextRing[n % RingSize].store(nullptr, std::memory_order_relaxed); },
            true);
        releaseFront(
            FTimeBlocks,
            [this](std::uint64_t n) { FTimeRing[n % RingSize].store(nullptr, std::memory_order_relaxed); },
            true);
        releaseFront(
            FMarkBlocks,
            [this](std::uint64_t n) {
                FMarkRing[n % RingSize].store(nullptr, std::memory_order_relaxed);
                // Block n holds marks up to (n + 1) * 8192 - 1, so the searches must start after
                // them: their ring slot is null from here on.
                FMarkFirst =
                    std::max<std::int64_t>(FMarkFirst, static_cast<std::int64_t>((n + 1) * MarksPerBlock));
            },
            true);
        releaseFront(
            FBigTexts,
            [this](std::uint64_t n) { FBigTextRing[n % RingSize].store(nullptr, std::memory_order_relaxed); },
            false);
        if (!FRare.empty()) {
            std::lock_guard rare(FRareMutex);
            FRare.erase(FRare.begin(), FRare.lower_bound(floor));
        }
    }
    // Handed over after the lock is released, so a reader waiting in Sync isn't held up by it.
    if (!blocks.empty())
        FReleaser.Release(std::move(blocks));
}

void TEventLog::AbandonStorage()
{
    // Each block is abandoned before the deque is cleared, since clearing destroys the block
    // objects. The colour and flag tables stay, as they hold plain values and no blocks.
    for (auto* kind : {&FEntryBlocks, &FTextBlocks, &FTimeBlocks, &FMarkBlocks, &FBigTexts}) {
        for (TUsedBlock& used : *kind)
            used.Block.Abandon();
        kind->clear();
    }
    std::memset(FRingBlock.Data(), 0, FRingBlock.Size());
    std::lock_guard lock(FViewMutex);
    FEnd.store(0, std::memory_order_release);
    FViewStart = 0;
    FUndoStart = -1;
    ++FGeneration;
    ++FViewChanges;
    // With tail and limit equal, the next text starts block 0 again.
    FTextTail = FTextLimit = 0;
    FTimeCount = 0;
    FMarkCount.store(0, std::memory_order_release);
    FMarkFirst = 0;
    FStorageBytes = 0;
    FRare.clear();
}

// ---- a reader on another thread ----------------------------------------------

TEventLogView::TEventLogView(TEventLog& log) : FLog(log)
{
    std::lock_guard lock(FLog.FViewMutex);
    FViewStart = FLog.FViewStart;
    FGeneration = FLog.FGeneration;
    // Set under the same lock as the copied start, so no block the view needs can be given back in
    // between. The log has a single floor, so it serves one view at a time. The view shows no rows
    // until the first Sync.
    FLog.FReaderFloor = FViewStart;
    FSerial = FLog.FReplaceSerial.load(std::memory_order_acquire);
}

TEventLogView::~TEventLogView()
{
    std::lock_guard lock(FLog.FViewMutex);
    // Nothing is given back here; the blocks this view held go at the writer's next Collect.
    FLog.FReaderFloor = -1;
}

TEventLogView::TChange TEventLogView::Sync()
{
    TChange change;
    {
        std::lock_guard lock(FLog.FViewMutex);
        if (FLog.FGeneration != FGeneration) {
            change.Rebuilt = true;
            FGeneration = FLog.FGeneration;
        } else if (FLog.FViewStart > FViewStart) {
            // Limited to the rows this view had: if it showed 50000 and the start moved by 65536,
            // only 50000 rows left it.
            change.Trimmed =
                static_cast<std::int32_t>(std::min<std::int64_t>(FLog.FViewStart - FViewStart, FCount));
        }
        FViewStart = FLog.FViewStart;
        // From here on the writer may give back blocks below the new start, so texts read from
        // rows before it must no longer be used.
        FLog.FReaderFloor = FViewStart;
        // The marks a delta time may need: none before the view start. Blocks
        // from here on stay while the floor does.
        std::int64_t low = FLog.FMarkFirst;
        std::int64_t high = FLog.FMarkCount.load(std::memory_order_acquire);
        while (low < high) {
            const std::int64_t middle = low + (high - low) / 2;
            if (FLog.MarkAt(middle) < FViewStart)
                low = middle + 1;
            else
                high = middle;
        }
        FMarkFirst = low;
    }
    // The view lock is already released here, and must be: while overwriting a notice the writer
    // holds FOpenMutex and may then take FViewMutex to make room, so holding both in the opposite
    // order could deadlock.
    std::lock_guard open(FLog.FOpenMutex);
    const std::int64_t end = FLog.FEnd.load(std::memory_order_acquire);
    const std::uint64_t serial = FLog.FReplaceSerial.load(std::memory_order_acquire);
    const auto count = static_cast<std::int32_t>(end - FViewStart);
    if (change.Rebuilt) {
        change.Added = count;
    } else {
        // With 100000 rows, a trim of 65536 and the end now at 120000, 34464 old rows remain of
        // 54464, so 20000 were added.
        const std::int32_t before = FCount - change.Trimmed;
        change.Added = count - before;
        // Tells that some notice was overwritten since the last Sync, however often; the notice
        // may also be one that arrived in between.
        change.LastReplaced = serial != FSerial && before > 0;
    }
    FSerial = serial;
    FCount = count;
    FHaveOpen = false;
    if (count > 0) {
        // The last entry may be a notice that the writer overwrites in place:
        // read through a copy of it until the next Sync.
        const TLogEntry last = FLog.Unpack(FLog.PackedAt(end - 1), end - 1);
        if ((last.Flags & lfReplaceable) != 0) {
            FOpen = last;
            FOpenText.assign(last.Text);
            // The copied entry still points at the log's bytes, which the next notice may reuse,
            // so its text must be turned to the view's own copy.
            FOpen.Text = FOpenText;
            FHaveOpen = true;
        }
    }
    return change;
}

TLogEntry TEventLogView::Entry(std::int32_t index) const
{
    // Only the last row can be overwritten, so it alone is served from the copy; the others are
    // read from the log without a lock on their blocks.
    if (FHaveOpen && index == FCount - 1)
        return FOpen;
    const std::int64_t absolute = FViewStart + index;
    return FLog.Unpack(FLog.PackedAt(absolute), absolute);
}

double TEventLogView::DeltaTime(std::int32_t index) const
{
    // The time comes through Entry, so for an open notice it is the copied one and matches the row
    // shown.
    return FLog.DeltaFrom(FViewStart + index, FViewStart, Entry(index).Time, FMarkFirst);
}

std::int32_t TEventLogView::RowOf(std::int64_t absolute) const
{
    if (absolute < FViewStart || absolute >= FViewStart + FCount)
        return -1;
    return static_cast<std::int32_t>(absolute - FViewStart);
}

// Must use the copy for an open notice just as Entry does, or the length could differ from the
// text that Entry returns.
TEventLogView::TShape TEventLogView::Shape(std::int32_t index) const
{
    if (FHaveOpen && index == FCount - 1)
        return {FOpen.Text.size(), FOpen.Flags};
    const std::int64_t absolute = FViewStart + index;
    return {FLog.LengthAt(absolute), FLog.FlagsAt(absolute)};
}
