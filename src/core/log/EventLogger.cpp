// SPDX-License-Identifier: MIT
#include "core/log/EventLogger.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

TEventLog::TEventLog(IClock& clock) : FClock(clock) {}

TEventLog::~TEventLog()
{
    Clear();
}

void TEventLog::Grow()
{
    if (FCapacity % EntriesPerBlock == 0) {
        // The first block in small pages: a short log (and the start-up) pays
        // for no large page, nor for the compaction one may cost.
        constexpr std::size_t bytes = sizeof(TLogEntry) * EntriesPerBlock;
        if (FEntryBlocks.empty())
            FEntryBlocks.emplace_back(bytes);
        else
            FEntryBlocks.push_back(FSupply.Take(bytes));
    }
    // The pages of a block count only once written, so the capacity the log
    // holds grows 32 entries at a time within its blocks.
    FCapacity += BlockSize;
}

TLogEntry& TEventLog::NewEntry()
{
    if (FCapacity <= FCount)
        Grow();
    TLogEntry* slot = new (Slot(FCount)) TLogEntry{};
    ++FCount;
    return *slot;
}

std::string_view TEventLog::StoreText(std::string_view text)
{
    if (text.empty())
        return {};
    const std::size_t size = text.size();
    char* target = nullptr;
    if (size > OwnBlockText) {
        FTextBlocks.emplace_back(size);
        target = FTextBlocks.back().Data();
    } else {
        if (static_cast<std::size_t>(FTextEnd - FTextTail) < size) {
            if (FTextBlocks.empty())
                FTextBlocks.emplace_back(TextBlockBytes);
            else
                FTextBlocks.push_back(FSupply.Take(TextBlockBytes));
            FTextBlockStart = FTextTail = FTextBlocks.back().Data();
            FTextEnd = FTextTail + FTextBlocks.back().Size();
        }
        target = FTextTail;
        FTextTail += size;
    }
    // The text may be the overwritten entry's own: memmove.
    std::memmove(target, text.data(), size);
    return {target, size};
}

void TEventLog::ForgetLastText(const TLogEntry& entry)
{
    // A notice that overwrites the notice before it takes its bytes back, so
    // a long binary stream keeps reusing the same few bytes.
    const char* data = entry.Text.data();
    if (!entry.Text.empty() && data >= FTextBlockStart && data + entry.Text.size() == FTextTail)
        FTextTail = const_cast<char*>(data);
}

std::int32_t TEventLog::Add(std::string_view text, TColour colour, std::uint8_t indent, std::uint32_t flags)
{
    return Add(text, colour, indent, flags, FClock.Now());
}

std::int32_t TEventLog::Add(std::string_view text, TColour colour, std::uint8_t indent, std::uint32_t flags,
                            TDateTime time)
{
    TLogEntry* target = nullptr;
    const bool overwrite =
        (flags & lfReplaceable) != 0 && FCount > 0 && (Slot(FCount - 1)->Flags & lfReplaceable) != 0;
    if (overwrite) {
        target = Slot(FCount - 1);
        ForgetLastText(*target);
        if (!FMarks.empty() && FMarks.back() == FCount - 1)
            FMarks.pop_back();
    } else {
        target = &NewEntry();
    }
    target->Time = time;
    target->Indent = indent;
    target->Colour = colour;
    target->Flags = flags;
    target->Text = StoreText(text);
    if ((flags & lfTimeMark) != 0)
        FMarks.push_back(FCount - 1);
    return FCount - 1;
}

TLogEntry& TEventLog::Entry(std::int32_t index)
{
    return *Slot(index);
}

const TLogEntry& TEventLog::Entry(std::int32_t index) const
{
    return *Slot(index);
}

void TEventLog::Clear()
{
    ++FGeneration;
    FCount = 0;
    FCapacity = 0;
    FTextBlockStart = FTextTail = FTextEnd = nullptr;
    std::vector<std::int32_t>().swap(FMarks);
    std::vector<TPageBlock> blocks = std::move(FEntryBlocks);
    blocks.reserve(blocks.size() + FTextBlocks.size());
    for (TPageBlock& block : FTextBlocks)
        blocks.push_back(std::move(block));
    FEntryBlocks.clear();
    FTextBlocks.clear();
    FReleaser.Release(std::move(blocks));
}

void TEventLog::AbandonStorage()
{
    for (TPageBlock& block : FEntryBlocks)
        block.Abandon();
    for (TPageBlock& block : FTextBlocks)
        block.Abandon();
    Clear();
}

double TEventLog::DeltaTime(std::int32_t index) const
{
    if (index <= 0)
        return 0;
    // The nearest mark before the entry; entry 0 when there is none.
    const auto after = std::lower_bound(FMarks.begin(), FMarks.end(), index);
    const std::int32_t reference = after == FMarks.begin() ? 0 : *(after - 1);
    return Slot(index)->Time - Slot(reference)->Time;
}
