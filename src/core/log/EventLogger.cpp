#include "core/log/EventLogger.h"

#include <utility>

TEventLog::TEventLog(IClock& clock) : FClock(clock) {}

TEventLog::~TEventLog()
{
    Clear();
}

std::int32_t TEventLog::Capacity() const
{
    return static_cast<std::int32_t>(FBlocks.size()) * BlockSize;
}

void TEventLog::Grow()
{
    FBlocks.push_back(std::make_unique<TSlot[]>(BlockSize));
}

TEventLog::TSlot& TEventLog::NewEntry()
{
    if (Capacity() <= FCount)
        Grow();
    TSlot& slot = Slot(FCount);
    slot = TSlot{};
    if (FCount > 0) {
        // The previous entry is final by now except for a notice overwriting it,
        // and that never changes what lies before it.
        const std::int32_t previous = FCount - 1;
        const TSlot& prev = Slot(previous);
        slot.Reference = (previous == 0 || (prev.Entry.Flags & lfTimeMark) != 0) ? previous : prev.Reference;
    }
    ++FCount;
    return slot;
}

std::int32_t TEventLog::Add(std::string text, TColour colour, std::uint8_t indent, std::uint32_t flags)
{
    TSlot* target = nullptr;
    if ((flags & lfReplaceable) != 0 && FCount > 0 && (Slot(FCount - 1).Entry.Flags & lfReplaceable) != 0)
        target = &Slot(FCount - 1);
    else
        target = &NewEntry();
    TLogEntry& entry = target->Entry;
    entry.Time = FClock.Now();
    entry.Indent = indent;
    entry.Colour = colour;
    entry.Flags = flags;
    entry.Text = std::move(text);
    return FCount - 1;
}

TLogEntry& TEventLog::Entry(std::int32_t index)
{
    return Slot(index).Entry;
}

const TLogEntry& TEventLog::Entry(std::int32_t index) const
{
    return Slot(index).Entry;
}

void TEventLog::Clear()
{
    FCount = 0;
    FBlocks.clear();
    FBlocks.shrink_to_fit();
}

double TEventLog::DeltaTime(std::int32_t index) const
{
    if (index <= 0)
        return 0;
    const TSlot& slot = Slot(index);
    return slot.Entry.Time - Slot(slot.Reference).Entry.Time;
}
