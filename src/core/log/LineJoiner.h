// SPDX-License-Identifier: MIT
#pragma once
// Received text that the read buffer cut inside a line, joined again.
//
// A chunk that ends inside a line while more bytes already wait on the
// socket was cut by the buffer, not by the sender: its open line is held and
// handed on whole once it ends, or as soon as nothing more waits (so a
// prompt without a line break still shows at once). What is handed on is
// split by the log exactly as if it had arrived in one chunk, a line break
// cut between CR and LF included.
//
//   joiner.Take("abc\r\nde", true, ready);  // ready "abc\r\n", "de" held
//   joiner.Take("f\r\n", false, ready);     // ready "def\r\n"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/lib/DvLib.h"

class TLineJoiner {
public:
    // Characters of the held line kept: one more than the log takes as text,
    // so a longer line still becomes its length notice, with its whole length.
    static constexpr std::size_t HeldLimit = LongestLogLine + 1;

    // One chunk of text (no NUL in it); moreWaiting: bytes already wait
    // behind it. True when ready holds text to store: the lines that are
    // whole, and the open line too when nothing more waits. A line held past
    // HeldLimit characters comes out as its length notice.
    bool Take(std::string_view chunk, bool moreWaiting, std::string& ready);
    // The held line, at once (a notice follows, the connection ends); false
    // when none is held. The chunk after it starts afresh.
    bool Flush(std::string& ready);
    // The stream paused after a whole line: the next chunk starts a text of
    // its own, as a chunk nothing waited behind always did.
    void Pause();

    bool Holding() const { return FLength > 0; }
    // The next chunk may go on from the last one: a line is held, or the
    // last chunk was cut. When false, a chunk with nothing waiting behind
    // it comes out exactly as it went in.
    bool Joining() const { return Holding() || FOpenBreak || FContinues; }
    // Characters kept of the held line: at most HeldLimit, plus the three of
    // a clear-screen sequence that opens it (the log drops those first).
    std::size_t HeldSize() const { return FHeld.size(); }

private:
    void Hold(std::string_view part);
    // The held line as the log must see it; ends the hold.
    void TakeHeld(std::string& ready);
    static void KeepLine(std::string& ready);

    std::string FHeld;         // the start of the open line
    std::uint64_t FLength = 0; // its whole length so far
    bool FOpenBreak = false;   // the last text ended in a break that one more CR or LF would complete
    bool FContinues = false;   // more was waiting behind the last chunk
    bool FWholeChunk = false;  // the held line is one whole chunk, nothing before or after it
};
