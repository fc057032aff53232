// SPDX-License-Identifier: MIT
#pragma once
// Answers an IRC server's PING by itself. The connection hands it every
// received chunk; it frames plain lines of its own and says what to send
// back, and nothing else a server sends ever goes back to it.
//
// A line ends at a CR or an LF (and, over UDP, at the end of a datagram).
// Every whole line whose text before any NUL is longer than six characters
// and starts with "PING " gets one answer: the same text with PONG for PING.
// A line cut between chunks waits here for its rest, up to LongestLine
// characters; a longer one is never answered.
//
//   responder.Take("PING :a\r\nPRIVMSG #x :hi\r\nPI", false, replies); // "PONG :a"
//   responder.Take("NG :b\n", false, replies);                          // "PONG :b"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class TPingResponder {
public:
    static constexpr std::size_t LongestLine = 8192;

    // Adds to replies the answer to every line that chunk completes, without
    // a line end. endsLine: the end of the chunk ends a line too.
    void Take(std::string_view chunk, bool endsLine, std::vector<std::string>& replies);
    // Characters kept of the line not yet ended: only as much as it takes to
    // answer it, nothing of a line that will not be answered.
    std::size_t HeldSize() const { return FLine.size(); }

private:
    void Append(std::string_view part);
    void EndLine(std::vector<std::string>& replies);

    std::string FLine;       // the open line's text before any NUL, while it may be answered
    std::size_t FLength = 0; // the open line's length so far
    bool FAnswerable = true; // nothing seen yet rules the open line out
    bool FTextEnded = false; // a NUL came: what follows is not judged
};
