#pragma once
// The in-memory record of every log row: text, colour, flags, indent, time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/lib/DvLib.h"

constexpr std::uint32_t lfTimeMark = 0x08;    // reference point for delta times
constexpr std::uint32_t lfSeparator = 0x10;   // drawn as a horizontal rule
constexpr std::uint32_t lfReplaceable = 0x20; // byte-count notice the next notice overwrites

struct TLogEntry {
    TDateTime Time = 0;
    std::uint8_t Indent = 0;
    TColour Colour = 0;
    std::uint32_t Flags = 0;
    std::string Text;
};

class TEventLog {
public:
    static constexpr std::int32_t BlockSize = 32;

    explicit TEventLog(IClock& clock = SystemClock());
    ~TEventLog();
    TEventLog(const TEventLog&) = delete;
    TEventLog& operator=(const TEventLog&) = delete;

    std::int32_t Count() const { return FCount; }
    std::int32_t Capacity() const; // a multiple of 32, grown 32 at a time

    // Returns the index of the entry written (a notice may overwrite the last one).
    std::int32_t Add(std::string text, TColour colour, std::uint8_t indent, std::uint32_t flags);
    TLogEntry& Entry(std::int32_t index);             // no range check
    const TLogEntry& Entry(std::int32_t index) const; // no range check
    void Clear();
    // Days between the entry and the nearest earlier time mark (entry 0 always counts).
    // Each entry's reference is fixed when the entry after it is added, so
    // changing Flags through Entry() afterwards does not move it.
    double DeltaTime(std::int32_t index) const;

private:
    struct TSlot {
        TLogEntry Entry;
        // Index of the entry this one's delta time is measured from; kept here
        // so DeltaTime needs no backward scan over a long log.
        std::int32_t Reference = 0;
    };

    TSlot& Slot(std::int32_t index) { return FBlocks[index / BlockSize][index % BlockSize]; }
    const TSlot& Slot(std::int32_t index) const { return FBlocks[index / BlockSize][index % BlockSize]; }
    TSlot& NewEntry();
    void Grow();

    IClock& FClock;
    std::int32_t FCount = 0;
    // Fixed-size blocks: growing never copies or moves an entry.
    std::vector<std::unique_ptr<TSlot[]>> FBlocks;
};
