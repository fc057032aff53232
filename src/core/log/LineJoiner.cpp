// SPDX-License-Identifier: MIT
#include "core/log/LineJoiner.h"

#include <cstring>
#include <string.h> // memrchr

namespace {

constexpr std::string_view kClearScreen = "\x1b[H";

bool IsBreak(char c)
{
    return c == '\r' || c == '\n';
}

// find_first_of and find_last_of with a set call memchr on the set once per
// character: a binary stream's whole chunk passes here. Two scans, each of
// one character, instead.
std::size_t FirstBreak(std::string_view text)
{
    if (text.empty())
        return std::string_view::npos;
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (const void* lf = std::memchr(begin, '\n', text.size()))
        end = static_cast<const char*>(lf);
    if (const void* cr = std::memchr(begin, '\r', static_cast<std::size_t>(end - begin)))
        end = static_cast<const char*>(cr);
    return end == begin + text.size() ? std::string_view::npos : static_cast<std::size_t>(end - begin);
}

std::size_t LastBreak(std::string_view text)
{
    if (text.empty())
        return std::string_view::npos;
    const char* begin = text.data();
    const char* found = static_cast<const char*>(::memrchr(begin, '\n', text.size()));
    const char* from = found == nullptr ? begin : found + 1;
    if (const void* cr = ::memrchr(from, '\r', static_cast<std::size_t>(begin + text.size() - from)))
        found = static_cast<const char*>(cr);
    return found == nullptr ? std::string_view::npos : static_cast<std::size_t>(found - begin);
}

bool OpensWithClearScreen(std::string_view line)
{
    return line.substr(0, kClearScreen.size()) == kClearScreen;
}

} // namespace

void TLineJoiner::Hold(std::string_view part)
{
    FLength += part.size();
    // The log drops a leading clear-screen sequence before it measures the
    // line, so those three characters do not count against the limit: the
    // first three are kept before the limit is known.
    if (FHeld.size() < kClearScreen.size()) {
        const std::string_view head = part.substr(0, kClearScreen.size() - FHeld.size());
        FHeld.append(head);
        part.remove_prefix(head.size());
    }
    const std::size_t limit = HeldLimit + (OpensWithClearScreen(FHeld) ? kClearScreen.size() : 0);
    if (FHeld.size() < limit)
        FHeld.append(part.substr(0, limit - FHeld.size()));
}

void TLineJoiner::TakeHeld(std::string& ready)
{
    if (FLength > FHeld.size()) {
        // Too long for the log, which would store its length notice: the
        // same notice, with the length of the whole line.
        const bool clear = OpensWithClearScreen(FHeld);
        if (clear)
            ready += kClearScreen;
        ready += BytesReceivedNotice(FLength - (clear ? kClearScreen.size() : 0));
    } else {
        ready += FHeld;
    }
    FHeld.clear();
    FLength = 0;
    FWholeChunk = false;
}

// A text of a lone "-" is the log's separator; a line of one that goes on
// from a cut chunk is not.
void TLineJoiner::KeepLine(std::string& ready)
{
    if (ready == "-")
        ready += '\n';
}

void TLineJoiner::Pause()
{
    if (!Holding() && !FOpenBreak)
        FContinues = false;
}

bool TLineJoiner::Flush(std::string& ready)
{
    ready.clear();
    FOpenBreak = false;
    FContinues = false;
    if (!Holding())
        return false;
    const bool whole = FWholeChunk;
    TakeHeld(ready);
    if (!whole)
        KeepLine(ready);
    return true;
}

bool TLineJoiner::Take(std::string_view chunk, bool moreWaiting, std::string& ready)
{
    ready.clear();
    // This chunk goes on from one the buffer cut: together they are one text.
    const bool continues = FContinues || Holding();
    FContinues = moreWaiting;
    if (FOpenBreak) {
        // CR at the end of the last chunk and LF at the start of this one
        // are one break, as they would have been in one chunk.
        FOpenBreak = false;
        if (!chunk.empty() && IsBreak(chunk.front()))
            chunk.remove_prefix(1);
    }

    std::string_view rest = chunk;
    if (Holding()) {
        const std::size_t end = FirstBreak(chunk);
        FWholeChunk = false;
        Hold(chunk.substr(0, end));
        if (end == std::string_view::npos) {
            if (!moreWaiting) {
                TakeHeld(ready);
                KeepLine(ready);
            }
            return !ready.empty();
        }
        TakeHeld(ready);
        rest = chunk.substr(end); // starts with the held line's break
    }

    if (!moreWaiting) {
        ready += rest;
        if (continues)
            KeepLine(ready);
        return !ready.empty();
    }
    const std::size_t last = LastBreak(rest);
    if (last == std::string_view::npos) {
        // A chunk that is one line without its break: flushed as it is, it
        // is the text the chunk would have been had it come whole.
        FWholeChunk = !continues && rest.size() == chunk.size() && ready.empty();
        Hold(rest);
        return !ready.empty();
    }
    if (last + 1 < rest.size()) {
        ready += rest.substr(0, last + 1);
        Hold(rest.substr(last + 1));
        return true;
    }
    // Ends in breaks: each takes one CR or LF and at most one more, so an
    // odd run leaves the last break open for a CR or LF still to come.
    std::size_t run = 0;
    while (run < rest.size() && IsBreak(rest[rest.size() - 1 - run]))
        ++run;
    FOpenBreak = run % 2 == 1;
    ready += rest;
    return true;
}
